/*
 * Converts a folder summary to and from its wire form. ToBlob sizes the buffer from the five
 * numbers and three texts, then writes them in field order. FromBlob reads the same order into a
 * scratch summary and commits it only when every field was read and no byte is left over.
 */
#include "Common/BinFolderSummary.h"

#include <cstdint>

namespace zov {

Result<WireBytes> BinFolderSummary::ToBlob() const {
  // Example: with three empty texts, 5 x 8 + 3 x 2 = 46 bytes, which matches the length formula in
  // the header.
  const size_t total = 5 * sizeof(int64_t) + WireTextSize(YoungestFile) +
                       WireTextSize(OldestFile) + WireTextSize(SearchText);
  if (total > INT32_MAX) {
    return Status::Error(win32::kOutOfMemory, "folder summary too large for one buffer");
  }
  WireWriter writer(total);
  for (const int64_t number : {FileCount, FolderCount, UserCount, ProcessCount, TotalFileSize}) {
    writer.PutI64(number);
  }
  writer.PutText(YoungestFile);
  writer.PutText(OldestFile);
  writer.PutText(SearchText);
  return writer.Take();
}

Status BinFolderSummary::FromBlob(WireView blob) {
  // Read into a fresh summary so that a failure leaves this one unchanged.
  BinFolderSummary read;
  WireReader reader(blob);
  for (int64_t* number : {&read.FileCount, &read.FolderCount, &read.UserCount,
                          &read.ProcessCount, &read.TotalFileSize}) {
    Result<int64_t> value = reader.ReadI64();
    if (!value) return value.status();
    *number = *value;
  }
  for (std::string* text : {&read.YoungestFile, &read.OldestFile, &read.SearchText}) {
    Result<std::string> value = reader.ReadText();
    if (!value) return value.status();
    *text = std::move(value).value();
  }
  if (reader.remaining() != 0) {
    return Status::Error(win32::kInvalidData, "folder summary has bytes after its last text");
  }
  *this = std::move(read);
  return Status::Ok();
}

}  // namespace zov
