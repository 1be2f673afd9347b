// DriverEntry: safe boot, attach rules, volumes and the port.
#include "driver/DriverEntry.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Common/HostVolumeReport.h"
#include "Common/KeyValueFile.h"
#include "driver/DbgPrint.h"
#include "driver/PortMessage.h"
#include "driver/RecordWriter.h"
#include "driver/TempBin.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "platform/PrivateFiles.h"
#include "platform/VolumeIdentity.h"
#include "platform/filter/HostSystem.h"

namespace zov {

namespace ntstatus = platform::filter::ntstatus;

NtStatus CheckAttachFileSystem(uint64_t fileSystemType, bool readOnly, bool allowTestFileSystems) {
  if (readOnly) return kStatusFltDoNotAttach;
  switch (fileSystemType) {
    case kExt4SuperMagic:
    case kXfsSuperMagic:
    case kBtrfsSuperMagic:
    case kF2fsSuperMagic:
      return ntstatus::kSuccess;
    case kTmpfsMagic:
      return allowTestFileSystems ? ntstatus::kSuccess : kStatusFltDoNotAttach;
    default:
      return kStatusFltDoNotAttach;
  }
}

std::string FileSystemTypeName(uint64_t fileSystemType) {
  switch (fileSystemType) {
    case kExt4SuperMagic: return "ext4";
    case kXfsSuperMagic: return "xfs";
    case kBtrfsSuperMagic: return "btrfs";
    case kF2fsSuperMagic: return "f2fs";
    case kTmpfsMagic: return "tmpfs";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "type 0x%llx", static_cast<unsigned long long>(fileSystemType));
      return text;
    }
  }
}

bool IsSafeBoot(const std::string& cmdlineFile) {
  std::ifstream in(cmdlineFile);
  std::string token;
  while (in >> token) {
    if (token == "zov.safeboot") return true;
  }
  return false;
}

platform::filter::FilterVolume::KernelRing ReadKernelRingSetting(const std::string& configFile) {
  using KernelRing = platform::filter::FilterVolume::KernelRing;
  const std::optional<std::string> value = ReadKeyValue(configFile, "KernelRequestRing");
  if (!value) return KernelRing::kEnable;
  if (platform::EqualIgnoringAsciiCase(*value, "enable")) return KernelRing::kEnable;
  if (platform::EqualIgnoringAsciiCase(*value, "when-enabled")) return KernelRing::kWhenEnabled;
  if (platform::EqualIgnoringAsciiCase(*value, "off")) return KernelRing::kNever;
  DbgPrint("[ZOV]: KernelRequestRing=%s in %s is none of enable, when-enabled, off: enable is used\n",
           LoggedName(*value).c_str(), LoggedName(configFile).c_str());
  return KernelRing::kEnable;
}

ZOVFltDriver::ZOVFltDriver(Options options) : options_(std::move(options)) {}

ZOVFltDriver::~ZOVFltDriver() {
  if (port_) port_->Close();
  for (auto& volume : volumes_) volume->Detach();
}

