// PatternList: parsing of list texts, the match of a root exactly and of the
// rest ignoring case, and the coverage test.
#include "driver/PatternList.h"

#include <new>

#include "platform/Text.h"

namespace zov {

namespace {

// The expression is folded once, on first use, and shared by every caller after that.
const std::u32string& BinExpression() {
  static const std::u32string expression = UpperCaseCodePoints(kBinFolderExpression);
  return expression;
}

}  // namespace

// The root is folded on its own so that upperRootLength counts exactly the code points the root
// contributes, which Matches skips to compare only the rest.
FoldedName::FoldedName(const FileNameInformation& info)
    : root(std::string_view(info.name).substr(0, info.rootLength)),
      upper(UpperCaseCodePoints(root)),
      upperRootLength(upper.size()) {
  upper += UpperCaseCodePoints(std::string_view(info.name).substr(root.size()));
}

std::vector<std::string> SplitPatternText(std::string_view text) {
  std::vector<std::string> patterns;
  std::string current;
  for (size_t at = 0; at < text.size(); ++at) {
    // A backslash keeps the next character with it, so an escaped ";" does not end a pattern; a
    // lone backslash at the very end is kept as written.
    if (text[at] == '\\' && at + 1 < text.size()) {
      current += text[at];
      current += text[++at];
      continue;
    }
    if (text[at] == ';') {
      // Example: "a\;b;c;;d" yields the patterns of "a\;b" and "c", and "d" is never read.
      if (current.empty()) return patterns;  // an empty pattern ends the list
      patterns.push_back(platform::UnescapeSeparators(current));
      current.clear();
      continue;
    }
    current += text[at];
  }
  // A last pattern without its ";" still counts.
  if (!current.empty()) patterns.push_back(platform::UnescapeSeparators(current));
  return patterns;
}

PatternList::PatternList() : patterns_(std::make_shared<const Patterns>()) {}

NtStatus PatternList::SetPatternList(std::string_view text) {
  try {
    auto patterns = std::make_shared<Patterns>();
    for (const std::string& pattern : SplitPatternText(text)) {
      patterns->push_back({pattern, UpperCaseCodePoints(pattern)});
    }
    // The list is swapped in whole, and a match already holding the old list keeps it alive until
    // that match finishes.
    patterns_.store(std::move(patterns));
  } catch (const std::bad_alloc&) {
    return platform::filter::ntstatus::kInsufficientResources;
  }
  return platform::filter::ntstatus::kSuccess;
}

bool PatternList::MatchPatternList(const FoldedName& name) const {
  std::shared_ptr<const Patterns> patterns = patterns_.load();
  for (const Pattern& pattern : *patterns) {
    if (Matches(pattern, name)) return true;
  }
  return false;
}

bool PatternList::MatchPatternList(const FileNameInformation& name) const {
  // An empty list answers without folding the name.
  if (Count() == 0) return false;
  return MatchPatternList(FoldedName(name));
}

bool PatternList::Matches(const Pattern& pattern, const FoldedName& name) {
  const std::string_view text = pattern.text;
  // A pattern without a leading "/" is matched against the whole folded name, root included.
  if (!text.starts_with('/')) return IsNameInExpression(pattern.upper, name.upper);
  // The pattern's root must be the name's root, byte for byte, and end where
  // a folder's name ends: "/srv/Docs/*" is no pattern of "/srv/docs" nor of
  // "/srv/Doc".
  if (!text.starts_with(name.root)) return false;
  if (text.size() > name.root.size() && text[name.root.size()] != '/') return false;
  if (pattern.upper.size() < name.upperRootLength) return false;  // only a malformed root could do this
  // Both sides are cut after the root's code points, so only the part below the root is matched
  // ignoring case.
  return IsNameInExpression(std::u32string_view(pattern.upper).substr(name.upperRootLength),
                            std::u32string_view(name.upper).substr(name.upperRootLength));
}

size_t PatternList::Count() const { return patterns_.load()->size(); }

bool IsInBinFolder(std::string_view name) { return IsNameInExpression(BinExpression(), UpperCaseCodePoints(name)); }

bool IsBinFolderName(std::string_view component) {
  static const std::u32string prefix = UpperCaseCodePoints("$ZOV.RECYCLE.");
  const std::u32string upper = UpperCaseCodePoints(component);
  // A component shorter than the prefix compares unequal, so "$ZOV" alone is no bin folder.
  return upper.compare(0, prefix.size(), prefix) == 0;
}

bool IsCoveredName(const PatternList& inclusion, const PatternList* exclusion, const FileNameInformation& name,
                   bool& inBinFolder) {
  // The name is folded once and reused for the bin test and for both lists.
  const FoldedName folded(name);
  if (IsNameInExpression(BinExpression(), folded.upper)) {
    inBinFolder = true;
    return true;
  }
  inBinFolder = false;
  return inclusion.MatchPatternList(folded) && !(exclusion != nullptr && exclusion->MatchPatternList(folded));
}

}  // namespace zov
