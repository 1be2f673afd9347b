// The driver configuration worker: gathering the lists, the five messages,
// reconnecting to a restarted host.
#include "support/ProcessFilters.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "BinStore/BinSettings.h"
#include "Common/Volumes.h"
#include "Utils/LogData.h"
#include "Utils/ReportedConditions.h"
#include "platform/Text.h"
#include "support/VolumeProtection.h"

namespace zov {

namespace {

// How often the link to the host is looked at between configuration passes.
constexpr std::chrono::milliseconds kHostWatchStep{1000};
constexpr std::chrono::milliseconds kFirstHostStartPause{1000};
constexpr std::chrono::milliseconds kLongestHostStartPause{60000};
// How often the volumes' protection is looked at (and at once when the link
// to the host changes).
constexpr std::chrono::milliseconds kProtectionCheckStep{5000};

std::vector<std::string> PresentRoots() {
  std::vector<std::string> roots;
  CVolumes volumes;
  volumes.Enumerate();
  for (const auto& volume : volumes.Volumes) {
    if (!volume->DosDeviceName.empty()) roots.push_back(volume->DosDeviceName);
  }
  return roots;
}

bool EntryFitsTheList(const std::string& entry, const std::vector<std::string>& roots) {
  // The host refuses a list with a NUL inside (it would end the text there).
  if (entry.empty() || entry.find('\0') != std::string::npos) return false;
  for (const std::string& root : roots) {
    // The root is escaped as the entry is, so compare with its escaped text.
    const std::string prefix = platform::EscapeSeparators(root + "/", ";");
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) continue;
    return root.find_first_of("*?") == std::string::npos;
  }
  return false;
}

HResult SendText(CFilterPortClient& port, PortCommand command, const std::string& text) {
  const std::u16string units = platform::Utf8ToUtf16(text);
  return port.SendCommand(command, 0, &units);
}

// The list text of `entries`; the entries left out are added to `refused`
// and logged when first refused (a pass repeats them every half minute).
std::string BuildListText(const std::vector<std::string>& entries, const std::vector<std::string>& roots,
                          std::set<std::string>& refused) {
  std::string text;
  for (const std::string& entry : entries) {
    if (!EntryFitsTheList(entry, roots)) {
      refused.insert(entry);
      LogConditionBegins(Condition::kListEntryRefused, "", entry,
                         "Error: the list entry \"" + entry + "\" would break the filter's list; it is left out");
      continue;
    }
    text += entry;
    text += ';';
  }
  return text;
}

}  // namespace

std::string BuildPatternListText(const std::vector<std::string>& entries, const std::vector<std::string>& roots) {
  std::set<std::string> refused;
  return BuildListText(entries, roots, refused);
}

void SendFilterConfiguration(CFilterPortClient& port) {
  CBinSettings settings;
  std::vector<std::string> list;
  std::set<std::string> refused;

  settings.GetAllExcludedFolders(list);  // makes sure of the bin folders first
  const std::vector<std::string> roots = PresentRoots();
  std::string text = BuildListText(list, roots, refused);
  ZOV_LOG_DETAIL("Sending exclusion filter: %s", text.c_str());
  HResult result = SendText(port, PortCommand::SetExclusionFilter, text);
  if (HResultFailed(result)) ZOV_LOG_ERROR("Error sending exclusion filter: 0x%08x", result.value());

  settings.GetAllIncludedFolders(list);
  text = BuildListText(list, roots, refused);
  ZOV_LOG_DETAIL("Sending inclusion filter: %s", text.c_str());
  result = SendText(port, PortCommand::SetInclusionFilter, text);
  if (HResultFailed(result)) ZOV_LOG_ERROR("Error sending inclusion filter: 0x%08x", result.value());

  settings.GetAllIncludedVersionFileTypes(list);
  text = BuildListText(list, roots, refused);
  ZOV_LOG_DETAIL("Sending included version file types: %s", text.c_str());
  result = SendText(port, PortCommand::SetVersionedFileTypes, text);
  if (HResultFailed(result)) ZOV_LOG_ERROR("Error sending included version file types:  0x%08x", result.value());

  // Every list was built: an entry refused before and not now was mended,
  // removed, or its root came back.
  for (const std::string& entry : EngineConditions().EndAllExcept(Condition::kListEntryRefused, "", refused)) {
    ZOV_LOG_ERROR("The list entry \"%s\" is no longer left out", entry.c_str());
  }

  result = port.SendCommand(PortCommand::SetMaxVersionedFileSize,
                            static_cast<uint64_t>(settings.GetMaxVersionedFileSize()), nullptr);
  if (HResultFailed(result)) ZOV_LOG_ERROR("Error sending max versioned file size:  0x%08x", result.value());

  result = port.SendCommand(PortCommand::SetMaxDeletedFileSize,
                            static_cast<uint64_t>(settings.GetMaxDeletedFileSize()), nullptr);
  if (HResultFailed(result)) ZOV_LOG_ERROR("Error sending max deleted file size:  0x%08x", result.value());
}