Status ZOVFltDriver::DriverEntry() {
  if (IsSafeBoot(options_.cmdlineFile)) {
    DbgPrint("SAFEBOOT: skipping filter = ZOVFlt.sys\n");
    inert_ = true;
    return Status::Ok();
  }
  // One host at a time: a second one would take over the port and, leaving,
  // remove it from under the running host.
  platform::filter::MakeFolderPath(platform::RuntimeFolder(), 0755);
  Result<platform::filter::HostLock> lock = platform::filter::HostLock::Acquire(platform::RuntimeFolder() + "/ZOVFlt.lock");
  if (!lock.ok()) return lock.status();
  hostLock_ = std::make_unique<platform::filter::HostLock>(std::move(*lock));
  // One descriptor is held per file the kernel knows of: the host takes all
  // the system lets it, and each volume holds at most its share of half of
  // them (idle ones are given back), the rest left for open files.
  descriptorLimit_ = platform::filter::RaiseDescriptorLimit();

  std::string floorFile = options_.objectIdFloorFile;
  if (floorFile.empty()) {
    // On a fresh machine nothing has made the data folder yet: it is made
    // here, root's own, before the floor is first written there.
    Status folder = platform::CreatePrivateFolder(platform::DataFolder(), 0755);
    if (!folder.ok()) DbgPrint("[ZOV]: the data folder cannot be used: %s\n", folder.ToString().c_str());
    floorFile = platform::DataFolder() + "/ZOVFlt.objectid";
  }
  data_.ObjectCounter.Seed(CurrentSystemTime(), floorFile);

  // The runtime folder holds the port and the raw views; the views' own
  // folder is made root-only when the first one is bound.
  std::vector<std::string> roots = options_.roots;
  if (roots.empty()) {
    platform::CoveredRootsList list = platform::ReadCoveredRoots();
    for (const auto& rejected : list.rejected) DbgPrint("[ZOV]: volumes.conf: %s\n", LoggedName(rejected).c_str());
    roots = list.roots;
  }
  // Nothing is served before the wait for the engine's lists begins: a
  // delete made as a mount appears is then kept.
  data_.ListsAtStart.Begin(options_.waitForEngineLists);
  rootCount_ = roots.size();
  rootStates_.clear();
  for (const auto& root : roots) {
    Status attached = InstanceSetup(root);
    if (!attached.ok()) DbgPrint("[ZOV]: not attached to %s: %s\n", LoggedName(root).c_str(), attached.ToString().c_str());
    const std::string reason = attached.ok() ? std::string() : "the filter host refused it: " + attached.message();
    rootStates_.push_back({root, attached.ok(), reason, {}});
  }
  WriteVolumeReport();

  std::string portPath = options_.portPath.empty() ? platform::FilterPortPath() : options_.portPath;
  platform::filter::FilterPort::Callbacks callbacks;
  callbacks.connect = [this] { PortConnect(); };
  callbacks.disconnect = [this] { PortDisconnect(); };
  callbacks.message = [this](std::string_view message) { return PortMessage(data_, message); };
  auto port = platform::filter::FilterPort::Create(portPath, std::move(callbacks));
  if (!port.ok()) {
    for (auto& volume : volumes_) volume->Detach();
    volumes_.clear();
    return port.status();
  }
  port_ = std::move(*port);
  return Status::Ok();
}

Status ZOVFltDriver::InstanceSetup(const std::string& root) {
  if (root.empty() || root == "/" || root.front() != '/' || root.find_first_of("*?") != std::string::npos) {
    return Status::Error(win32::kInvalidName, "not a root that can be covered");
  }
  // A mount of ours that no host serves (the host and its unmount helper
  // were killed together) would lock users out; this host is the only one
  // (it holds the host lock), so it detaches it and covers the root again.
  if (int dead = platform::filter::DetachDeadHostMounts(root); dead > 0) {
    DbgPrint("[ZOV]: detached %d dead mount(s) of an earlier host from %s\n", dead, LoggedName(root).c_str());
  }
  Result<platform::filter::RootFileSystem> fileSystem = platform::filter::QueryRootFileSystem(root);
  if (!fileSystem.ok()) {
    return Status::Error(win32::kPathNotFound, "cannot query the file system: " + fileSystem.status().message());
  }
  if (!fileSystem->directory) return Status::Error(win32::kPathNotFound, "not a folder (or a symbolic link)");
  if (CheckAttachFileSystem(fileSystem->type, fileSystem->readOnly, options_.allowTestFileSystems) !=
      ntstatus::kSuccess) {
    // Said so that an administrator knows what to change.
    if (fileSystem->readOnly) return Status::Error(win32::kNotSupported, "its file system is mounted read-only");
    return Status::Error(win32::kNotSupported, "its file system (" + FileSystemTypeName(fileSystem->type) +
                                                   ") is not one the filter covers (ext4, xfs, btrfs, f2fs)");
  }
  // Every kept object is recorded under its volume's GUID name: a root
  // without one keeps nothing, so it is not attached.
  Result<platform::VolumeIdentity> identity = platform::IdentifyVolume(root);
  if (!identity.ok()) return identity.status();

  platform::filter::FilterVolume::Options volumeOptions;
  volumeOptions.rootPath = root;
  volumeOptions.volumeGuidName = identity->guidName;
  volumeOptions.rawViewPath = platform::RawViewPath(identity->guidName);
  volumeOptions.kernelRing = options_.kernelRing;
  if (descriptorLimit_ > 0) {
    volumeOptions.maxOpenPaths = std::min<uint64_t>(descriptorLimit_ / 2 / std::max<size_t>(rootCount_, 1), 1u << 20);
  }
  auto volume = platform::filter::FilterVolume::Attach(volumeOptions, callbacks_);
  if (!volume.ok()) return volume.status();
  PrepareTempBinAtAttach(**volume);
  // Records are written off the request path from now on (until now at once).
  (*volume)->SetInstanceContext(std::make_unique<RecordWriter>(**volume, options_.holdRecords));
  DbgPrint("[ZOV]: attached to %s (%s)\n", LoggedName(root).c_str(), identity->guidName.c_str());
  volumes_.push_back(std::move(*volume));
  return Status::Ok();
}

