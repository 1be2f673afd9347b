/*
 * Decides for each covered root whether it is protected, and reports the result.
 * CheckVolumeProtection reads the covered roots, the filter host's volume report and the mount
 * table once, then asks ReasonNotProtected about each root; an empty reason means the root is
 * protected. ProtectionStatusText condenses the states into one status line.
 * VolumeProtectionReporter::Report turns changes into journal events, ends the condition for roots
 * no longer configured, and passes the status line to the starter only when it changed.
 */
#include "support/VolumeProtection.h"

#include <set>

#include "BinStore/BinSettings.h"
#include "Common/HostVolumeReport.h"
#include "Utils/LogData.h"
#include "Utils/ReportedConditions.h"
#include "platform/CoveredRoots.h"
#include "platform/MountInfo.h"
#include "platform/Places.h"
#include "platform/ServiceControl.h"
#include "platform/VolumeIdentity.h"
#include "platform/service/EventLog.h"

namespace zov {
namespace {

// The journal events of a volume's protection, with the identifiers
// "journalctl MESSAGE_ID=..." finds them by.
constexpr uint32_t kVolumeNotProtectedEvent = 0x80000010;
constexpr uint32_t kVolumeProtectedAgainEvent = 0x40000011;
constexpr char kVolumeNotProtectedMessageId[] = "7d2f4a9c1e5b4c08b3a6e1f0c2d49a10";
constexpr char kVolumeProtectedAgainMessageId[] = "7d2f4a9c1e5b4c08b3a6e1f0c2d49a11";

// A status line names at most this many roots, and as many folders not
// kept; the logs name them all.
constexpr size_t kRootsNamedInStatus = 5;
constexpr size_t kFoldersNamedInStatus = 5;

// Uses only an entry that covers the root, and the first such entry wins. Without one, the list is
// empty.
std::vector<std::string> HostFoldersNotKept(const std::vector<HostVolumeState>& report, const std::string& root) {
  for (const HostVolumeState& state : report) {
    if (state.root == root && state.covered) return state.foldersNotKept;
  }
  return {};
}

// The host's reason for a root it does not cover. It is empty when no such entry exists, which
// includes the case where no report was read.
std::string HostReason(const std::vector<HostVolumeState>& report, const std::string& root) {
  for (const HostVolumeState& state : report) {
    if (state.root == root && !state.covered) return state.reason;
  }
  return std::string();
}

// The checks run in a fixed order and the first failing one gives the reason. A missing folder is
// therefore reported before anything the host said, and a missing filter mount before identity or
// bin-folder trouble. An empty result means every check passed.
std::string ReasonNotProtected(const std::string& root, bool hostConnected,
                               const std::vector<HostVolumeState>& hostReport,
                               const std::vector<platform::MountEntry>& mounts) {
  if (!hostConnected) return "the service is not connected to the filter host";
  if (!platform::IsCoveredRootPresent(root)) return "the folder is missing";
  const std::string refused = HostReason(hostReport, root);
  if (!refused.empty()) return refused;
  if (!platform::IsFilterMountAt(mounts, root)) return "the filter host has not mounted it";
  Result<platform::VolumeIdentity> identity = platform::IdentifyVolume(root, mounts);
  if (!identity.ok()) return "its volume cannot be identified: " + identity.status().message();
  // Records in a bin folder that is not root's are never taken in.
  CBinSettings settings;
  Status folders = settings.CheckBinFolders(platform::RawViewPath(identity->guidName) + "/");
  // An access-denied result is reported as a bin folder not owned by the root; any other failure
  // counts as a failed check.
  if (folders.Is(win32::kAccessDenied)) return "a bin folder is not root's own: " + folders.message();
  if (!folders.ok()) return "its bin folders cannot be checked: " + folders.message();
  return std::string();
}

void WriteEvent(uint32_t id, const char* messageId, platform::EventLevel level, const std::string& text) {
  platform::ServiceEvent event;
  event.id = id;
  event.messageId = messageId;
  event.text = text;
  event.level = level;
  platform::WriteServiceEvent(event, true);
}

}  // namespace

std::vector<VolumeProtectionState> CheckVolumeProtection(bool hostConnected) {
  std::vector<VolumeProtectionState> states;
  const platform::CoveredRootsList list = platform::ReadCoveredRoots();
  // Without the host's report a refused root still reads as not mounted.
  Result<std::vector<HostVolumeState>> hostReport = ReadHostVolumeReport();
  const std::vector<HostVolumeState> noReport;
  Result<std::vector<platform::MountEntry>> mounts = platform::ReadMountInfo();
  for (const std::string& root : list.roots) {
    VolumeProtectionState state;
    state.root = root;
    // An unreadable mount table marks every root unprotected with the same reason, and no per-root
    // check runs.
    if (!mounts.ok()) {
      state.reason = "the mounts cannot be read: " + mounts.status().message();
    } else {
      state.reason = ReasonNotProtected(root, hostConnected, hostReport.ok() ? *hostReport : noReport, *mounts);
    }
    state.isProtected = state.reason.empty();
    // Folders not kept are listed only for protected roots, and only when the host report could be
    // read.
    if (state.isProtected && hostReport.ok()) state.foldersNotKept = HostFoldersNotKept(*hostReport, root);
    states.push_back(std::move(state));
  }
  return states;
}

std::string ProtectionStatusText(const std::vector<VolumeProtectionState>& states) {
  if (states.empty()) return "No volumes configured in " + platform::VolumesConfigFile();
  size_t protectedCount = 0;
  std::string notProtected;
  size_t named = 0;
  std::string notKept;
  size_t foldersNotKept = 0;
  for (const VolumeProtectionState& state : states) {
    if (state.isProtected) {
      ++protectedCount;
      for (const std::string& folder : state.foldersNotKept) {
        // The counter goes up for every folder, so folders past the fifth are counted but not
        // named. For example, seven folders name five and add "and 2 more".
        if (foldersNotKept++ >= kFoldersNamedInStatus) continue;
        if (!notKept.empty()) notKept += ", ";
        notKept += folder;
      }
      continue;
    }
    // Unprotected roots follow the same rule: all are counted, but at most kRootsNamedInStatus are
    // named.
    if (named++ >= kRootsNamedInStatus) continue;
    if (!notProtected.empty()) notProtected += "; ";
    notProtected += state.root + " (" + state.reason + ")";
  }
  // For example, three roots with one missing give "Protecting 2 of 3 volumes; not protected:
  // <root> (the folder is missing)".
  std::string text = "Protecting " + std::to_string(protectedCount) + " of " + std::to_string(states.size()) +
                     (states.size() == 1 ? " volume" : " volumes");
  if (!notProtected.empty()) text += "; not protected: " + notProtected;
  if (named > kRootsNamedInStatus) text += "; and " + std::to_string(named - kRootsNamedInStatus) + " more";
  if (!notKept.empty()) {
    text += "; not kept: " + notKept;
    if (foldersNotKept > kFoldersNamedInStatus) {
      text += " and " + std::to_string(foldersNotKept - kFoldersNamedInStatus) + " more";
    }
    text += " (on another file system or btrfs subvolume)";
  }
  return text;
}

void VolumeProtectionReporter::Report(const std::vector<VolumeProtectionState>& states) {
  std::set<std::string> configured;
  for (const VolumeProtectionState& state : states) {
    configured.insert(state.root);
    if (!state.isProtected) {
      const std::string text = state.root + " is not protected: " + state.reason;
      // The warning event is written only when LogConditionBegins returns true, and the "protected
      // again" event only when LogConditionEnds does.
      if (LogConditionBegins(Condition::kVolumeNotProtected, "", state.root, text)) {
        WriteEvent(kVolumeNotProtectedEvent, kVolumeNotProtectedMessageId, platform::EventLevel::kWarning, text);
      }
      continue;
    }
    const std::string text = state.root + " is protected again";
    if (LogConditionEnds(Condition::kVolumeNotProtected, "", state.root, text)) {
      WriteEvent(kVolumeProtectedAgainEvent, kVolumeProtectedAgainMessageId, platform::EventLevel::kInformation,
                 text);
    }
  }
  // The roots in configured are passed as exceptions. Each root that EndAllExcept returns is
  // logged as no longer covered.
  for (const std::string& root : EngineConditions().EndAllExcept(Condition::kVolumeNotProtected, "", configured)) {
    ZOV_LOG_ERROR("%s is no longer a covered root", root.c_str());
  }
  const std::string status = ProtectionStatusText(states);
  // The starter is notified only when the text differs from the last one sent, so repeated checks
  // with unchanged results send nothing.
  if (status == lastStatus_) return;
  lastStatus_ = status;
  platform::NotifyStarter("STATUS=" + status);
}

}  // namespace zov
