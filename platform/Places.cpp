#include "platform/Places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/Accounts.h"

namespace zov::platform {
namespace {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// True when `path` and every folder above it that exists belong to root
// (followed through symbolic links, as a later create there would be); false
// also when one of them cannot be looked at.
bool BelongsToRootAllTheWay(std::string path) {
  while (true) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
      if (info.st_uid != 0) return false;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return false;
    }
    if (path == "/") return true;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return false;
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
  }
}

// An XDG folder from the environment, or its default under $HOME. As root
// the environment may still be the user's own (`sudo -E` keeps it so that
// the program reaches that user's display and session bus): whatever root
// created there would belong to root, and the user's own runs could no
// longer write their settings. So as root a place that lies in another
// user's folder (also below a folder root left there) is replaced by the
// default under root's own home from the account database.
std::string XdgFolder(const char* variable, const char* homeDefault) {
  std::string folder = EnvironmentValue(variable);
  if (folder.empty() || folder.front() != '/') {
    folder = EnvironmentValue("HOME") + homeDefault;
  }
  if (geteuid() == 0 && !BelongsToRootAllTheWay(folder)) {
    // An account database without root is broken beyond this program; its
    // customary home keeps the files out of any user's.
    folder = LookUpHomeFolder(0).value_or("/root") + homeDefault;
  }
  return WithoutTrailingSlash(folder) + "/Zovrine";
}

}  // namespace

std::string RootPrefix() {
  std::string prefix = EnvironmentValue("ZOV_ROOT");
  if (prefix == "/") return std::string();
  return prefix.empty() ? prefix : WithoutTrailingSlash(prefix);
}

std::string UnderRoot(std::string_view absolutePlace) {
  return RootPrefix() + std::string(absolutePlace);
}

std::string ConfigFolder() { return UnderRoot("/etc/Zovrine/SLV"); }
std::string ServiceConfigFile() { return ConfigFolder() + "/ZOVFltSvc.conf"; }
std::string VolumesConfigFile() { return ConfigFolder() + "/volumes.conf"; }
std::string DataFolder() { return UnderRoot("/var/lib/Zovrine/SLV"); }
std::string GlobalSettingsFile() { return DataFolder() + "/SLVGlobal.cfg"; }
std::string LogFolder() { return UnderRoot("/var/log/Zovrine/SLV"); }
std::string RuntimeFolder() { return UnderRoot("/run/Zovrine"); }
std::string RawViewsFolder() { return RuntimeFolder() + "/raw"; }
std::string RawViewPath(std::string_view volumeGuidName) {
  return RawViewsFolder() + "/" + std::string(volumeGuidName);
}
std::string FilterPortPath() { return RuntimeFolder() + "/ZOVFltPort"; }
std::string FilterHostVolumesFile() { return RuntimeFolder() + "/ZOVFlt.volumes"; }
std::string RpcSocketPath() { return RuntimeFolder() + "/rpc.sock"; }
std::string ServiceLockFile() { return RuntimeFolder() + "/ZOVFltSvc.lock"; }
std::string SystemdUnitFolder() { return UnderRoot("/etc/systemd/system"); }

std::string ProgramFolder() {
  std::string overridden = EnvironmentValue("ZOV_PROGRAM_DIR");
  if (!overridden.empty()) return WithoutTrailingSlash(overridden);
  char executable[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0) return ".";
  std::string path(executable, static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string InstalledProgramFolder() {
  std::string overridden = EnvironmentValue("ZOV_PROGRAM_DIR");
  if (!overridden.empty()) return WithoutTrailingSlash(overridden);
  return "/opt/Zovrine/SLV";
}

std::string UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }
std::string UserCacheFolder() { return XdgFolder("XDG_CACHE_HOME", "/.cache"); }

}  // namespace zov::platform
