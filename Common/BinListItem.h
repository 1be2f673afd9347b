// Bin item: one kept version of one file, the catalogue row that describes a
// file stored in a bin, in memory. The catalogue builds items from its query
// rows, the intake queues them for insertion, and they travel between the
// engine and its clients as item records inside an item list's wire buffer
// (CBinItemList).
//
// The twelve values keep one order everywhere: the members below, the
// constructor's arguments, the item record and the columns of every catalogue
// query that yields items.
//
// Item record (little-endian, no gaps, no alignment):
//   UniqueName, FileName, DeleteTime   UTF-16LE code units + 2-byte NUL each
//   FileSize                           8 bytes, signed, right after DeleteTime's NUL
//   ParentFolder ... VolumeName        UTF-16LE code units + 2-byte NUL each
// Its length is 2 x (code units of the eleven texts) + 30.
//
// An item is a plain value; it belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Status.h"
#include "Common/WireBuffer.h"

namespace zov {

// The process name of an item kept for a caller on another machine.
inline constexpr std::string_view kRemoteMachineProcessName = "(Remote machine)";

// Length of the record of an item whose texts are all empty.
inline constexpr size_t kEmptyItemRecordLength = 30;

class CBinListItem {
 public:
  std::string UniqueName;    // the kept object's id in braces
  std::string FileName;      // name of the file, without folder
  std::string DeleteTime;    // date text (Common/DateText.h), UTC
  int64_t FileSize = 0;      // bytes
  std::string ParentFolder;  // folder on its volume, "/" first and last ("/" for the root)
  std::string ProcessName;   // program path, or kRemoteMachineProcessName
  std::string UserSID;       // SID text of the user
  std::string UserName;      // account name (may be empty)
  std::string UserDomain;    // account domain (may be empty)
  std::string UserDisplay;   // display name (may be empty)
  std::string SDDL;          // security descriptor of the kept file
  std::string VolumeName;    // Volume{GUID} of the storing volume; empty: the file's own volume

  // All texts empty, size 0.
  CBinListItem() = default;
  // The twelve values in record order.
  CBinListItem(std::string uniqueName, std::string fileName, std::string deleteTime,
               int64_t fileSize, std::string parentFolder, std::string processName,
               std::string userSid, std::string userName, std::string userDomain,
               std::string userDisplay, std::string sddl, std::string volumeName);

  bool operator==(const CBinListItem&) const = default;

  // Length of this item's record in bytes.
  size_t RecordLength() const;

  // This item's record.
  WireBytes ToBuffer() const;
  // Appends this item's record to `writer` (RecordLength() bytes).
  void AppendRecord(WireWriter& writer) const;
  // Writes this item's record at `out`, which has room for RecordLength()
  // bytes; returns its end.
  uint8_t* StoreRecord(uint8_t* out) const;

  // Reads one record that fills `record` exactly. Fails with 13 (invalid
  // data) when a text has no NUL inside the record, the size does not fit,
  // bytes are left over, or a text carries an unpaired surrogate; the item is
  // then unchanged.
  Status FromBuffer(WireView record);

  // The path of the item's stored file in the raw view, for the catalogue of
  // volume `volume` (a Volume{GUID} name):
  //   VolumeName empty: <raw>/<volume>/$ZOV.Recycle.Bin/Volume{local}<ParentFolder><stored name>
  //   otherwise:        <raw>/<VolumeName>/$ZOV.Recycle.Bin/<volume><ParentFolder><stored name>
  // where the stored name is MakeBoundedFileName(FileName, UniqueName). Fails
  // with 123 (invalid name) when a volume name is not of the Volume{GUID}
  // form, ParentFolder is not "/"-delimited or holds an empty, "." or ".."
  // component, or the stored name is not a single file name. The caller still
  // opens the path beneath the raw view and never follows a symlink.
  Result<std::string> GetBinFilePath(std::string_view volume) const;

  // FileName from its last "." on ("archive.tar.gz" gives ".gz"); empty
  // without a ".".
  std::string GetExtension() const;
  // UserDisplay; else UserDomain + "\" + UserName when UserName is set; else
  // UserSID.
  std::string GetDisplayUser() const;
  // ProcessName after its last "/"; the whole text without one.
  std::string GetProcessFileName() const;
};

}  // namespace zov
