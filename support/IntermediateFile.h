// CIntermediateFile: one record of the filter host ("ObjectInfo{id}.dat" in a
// volume's "$ZOV.Recycle.Temp"), read and checked field by field, and the
// steps that take its data file into the bin.
//
// A record is outside input: whoever could write one would steer where the
// engine, running as root, moves files. So a record is taken only when it is
// a regular file of root's with one link, within the size a record can have,
// and every field has the form the host writes: the id is "{" + 9 to 16
// lower-case hex digits + "}" and equals the id in the record's own name; the
// file name is one name (not empty, ".", ".." and without "/"), at most 255
// bytes; the folder is "/" or "/a/b/" of such names; the user SID is empty
// or a SID text; the data file is a regular file directly in the temporary
// folder. Anything else is refused: the record is set aside as
// "<record>.13.err" and logged, and nothing is moved.
//
// Threads: used by the intake thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "BinStore/BinList.h"
#include "Common/ObjectInfoRecord.h"
#include "platform/Status.h"
#include "platform/SecurityDescriptor.h"

namespace zov {

// The largest record file taken in: a descriptor and six strings.
inline constexpr uint64_t kMaxRecordFileSize = 1 << 20;

class CIntermediateFile {
 public:
  // Reads the record `recordName` of the open temporary folder `tempFolderFd`.
  CIntermediateFile(int tempFolderFd, std::string recordName);

  // 0 when the record was read and passed every check; 13 (invalid data)
  // when it must be refused; any other code when it cannot be read now (it
  // is left for a later pass).
  const Status& ReadStatus() const { return readStatus_; }
  bool IsValid() const { return readStatus_.ok(); }

  const std::string& RecordName() const { return recordName_; }
  const std::string& ObjectId() const { return record_.objectId; }
  const std::string& ParentFolder() const { return record_.parentDir; }
  const std::string& FileName() const { return record_.finalComponent; }
  const std::string& UserSid() const { return record_.userSid; }
  // The program, or "(Remote machine)" when the record names none.
  std::string ProcessName() const;
  // The data file's name in the temporary folder and in the bin.
  const std::string& StoredName() const { return storedName_; }
  // FILETIME of the delete or overwrite: the record's change time, or for a
  // record without one (written by an earlier build) its file's creation.
  // A change time more than a second after the record file's creation
  // cannot be true and is taken as that creation.
  uint64_t DeleteTime() const { return deleteTime_; }

  // The record's security descriptor, self-relative ("" when none).
  const std::string& SecurityDescriptor() const { return record_.securityDescriptor; }

  // Owner, group and permission bits a descriptor gives the file.
  struct Ownership {
    platform::UserId owner;
    platform::GroupId group;
    uint32_t mode;
  };

  // Queues the item's row in `catalogue` (with the account names of the
  // user SID). `dataSize` is the data file's size, `sddl` the descriptor's
  // text (see CDescriptorFacts).
  Status AddToBin(CBinList& catalogue, uint64_t dataSize, const std::string& sddl) const;

 private:
  Status Read(int tempFolderFd);

  std::string recordName_;
  Status readStatus_;
  ObjectInfoRecord record_;
  std::string storedName_;
  uint64_t deleteTime_ = 0;
};

// What the intake takes from a record's security descriptor: its SDDL (""
// when there is none or it does not parse) and the ownership it gives the
// file (none when it names no local user and group). The files of one user
// in one folder share a descriptor, so each distinct one is worked out once
// per cache (the intake keeps one per volume pass).
struct DescriptorFacts {
  std::string sddl;
  std::optional<CIntermediateFile::Ownership> ownership;
};

class CDescriptorFacts {
 public:
  // At most this many descriptors are kept; a full cache starts afresh.
  static constexpr size_t kMaxDescriptors = 1024;

  const DescriptorFacts& Of(const std::string& selfRelative);

 private:
  std::unordered_map<std::string, DescriptorFacts> facts_;
};

// True for a single file name the intake accepts (not "", "." or "..", no
// "/" or NUL, at most 255 bytes).
bool IsSingleFileName(std::string_view name);
// True for "/" or "/c1/.../cn/" with every component a single file name.
bool IsParentFolderText(std::string_view folder);

}  // namespace zov
