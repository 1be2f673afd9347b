// String arrays: splitting a text at delimiter characters, and adding a string
// to an array once. Names are compared exactly (Linux names are
// case-sensitive: "/Docs/" and "/docs/" are two folders).
//
// Stateless; any thread (each array belongs to its caller).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zov {

// Appends to `array` the parts of `text` between any of the `delimiters`
// characters (empty parts too: "a;b;" gives "a", "b", ""), and returns the
// number of elements now in the array. The array is not emptied first, except
// that no text (std::nullopt) empties it and returns 0.
size_t SplitString(std::optional<std::string_view> text, std::string_view delimiters,
                   std::vector<std::string>& array);

// Appends `value` unless an element equals it exactly; true when it was added.
bool AddUniqueString(std::string_view value, std::vector<std::string>& array);

}  // namespace zov
