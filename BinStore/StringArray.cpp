/*
 * Splits a text at any of several delimiter characters, appending the parts to the caller's array,
 * and appends a string only when no element equals it exactly.
 */
#include "BinStore/StringArray.h"

#include <algorithm>

namespace zov {

size_t SplitString(std::optional<std::string_view> text, std::string_view delimiters,
                   std::vector<std::string>& array) {
  if (!text) {
    array.clear();
    return 0;
  }
  std::string_view rest = *text;
  for (size_t cut = rest.find_first_of(delimiters); cut != std::string_view::npos;
       cut = rest.find_first_of(delimiters)) {
    array.emplace_back(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
  }
  // The part after the last delimiter is always appended, so "a;" ends with an empty element and a
  // text without delimiters adds one element.
  array.emplace_back(rest);
  return array.size();
}

bool AddUniqueString(std::string_view value, std::vector<std::string>& array) {
  if (std::find(array.begin(), array.end(), value) != array.end()) return false;
  array.emplace_back(value);
  return true;
}

}  // namespace zov
