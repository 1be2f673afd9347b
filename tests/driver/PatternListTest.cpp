/*
 * Tests the driver's name matching in layers: IsNameInExpression on upper-cased code points,
 * SplitPatternText on escaped pattern text, PatternList matching a name built from a root and a
 * path inside it, and IsCoveredName, which combines an inclusion list, an optional exclusion list
 * and the recycle-bin names. Each test is table-driven, and the failure message shows the inputs
 * of the case. The last test replaces a list while other threads read it.
 */
#include "driver/PatternList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zov {
namespace {

using platform::filter::MakeFileNameInformation;

// The matcher is given pattern and name already passed through UpperCaseCodePoints, so cases such
// as "*.txt" against "b.TXT" depend on that folding of both sides.
TEST(PatternMatch, WildcardsAndCaseFollowTheNameRules) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  // The \xff and \xfe cases check that bytes outside valid UTF-8 survive the folding and compare
  // byte for byte, so "\xfe*" fails against "\xff.txt".
  const Case cases[] = {
      {"/srv/*", "/srv/a/b/c.txt", true},           // "*" crosses "/"
      {"/srv/*.txt", "/srv/a/b.TXT", true},
      {"/srv/?.txt", "/srv/a.txt", true},
      {"/srv/?.txt", "/srv/ab.txt", false},
      {"/srv/?.txt", "/srv/é.txt", true},            // "?" is one character, not one byte
      {"/SRV/ÉTÉ/*", "/srv/été/x", true},            // non-ASCII case folding
      {"/srv/<a>\"*", "/srv/<a>\"b", true},          // DOS wildcards are plain characters here
      {"/srv/<a>", "/srv/xa>", false},
      {"/srv/a.txt", "/srv/a.txt", true},
      {"/srv/a.txt", "/srv/a.txt2", false},
      {"", "", true},
      {"", "/srv", false},
      {"*", "", true},
      {"/srv/*", std::string("/srv/\xff.txt"), true},
      {std::string("/srv/\xff*"), std::string("/srv/\xff.txt"), true},  // an odd byte matches itself
      {std::string("/srv/\xfe*"), std::string("/srv/\xff.txt"), false},
      {"*/$ZOV.RECYCLE.*", "/srv/$zov.recycle.temp", true},
      {"*a*b*c", "/xaxxbyyc", true},
      {"*a*b*c", "/xaxxbyyd", false},
      {"/srv/@[", "/srv/`{", false},                 // only letters fold, not their neighbours
      {"/srv/AZ", "/srv/az", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNameInExpression(UpperCaseCodePoints(c.pattern), UpperCaseCodePoints(c.name)), c.matches)
        << c.pattern << " vs " << c.name;
  }
}

TEST(PatternList, TextsSplitAtUnescapedSemicolonsAndStopAtAnEmptyPattern) {
  struct Case {
    std::string text;
    std::vector<std::string> patterns;
  };
  // An empty pattern ends the list: in "A;;B;" the empty text between the two separators stops the
  // split, so B is never read, and ";A;" yields nothing at all.
  const Case cases[] = {
      {"A;B;", {"A", "B"}},
      {"A", {"A"}},
      {"", {}},
      {"A;;B;", {"A"}},
      {";A;", {}},
      {"/srv/x\\;y/*;B;", {"/srv/x;y/*", "B"}},  // an escaped ";" stays inside its pattern
      {"/srv/a\\\\;B;", {"/srv/a\\", "B"}},     // an escaped "\" before the separator
  };
  for (const Case& c : cases) EXPECT_EQ(SplitPatternText(c.text), c.patterns) << c.text;

  PatternList list;
  // Every SetPatternList call in these tests is expected to return 0.
  ASSERT_EQ(list.SetPatternList("/srv/x\\;y/*;"), 0u);
  EXPECT_TRUE(list.MatchPatternList(MakeFileNameInformation("/srv", "/x;y/f")));
  EXPECT_FALSE(list.MatchPatternList(MakeFileNameInformation("/srv", "/x")));
  // Empty text replaces the list with no patterns, so the name that matched just before now
  // matches nothing.
  ASSERT_EQ(list.SetPatternList(""), 0u);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(list.MatchPatternList(MakeFileNameInformation("/srv", "/x;y/f")));
}

TEST(PatternList, CoverageHonoursExclusionAndAlwaysGuardsBins) {
  PatternList inclusion, exclusion;
  ASSERT_EQ(inclusion.SetPatternList("/srv/docs/*;"), 0u);
  ASSERT_EQ(exclusion.SetPatternList("/srv/docs/tmp/*;"), 0u);
  struct Case {
    std::string root;
    std::string inside;
    const PatternList* exclusion;
    bool covered;
    bool inBin;
  };
  // Root "/srv" matches no inclusion pattern, yet any name component starting "$ZOV.Recycle." is
  // covered and flagged inBin. A null exclusion list applies no exclusion, so "/tmp/a.txt" becomes
  // covered.
  const Case cases[] = {
      {"/srv/docs", "/a.txt", &exclusion, true, false},
      {"/srv/docs", "/tmp/a.txt", &exclusion, false, false},
      {"/srv/docs", "/tmp/a.txt", nullptr, true, false},
      {"/srv/other", "/a.txt", &exclusion, false, false},
      {"/srv", "/$ZOV.Recycle.Temp", &exclusion, true, true},
      {"/srv", "/$ZOV.Recycle.Bin/x/y.txt", &exclusion, true, true},
      {"/srv/docs", "/deep/$zov.recycle.notes", &exclusion, true, true},
      {"/srv/docs", "/$ZOV.Recycle", &exclusion, true, false},  // no "." after the prefix word
  };
  for (const Case& c : cases) {
    bool inBin = false;
    EXPECT_EQ(IsCoveredName(inclusion, c.exclusion, MakeFileNameInformation(c.root, c.inside), inBin), c.covered)
        << c.root << c.inside;
    EXPECT_EQ(inBin, c.inBin) << c.root << c.inside;
  }
  PatternList empty;
  bool inBin = false;
  // An inclusion list with no patterns covers nothing, even with no exclusion list.
  EXPECT_FALSE(IsCoveredName(empty, nullptr, MakeFileNameInformation("/srv/docs", "/a.txt"), inBin));
}

