// CPathParts: splits a path into server, share, volume, folder, name and
// extension, and builds paths back from the parts. The forms it knows:
//   local paths     "/srv/data/Docs/report.doc"
//   share paths     "//server/share/dir/f.txt"
//   volume paths    "<raw views>/Volume{g}/Dir/x.dat" (the raw view of a volume)
// The separator is "/"; "\" is an ordinary name character. A name's
// extension is the text from its last "." on, except that a leading "." (as
// in ".bashrc") belongs to the name.
//
// The engine uses it to rename a restored file on a name clash; the client
// to connect a path, to map a path on a network mount to its share and to
// read volume information.
//
// A plain value: one object per thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MountInfo.h"

namespace zov {

class CPathParts {
 public:
  // All texts empty, SplitResult 0, IsVolumePath false.
  CPathParts() = default;
  // Parses `path`.
  explicit CPathParts(std::string_view path) { Parse(path); }

  // Splits `path` into the members. A path of fewer than two characters
  // changes nothing. A volume path gives Drive "Volume{g}" (as written) and
  // IsVolumePath; a share path gives Server and Share; a local path leaves
  // Server, Share and Drive empty.
  void Parse(std::string_view path);

  // Share: "//server/share" + Directory; volume: "<raw views>/Volume{g}" +
  // Directory; local: Directory.
  std::string GetFolderPath() const;
  // GetFolderPath() + FileName + Extension.
  std::string GetFullPath() const;
  // Share: "//server/share/"; volume: "<raw views>/Volume{g}/"; local: "/".
  std::string GetRootPath() const;

  const std::string& GetFileName() const { return FileName; }
  const std::string& GetExtension() const { return Extension; }
  const std::string& GetServer() const { return Server; }
  const std::string& GetShare() const { return Share; }
  const std::string& GetDrive() const { return Drive; }
  const std::string& GetDirectory() const { return Directory; }
  std::string GetFileNameWithExtension() const { return FileName + Extension; }

  // Turns a path on a mounted network share into the share's own form:
  //  - a share path needs nothing: true;
  //  - an "smb://server/share/..." address becomes "//server/share/...": true;
  //  - a local path on a cifs/smb3 mount is parsed again as the mount's
  //    source ("//server/share[/folder]") followed by the path below the
  //    mount point: true;
  //  - anything else (a local disk, a volume path, an NFS mount, which has
  //    no share): false, nothing changed.
  bool ResolveMappedDrive();
  // The same against a given mount table.
  bool ResolveMappedDrive(const std::vector<platform::MountEntry>& mounts);

  // Label, serial number, longest name, flags and type of the file system
  // that holds FullPath (its nearest existing folder; below the filter's
  // own mount). False for share and volume paths that are not reachable
  // here, and when nothing on the way exists.
  bool GetVolumeInformation(std::string& label, uint32_t& serialNumber,
                            uint32_t& maxComponentLength, uint32_t& fileSystemFlags,
                            std::string& fileSystemName) const;

  std::string FullPath;   // the path parsed, unchanged
  std::string Server;     // of a share path
  std::string Share;      // of a share path
  std::string Drive;      // "Volume{g}" of a volume path, else ""
  std::string Directory;  // begins and ends with "/" ("" when the path has no folder)
  std::string FileName;   // the last component without its extension
  std::string Extension;  // from the last "." on, the dot included
  int32_t SplitResult = 0;  // the splitter has no limits: always 0
  bool IsVolumePath = false;
};

}  // namespace zov