void ProcessFilters(EngineWorker& worker, CFilterPortClient& port) {
  ZOV_LOG_DETAIL("%s", "Entering ::ProcessFilters()...");
  using Clock = std::chrono::steady_clock;
  const auto keepWaiting = [&worker] { return worker.ShouldRun(); };
  Clock::time_point nextPass = Clock::now();
  Clock::time_point nextStart = Clock::now();
  std::chrono::milliseconds startPause = kFirstHostStartPause;
  bool reportedDown = false;
  VolumeProtectionReporter protection;
  Clock::time_point nextProtectionCheck = Clock::now();
  bool checkedConnected = false;
  while (worker.ShouldRun()) {
    if (port.HostHasGone()) {
      port.Disconnect();
      ZOV_LOG_ERROR("%s", "The filter driver has gone; starting it again");
      reportedDown = true;
    }
    if (!port.IsConnected()) {
      // A host that failed to start is started again after a pause that
      // doubles up to a minute, so a host that cannot run is not spawned
      // every second; a host that starts by itself is connected at once.
      HResult loaded = kHResultOk;
      if (Clock::now() >= nextStart) {
        loaded = port.LoadDriver(keepWaiting);
        const bool started = !HResultFailed(loaded) || loaded == kHResultServiceAlreadyRunning;
        startPause = started ? kFirstHostStartPause : std::min(2 * startPause, kLongestHostStartPause);
        nextStart = Clock::now() + startPause;
      }
      const HResult connected = port.Connect();
      if (port.IsConnected()) {
        ZOV_LOG_INFO("%s", "Connected to the filter's communication port");
        reportedDown = false;
        nextPass = Clock::now();  // a new host knows nothing yet
      } else if (!reportedDown) {
        if (HResultFailed(loaded) && loaded != kHResultServiceAlreadyRunning) {
          ZOV_LOG_ERROR("Error loading filter driver: 0x%08x", loaded.value());
        }
        ZOV_LOG_ERROR("Error connecting to communication port: 0x%08x", connected.value());
        reportedDown = true;
      }
    }
    if (port.IsConnected() && Clock::now() >= nextPass) {
      SendFilterConfiguration(port);
      CBinSettings settings;
      const int64_t interval =
          SettingToInt64(settings.GetGlobalValue(kProcessFiltersInterval_Sec, kProcessFiltersInterval_SecDefault));
      nextPass = Clock::now() + PassPause(interval);
    }
    if (Clock::now() >= nextProtectionCheck || port.IsConnected() != checkedConnected) {
      checkedConnected = port.IsConnected();
      protection.Report(CheckVolumeProtection(checkedConnected));
      nextProtectionCheck = Clock::now() + kProtectionCheckStep;
    }
    worker.SleepUnlessStopped(kHostWatchStep);
  }
  ZOV_LOG_DETAIL("%s", "Exiting ::ProcessFilters()...");
}

std::unique_ptr<EngineWorker> StartProcessFiltersWorker(CFilterPortClient& port) {
  auto worker = std::make_unique<EngineWorker>("driver configuration",
                                               [&port](EngineWorker& self) { ProcessFilters(self, port); });
  if (!worker->Start().ok()) return nullptr;
  return worker;
}

}  // namespace zov
