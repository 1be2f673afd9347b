// PatternList: a list of wildcard patterns that decides which files the
// filter acts on (the inclusion, exclusion and versioned-types lists), and the
// coverage test built on them.
//
// Patterns match a file's full name, the covered root's path followed by the
// path inside it ("/srv/data/docs/a.txt"). "*" matches any run of characters,
// "/" included, "?" exactly one character; every other character, "<", ">"
// and '"' included, matches itself. Case is ignored: patterns and names are
// compared in their simple upper-case forms, independent of the locale. A
// byte of a name that is not UTF-8 matches only itself.
//
// The root is the exception: it is a path, and paths differ by case
// ("/srv/Docs" and "/srv/docs" are two roots). A pattern that begins with "/"
// names a place under one root, so it matches only names under the root it
// begins with, compared byte for byte up to a "/" of the pattern or its end;
// the rest of it matches as above. A pattern that begins with a wildcard
// ("*/.cache/*") matches the full name as above, whatever its root.
//
// Threads: any number of threads match while one rebuilds; a rebuild replaces
// the whole list at once, so a match sees the old list or the new one.
#pragma once

#include "platform/Text.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filter/FilterManager.h"

namespace zov {

using platform::filter::FileNameInformation;
using platform::filter::NtStatus;

// The bin folders: any name with a component that begins "$ZOV.RECYCLE.".
inline constexpr std::string_view kBinFolderExpression = "*/$ZOV.RECYCLE.*";

using platform::IsNameInExpression;
using platform::UpperCaseCodePoints;

// A file's name folded once for every list it is matched against. It refers
// to the name information it was made from, which must outlive it.
struct FoldedName {
  explicit FoldedName(const FileNameInformation& info);
  std::string_view root;   // the root's path, compared exactly
  std::u32string upper;    // the whole name in upper case, the root's part first
  size_t upperRootLength;  // the code points of `upper` that are the root's
};

class PatternList {
 public:
  PatternList();

  // Replaces the list with the patterns of `text`: patterns each followed by
  // ";" (a ";" or "\" inside a pattern escaped with "\"). The list ends at the
  // first empty pattern or at the end of the text; an empty text empties it.
  // The new list is built whole before it replaces the old one, so a failure
  // (kInsufficientResources) leaves the old list as it was.
  NtStatus SetPatternList(std::string_view text);

  // True when any pattern matches the name.
  bool MatchPatternList(const FileNameInformation& name) const;
  bool MatchPatternList(const FoldedName& name) const;

  size_t Count() const;

 private:
  struct Pattern {
    std::string text;      // as sent: its root part is compared as it stands
    std::u32string upper;  // upper case: the rest is matched ignoring case
  };
  using Patterns = std::vector<Pattern>;
  static bool Matches(const Pattern& pattern, const FoldedName& name);
  std::atomic<std::shared_ptr<const Patterns>> patterns_;
};

// True when the full name `name` is a bin folder or lies inside one.
bool IsInBinFolder(std::string_view name);

// True when the single name `component` names a bin folder.
bool IsBinFolderName(std::string_view component);

// The patterns of a list text, unescaped, in order (for SetPatternList).
std::vector<std::string> SplitPatternText(std::string_view text);

// The coverage test: a name inside a bin folder is covered whatever the lists
// say (`inBinFolder` set); otherwise a name is covered when it matches the
// inclusion list and not the exclusion list (none: nothing is excluded).
bool IsCoveredName(const PatternList& inclusion, const PatternList* exclusion, const FileNameInformation& name,
                   bool& inBinFolder);

}  // namespace zov