NtStatus ZOVFltDriver::FilterUnloadCallback() {
  if (data_.ClientCount.load() > 0) return kStatusFltDoNotDetach;
  if (port_) port_->Close();
  port_.reset();
  for (auto& volume : volumes_) volume->Detach();
  volumes_.clear();
  return ntstatus::kSuccess;
}

void ZOVFltDriver::DropEndedVolumes() {
  for (auto it = volumes_.begin(); it != volumes_.end();) {
    if ((*it)->Serving()) {
      ++it;
      continue;
    }
    DbgPrint("[ZOV]: %s was unmounted; detached\n", LoggedName((*it)->RootPath()).c_str());
    for (HostVolumeState& state : rootStates_) {
      if (state.root != (*it)->RootPath()) continue;
      state.covered = false;
      state.reason = "the filter host's mount of it was unmounted; it is covered again when the filter host starts again";
      state.foldersNotKept.clear();
    }
    (*it)->Detach();
    it = volumes_.erase(it);
    WriteVolumeReport();
  }
}

void ZOVFltDriver::ReportFoldersNotKept() {
  bool changed = false;
  for (const auto& volume : volumes_) {
    for (HostVolumeState& state : rootStates_) {
      if (state.root != volume->RootPath()) continue;
      std::vector<std::string> folders = volume->FoldersNotKept();
      if (folders == state.foldersNotKept) continue;
      state.foldersNotKept = std::move(folders);
      changed = true;
    }
  }
  if (changed) WriteVolumeReport();
}

void ZOVFltDriver::WriteVolumeReport() {
  // Without the report the engine still sees which roots are mounted; it
  // only cannot say why the others are not.
  Status written = WriteHostVolumeReport(rootStates_);
  if (!written.ok()) DbgPrint("[ZOV]: the list of covered folders was not written: %s\n", written.ToString().c_str());
}

void ZOVFltDriver::WaitForRecords() {
  for (auto& volume : volumes_) {
    if (auto* writer = dynamic_cast<RecordWriter*>(volume->InstanceContext())) writer->WaitIdle();
  }
}

void ZOVFltDriver::MeasureRequests() {
  for (auto& volume : volumes_) volume->MeasureRequests();
}

std::string ZOVFltDriver::RequestTimes() const {
  std::string times;
  for (const auto& volume : volumes_) times += volume->RootPath() + ":\n" + volume->RequestTimes();
  return times;
}

uint64_t ZOVFltDriver::RingRequests() const {
  uint64_t requests = 0;
  for (const auto& volume : volumes_) requests += volume->RingRequests();
  return requests;
}

size_t ZOVFltDriver::HeldRequests() const {
  size_t held = 0;
  for (const auto& volume : volumes_) held += volume->HeldRequests();
  return held;
}

void ZOVFltDriver::PortConnect() { data_.ClientCount.fetch_add(1); }
void ZOVFltDriver::PortDisconnect() { data_.ClientCount.fetch_sub(1); }

}  // namespace zov
