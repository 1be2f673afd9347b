// Folder summary: what the items of one folder or one search amount to, the
// answer of the folder-properties procedure, with its wire form:
//   offset 0, 8, 16, 24, 32: FileCount, FolderCount, UserCount, ProcessCount,
//                            TotalFileSize (signed 64-bit, little-endian)
//   from 40: YoungestFile, OldestFile, SearchText (UTF-16LE + 2-byte NUL each)
// Its length is 46 + 2 x (code units of the three texts).
//
// A plain value; it belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Status.h"
#include "Common/WireBuffer.h"

namespace zov {

struct BinFolderSummary {
  int64_t FileCount = 0;      // items
  int64_t FolderCount = 0;    // distinct parent folders
  int64_t UserCount = 0;      // distinct user SIDs
  int64_t ProcessCount = 0;   // distinct process names
  int64_t TotalFileSize = 0;  // sum of the item sizes
  std::string YoungestFile;   // newest delete time (date text)
  std::string OldestFile;     // oldest delete time (date text)
  std::string SearchText;     // the criteria text; empty for a plain folder

  bool operator==(const BinFolderSummary&) const = default;

  // The summary's wire form. Fails with 14 (out of memory) when it would be
  // larger than INT32_MAX bytes.
  Result<WireBytes> ToBlob() const;

  // Reads a summary that fills `blob` exactly. Fails with 13 (invalid data)
  // when it is short, a text has no NUL inside it or carries an unpaired
  // surrogate, or bytes are left over; the summary is then unchanged.
  Status FromBlob(WireView blob);
};

}  // namespace zov
