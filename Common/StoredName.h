// Stored name: the name under which a kept file lies in a bin's storage folder
// and, before that, in the filter host's temporary bin. The filter host and
// the engine both call MakeBoundedFileName, so they always agree on it.
//
// Lengths count UTF-8 bytes, so a stored name always fits NAME_MAX (255 bytes)
// when the unique name is the usual object id ("{" + 9-16 hex digits + "}").
// The name is made of whole pieces (id, file name, extension), so no UTF-8
// sequence is ever cut.
//
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zov {

// The longest stored name made of id + name, or id + "." + extension, in bytes.
inline constexpr size_t kStoredNameLimit = 250;

// The stored name of a file:
//   1. uniqueName + fileName when the two hold at most 250 bytes;
//   2. else uniqueName + "." + extension (the text after the last "." of
//      fileName) when the extension is not empty and that holds at most 250;
//   3. else uniqueName alone.
std::string MakeBoundedFileName(std::string_view fileName, std::string_view uniqueName);

}  // namespace zov
