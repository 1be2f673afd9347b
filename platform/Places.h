// Places: every absolute place on disk the system uses, computed from one
// optional prefix, the environment variable ZOV_ROOT, so that tests can run a
// whole system inside a temporary folder. Without the variable the places are
// the real ones (/etc, /var/lib, /var/log, /run).
//
// Thread-safe: the prefix is read from the environment at every call.
#pragma once

#include <string>
#include <string_view>

namespace zov::platform {

// The ZOV_ROOT prefix without a trailing '/', or "" when unset.
std::string RootPrefix();

// Prefixes an absolute Linux place ("/etc/...") with ZOV_ROOT.
std::string UnderRoot(std::string_view absolutePlace);

std::string ConfigFolder();         // /etc/Zovrine/SLV
std::string ServiceConfigFile();    // /etc/Zovrine/SLV/ZOVFltSvc.conf
std::string VolumesConfigFile();    // /etc/Zovrine/SLV/volumes.conf
std::string DataFolder();           // /var/lib/Zovrine/SLV (common application data)
std::string GlobalSettingsFile();   // /var/lib/Zovrine/SLV/SLVGlobal.cfg
std::string LogFolder();            // /var/log/Zovrine/SLV
std::string RuntimeFolder();        // /run/Zovrine
std::string RawViewsFolder();       // /run/Zovrine/raw
std::string RawViewPath(std::string_view volumeGuidName);  // /run/Zovrine/raw/Volume{...}
std::string FilterPortPath();       // /run/Zovrine/ZOVFltPort
std::string FilterHostVolumesFile();  // /run/Zovrine/ZOVFlt.volumes (what the host covers)
std::string RpcSocketPath();        // /run/Zovrine/rpc.sock
std::string ServiceLockFile();      // /run/Zovrine/ZOVFltSvc.lock (one engine a machine)
std::string SystemdUnitFolder();    // /etc/systemd/system

// The folder that holds the running program and its data files
// ("Defaults.cfg", "DefaultSearches.ini"). ZOV_PROGRAM_DIR overrides it, so a
// test can point at the build tree's program folder.
std::string ProgramFolder();

// The installed program folder, /opt/Zovrine/SLV (ZOV_PROGRAM_DIR overrides
// it): where code running inside another program, such as the file-manager
// plugins, finds the client.
std::string InstalledProgramFolder();

// Per-user places: $XDG_CONFIG_HOME/Zovrine and $XDG_CACHE_HOME/Zovrine, with
// the XDG defaults under $HOME. A program running as root uses such a place
// only when it and every folder above it that exists belong to root;
// otherwise it uses the default under root's home from the account
// database, so that nothing root writes lands in a user's home (`sudo -E`
// keeps the user's HOME).
std::string UserConfigFolder();
std::string UserCacheFolder();

}  // namespace zov::platform
