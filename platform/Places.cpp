#include "platform/Places.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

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

std::string XdgFolder(const char* variable, const char* homeDefault) {
  std::string folder = EnvironmentValue(variable);
  if (folder.empty() || folder.front() != '/') {
    folder = EnvironmentValue("HOME") + homeDefault;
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
