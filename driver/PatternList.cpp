// PatternList: parsing of list texts, the case-blind wildcard match and the
// coverage test.
#include "driver/PatternList.h"

#include <new>

#include "platform/Text.h"

namespace zov {

namespace {

const std::u32string& BinExpression() {
  static const std::u32string expression = UpperCaseCodePoints(kBinFolderExpression);
  return expression;
}

}  // namespace

std::vector<std::string> SplitPatternText(std::string_view text) {
  std::vector<std::string> patterns;
  std::string current;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\\' && at + 1 < text.size()) {
      current += text[at];
      current += text[++at];
      continue;
    }
    if (text[at] == ';') {
      if (current.empty()) return patterns;  // an empty pattern ends the list
      patterns.push_back(platform::UnescapeSeparators(current));
      current.clear();
      continue;
    }
    current += text[at];
  }
  if (!current.empty()) patterns.push_back(platform::UnescapeSeparators(current));
  return patterns;
}

PatternList::PatternList() : patterns_(std::make_shared<const Patterns>()) {}

NtStatus PatternList::SetPatternList(std::string_view text) {
  try {
    auto patterns = std::make_shared<Patterns>();
    for (const std::string& pattern : SplitPatternText(text)) {
      patterns->push_back(UpperCaseCodePoints(pattern));
    }
    patterns_.store(std::move(patterns));
  } catch (const std::bad_alloc&) {
    return platform::filter::ntstatus::kInsufficientResources;
  }
  return platform::filter::ntstatus::kSuccess;
}

bool PatternList::MatchPatternList(std::u32string_view upperName) const {
  std::shared_ptr<const Patterns> patterns = patterns_.load();
  for (const auto& pattern : *patterns) {
    if (IsNameInExpression(pattern, upperName)) return true;
  }
  return false;
}

bool PatternList::MatchPatternList(std::string_view name) const {
  if (Count() == 0) return false;
  return MatchPatternList(UpperCaseCodePoints(name));
}

size_t PatternList::Count() const { return patterns_.load()->size(); }

bool IsInBinFolder(std::string_view name) { return IsNameInExpression(BinExpression(), UpperCaseCodePoints(name)); }

bool IsBinFolderName(std::string_view component) {
  static const std::u32string prefix = UpperCaseCodePoints("$ZOV.RECYCLE.");
  const std::u32string upper = UpperCaseCodePoints(component);
  return upper.compare(0, prefix.size(), prefix) == 0;
}

bool IsCoveredName(const PatternList& inclusion, const PatternList* exclusion, std::string_view name,
                   bool& inBinFolder) {
  std::u32string upperName = UpperCaseCodePoints(name);
  if (IsNameInExpression(BinExpression(), upperName)) {
    inBinFolder = true;
    return true;
  }
  inBinFolder = false;
  return inclusion.MatchPatternList(upperName) &&
         !(exclusion != nullptr && exclusion->MatchPatternList(upperName));
}

}  // namespace zov
