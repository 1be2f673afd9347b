// The driver configuration worker: gathering the lists, the five messages,
// reconnecting to a restarted host.
#include "support/ProcessFilters.h"

#include <algorithm>
#include <chrono>

#include "BinStore/BinSettings.h"
#include "Common/Volumes.h"
#include "Utils/LogData.h"
#include "platform/Text.h"

namespace zov {

namespace {

// How often the link to the host is looked at between configuration passes.
constexpr std::chrono::milliseconds kHostWatchStep{1000};
constexpr std::chrono::milliseconds kFirstHostStartPause{1000};
constexpr std::chrono::milliseconds kLongestHostStartPause{60000};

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

}  // namespace

std::string BuildPatternListText(const std::vector<std::string>& entries, const std::vector<std::string>& roots) {
  std::string text;
  for (const std::string& entry : entries) {
    if (!EntryFitsTheList(entry, roots)) {
      ZOV_LOG_ERROR("Error: the list entry \"%s\" would break the filter's list; it is left out", entry.c_str());
      continue;
    }
    text += entry;
    text += ';';
  }
  return text;
}

void SendFilterConfiguration(CFilterPortClient& port) {
  CBinSettings settings;
  std::vector<std::string> list;

  settings.GetAllExcludedFolders(list);  // makes sure of the bin folders first
  const std::vector<std::string> roots = PresentRoots();
  std::string text = BuildPatternListText(list, roots);
  ZOV_LOG_DETAIL("Sending exclusion filter: %s", text.c_str());
  HResult result = SendText(port, PortCommand::SetExclusionFilter, text);
  if (HResultFailed(result)) ZOV_LOG_ERROR("Error sending exclusion filter: 0x%08x", result);

  settings.GetAllIncludedFolders(list);
  text = BuildPatternListText(list, roots);
  ZOV_LOG_DETAIL("Sending inclusion filter: %s", text.c_str());
  result = SendText(port, PortCommand::SetInclusionFilter, text);
  if (HResultFailed(result)) ZOV_LOG_ERROR("Error sending inclusion filter: 0x%08x", result);

  settings.GetAllIncludedVersionFileTypes(list);
  text = BuildPatternListText(list, roots);
  ZOV_LOG_DETAIL("Sending included version file types: %s", text.c_str());
  result = SendText(port, PortCommand::SetVersionedFileTypes, text);
  if (HResultFailed(result)) ZOV_LOG_ERROR("Error sending included version file types:  0x%08x", result);

  result = port.SendCommand(PortCommand::SetMaxVersionedFileSize,
                            static_cast<uint64_t>(settings.GetMaxVersionedFileSize()), nullptr);
  if (HResultFailed(result)) ZOV_LOG_ERROR("Error sending max versioned file size:  0x%08x", result);

  result = port.SendCommand(PortCommand::SetMaxDeletedFileSize,
                            static_cast<uint64_t>(settings.GetMaxDeletedFileSize()), nullptr);
  if (HResultFailed(result)) ZOV_LOG_ERROR("Error sending max deleted file size:  0x%08x", result);
}

void ProcessFilters(EngineWorker& worker, CFilterPortClient& port) {
  ZOV_LOG_DETAIL("%s", "Entering ::ProcessFilters()...");
  using Clock = std::chrono::steady_clock;
  const auto keepWaiting = [&worker] { return worker.ShouldRun(); };
  Clock::time_point nextPass = Clock::now();
  Clock::time_point nextStart = Clock::now();
  std::chrono::milliseconds startPause = kFirstHostStartPause;
  bool reportedDown = false;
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
          ZOV_LOG_ERROR("Error loading filter driver: 0x%08x", loaded);
        }
        ZOV_LOG_ERROR("Error connecting to communication port: 0x%08x", connected);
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
