// Pieces of the client's messages that several windows show alike: an
// error code, a count (alone or with its noun), a size, the total size of a choice of versions, and
// the note that a search filtered what a message counts.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/BinListItem.h"

namespace zov::client {

// "0x" and the code in eight hex digits: "0x00000005".
QString HexCode(uint32_t code);

// The count with thousands separators: "1,234".
QString CountText(int64_t count);

// The count and the noun that fits it: "1 file", "0 files", "2,500 files".
QString CountedText(int64_t count, const char* one, const char* many);

// The size in bytes, kilobytes and so on; a size below 0 shows as 0.
QString SizeText(int64_t bytes);

// The sum of the versions' sizes, a size below 0 counting as 0.
int64_t TotalSize(const std::vector<std::shared_ptr<const CBinListItem>>& items);

// " (filtered by search)" when `search` holds criteria, else "".
QString SearchSuffix(const std::string& search);

}  // namespace zov::client
