// Names that hold the wildcard characters themselves, against the filter
// host's pattern lists and the engine's excluded types alike: both must read
// a pattern's "*" and "?" as wildcards whatever the name holds, and the name's
// own "*", "?", "<", ">" and '"' as plain characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/PatternList.h"
#include "support/ProcessIntermediateFiles.h"

namespace zov {
namespace {

using platform::filter::MakeFileNameInformation;

// The name's first folder stands for its covered root: "/srv" + "/data/a".
platform::filter::FileNameInformation OnFirstFolder(const std::string& name) {
  const size_t rootEnd = name.find('/', 1);
  return MakeFileNameInformation(name.substr(0, rootEnd), name.substr(rootEnd));
}

TEST(WildcardNames, NamesHoldingWildcardCharactersMatchAlikeInHostAndEngine) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  const Case cases[] = {
      {"/srv/data/*", "/srv/data/*draft.txt", true},
      {"/srv/data/*", "/srv/data/*", true},
      {"/srv/data/*", "/srv/data/**", true},
      {"/srv/data/*.txt", "/srv/data/*.txt", true},
      {"/srv/data/*.txt", "/srv/data/a*b.txt", true},
      {"/srv/data/*.txt", "/srv/data/*.doc", false},
      {"*/.cache/*", "/home/u/.cache/*thumb", true},
      {"*/.cache/*", "/home/u/.cache/*", true},
      {"*/.cache/*", "/home/u/.cach*/x", false},
      {"/srv/*d", "/srv/*a*d", true},
      {"/srv/a*", "/srv/a*", true},
      {"/srv/a*b", "/srv/a*", false},
      {"/srv/?", "/srv/*", true},
      {"/srv/?", "/srv/?", true},
      {"/srv/?x", "/srv/?", false},
      {"/srv/*?", "/srv/?", true},
      {"/srv/?*", "/srv/**", true},
      {"/srv/a?c", "/srv/a*c", true},
      {"/srv/a?c", "/srv/a*bc", false},
      {"/srv/<*", "/srv/<>\"", true},
      {"/srv/*>", "/srv/a>", true},
      {"/srv/*>", "/srv/a<", false},
      {"/srv/\"*\"", "/srv/\"*\"", true},
      {"/srv/\"*\"", "/srv/\"a*b\"", true},
      {"/srv/\"*\"", "/srv/\"ab", false},
      {"/srv/x*", "/srv/X*Y*Z", true},
  };
  for (const Case& c : cases) {
    PatternList host;
    ASSERT_EQ(host.SetPatternList(platform::EscapeSeparators(c.pattern, ";") + ";"), 0u) << c.pattern;
    EXPECT_EQ(host.MatchPatternList(OnFirstFolder(c.name)), c.matches) << "host: " << c.pattern << " vs " << c.name;
    EXPECT_EQ(MatchesExcludedType(c.name, {c.pattern}), c.matches) << "engine: " << c.pattern << " vs " << c.name;
  }
  // The coverage test of a delete: a file whose name begins with "*" is covered.
  PatternList inclusion, exclusion;
  ASSERT_EQ(inclusion.SetPatternList("/srv/data/*;"), 0u);
  ASSERT_EQ(exclusion.SetPatternList("*/.cache/*;"), 0u);
  bool inBin = false;
  EXPECT_TRUE(IsCoveredName(inclusion, &exclusion, MakeFileNameInformation("/srv/data", "/*draft.txt"), inBin));
  EXPECT_FALSE(IsCoveredName(inclusion, &exclusion, MakeFileNameInformation("/srv/data", "/.cache/*thumb"), inBin));
}

}  // namespace
}  // namespace zov
