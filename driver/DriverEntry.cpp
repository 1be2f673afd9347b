// DriverEntry: safe boot, attach rules, volumes and the port.
#include "driver/DriverEntry.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

#include "driver/DbgPrint.h"
#include "driver/PortMessage.h"
#include "driver/TempBin.h"
#include "platform/CoveredRoots.h"
#include "platform/Places.h"
#include "platform/VolumeIdentity.h"

namespace zov {

namespace ntstatus = platform::filter::ntstatus;

namespace {

// Makes every missing folder of an absolute path, root-owned, mode `mode`.
void MakeFolders(const std::string& path, mode_t mode) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    mkdir(prefix.c_str(), mode);
    if (slash == std::string::npos) break;
  }
}

}  // namespace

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

bool IsSafeBoot(const std::string& cmdlineFile) {
  std::ifstream in(cmdlineFile);
  std::string token;
  while (in >> token) {
    if (token == "zov.safeboot") return true;
  }
  return false;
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
  std::string floorFile = options_.objectIdFloorFile;
  if (floorFile.empty()) floorFile = platform::DataFolder() + "/ZOVFlt.objectid";
  data_.ObjectCounter.Seed(CurrentSystemTime(), floorFile);

  // The runtime folder holds the port and the raw views; the views' own
  // folder is made root-only when the first one is bound.
  MakeFolders(platform::RuntimeFolder(), 0755);

  std::vector<std::string> roots = options_.roots;
  if (roots.empty()) {
    platform::CoveredRootsList list = platform::ReadCoveredRoots();
    for (const auto& rejected : list.rejected) DbgPrint("[ZOV]: volumes.conf: %s\n", rejected.c_str());
    roots = list.roots;
  }
  for (const auto& root : roots) {
    Status attached = InstanceSetup(root);
    if (!attached.ok()) DbgPrint("[ZOV]: not attached to %s: %s\n", root.c_str(), attached.ToString().c_str());
  }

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
  struct stat st;
  if (lstat(root.c_str(), &st) < 0 || !S_ISDIR(st.st_mode)) {
    return Status::Error(win32::kPathNotFound, "not a folder (or a symbolic link)");
  }
  struct statfs fs;
  struct statvfs vfs;
  if (statfs(root.c_str(), &fs) < 0 || statvfs(root.c_str(), &vfs) < 0) {
    return Status::Error(win32::kPathNotFound, "cannot query the file system");
  }
  if (CheckAttachFileSystem(static_cast<uint64_t>(fs.f_type), (vfs.f_flag & ST_RDONLY) != 0,
                            options_.allowTestFileSystems) != ntstatus::kSuccess) {
    return Status::Error(win32::kNotSupported, "file system not filtered (type or read-only)");
  }
  // Every kept object is recorded under its volume's GUID name: a root
  // without one keeps nothing, so it is not attached.
  Result<platform::VolumeIdentity> identity = platform::IdentifyVolume(root);
  if (!identity.ok()) return identity.status();

  platform::filter::FilterVolume::Options volumeOptions;
  volumeOptions.rootPath = root;
  volumeOptions.volumeGuidName = identity->guidName;
  volumeOptions.rawViewPath = platform::RawViewPath(identity->guidName);
  auto volume = platform::filter::FilterVolume::Attach(volumeOptions, callbacks_);
  if (!volume.ok()) return volume.status();
  PrepareTempBinAtAttach(**volume);
  DbgPrint("[ZOV]: attached to %s (%s)\n", root.c_str(), identity->guidName.c_str());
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
    DbgPrint("[ZOV]: %s was unmounted; detached\n", (*it)->RootPath().c_str());
    (*it)->Detach();
    it = volumes_.erase(it);
  }
}

void ZOVFltDriver::PortConnect() { data_.ClientCount.fetch_add(1); }
void ZOVFltDriver::PortDisconnect() { data_.ClientCount.fetch_sub(1); }

}  // namespace zov