// Roots are paths and differ by case; only the part of a pattern inside its
// root matches without regard to case.
TEST(PatternList, TheRootIsComparedExactlyAndTheRestIgnoringCase) {
  struct Case {
    std::string pattern;
    std::string root;
    std::string inside;
    bool matches;
  };
  const Case cases[] = {
      {"/X/Docs/*", "/X/Docs", "/a.doc", true},
      {"/X/Docs/*", "/X/docs", "/a.doc", false},        // another root that differs only in case
      {"/X/docs/*", "/X/Docs", "/a.doc", false},
      {"/X/DOCS/*", "/X/docs", "/a.doc", false},
      {"/X/Docs/*.DOC", "/X/Docs", "/sub/a.doc", true},  // inside the root, case is ignored
      {"/X/Docs/Private/*", "/X/Docs", "/private/a", true},
      {"/X/Docs/Private/*", "/X/docs", "/private/a", false},
      {"/X/Docs/*", "/X/Doc", "/s/a", false},           // the root ends at a "/" of the pattern
      {"/X/Doc*", "/X/Doc", "/a", false},
      {"/X/Docs/*", "/X/Docs", "/", true},              // the root itself
      {"/X/*", "/X/Docs", "/a", false},                 // a pattern of another root
      {"/É/Été/*", "/É/Été", "/a", true},
      {"/É/Été/*", "/É/été", "/a", false},
      {"/É/Été/ÉTÉ/*", "/É/Été", "/été/a", true},
      {std::string("/X/\xff/*"), std::string("/X/\xff"), "/a", true},
      {"*/.cache/*", "/X/Docs", "/.CACHE/a", true},     // a wildcard first: the full name, ignoring case
      {"*/.cache/*", "/X/.Cache", "/a", true},
      {"*.TMP", "/X/docs", "/a.tmp", true},
      {"?X/docs/*", "/X/Docs", "/a", true},
  };
  for (const Case& c : cases) {
    PatternList list;
    // EscapeSeparators escapes any ";" inside the pattern, so each case text holds exactly one
    // pattern, which the trailing ";" ends.
    ASSERT_EQ(list.SetPatternList(platform::EscapeSeparators(c.pattern, ";") + ";"), 0u) << c.pattern;
    EXPECT_EQ(list.MatchPatternList(MakeFileNameInformation(c.root, c.inside)), c.matches)
        << c.pattern << " vs " << c.root << " + " << c.inside;
  }
  // Two roots that differ only in case, each with its own exclusion.
  PatternList inclusion, exclusion;
  // Each root that differs only in case has its own exclusion: "private" is excluded only under
  // "/X/Docs" and "scratch" only under "/X/docs", as the four checks below trace.
  ASSERT_EQ(inclusion.SetPatternList("/X/Docs/*;/X/docs/*;"), 0u);
  ASSERT_EQ(exclusion.SetPatternList("/X/Docs/private/*;/X/docs/scratch/*;"), 0u);
  bool inBin = false;
  EXPECT_FALSE(IsCoveredName(inclusion, &exclusion, MakeFileNameInformation("/X/Docs", "/private/a"), inBin));
  EXPECT_TRUE(IsCoveredName(inclusion, &exclusion, MakeFileNameInformation("/X/docs", "/private/a"), inBin));
  EXPECT_FALSE(IsCoveredName(inclusion, &exclusion, MakeFileNameInformation("/X/docs", "/Scratch/a"), inBin));
  EXPECT_TRUE(IsCoveredName(inclusion, &exclusion, MakeFileNameInformation("/X/Docs", "/scratch/a"), inBin));
}

TEST(PatternList, MatchersSeeTheOldOrTheNewListNeverAMixture) {
  // Both lists end with "/common/*": a list seen half-built would miss it.
  PatternList list;
  const std::string oldText = "/a/*;/b/*;/common/*;", newText = "/c/*;/d/*;/e/*;/f/*;/common/*;";
  ASSERT_EQ(list.SetPatternList(oldText), 0u);
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0}, oddCounts{0};
  std::vector<std::thread> matchers;
  // Four readers run until stop is set. oldText holds 3 patterns and newText 5, so any other
  // Count, or a miss on "/common/x", means a reader saw a partly built list.
  for (int t = 0; t < 4; ++t) {
    matchers.emplace_back([&] {
      while (!stop) {
        if (!list.MatchPatternList(MakeFileNameInformation("/common", "/x"))) ++misses;
        size_t count = list.Count();
        if (count != 3 && count != 5) ++oddCounts;
      }
    });
  }
  // Even i sets newText and odd i sets oldText, so the 2000 swaps end on oldText when i is 1999.
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(list.SetPatternList(i % 2 ? oldText : newText), 0u);
  stop = true;
  for (auto& thread : matchers) thread.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(oddCounts.load(), 0);
}

}  // namespace
}  // namespace zov
