// Criteria texts: parsing, writing and the condition fragment's form. What
// the fragments select in a real catalogue is tested in tests/catalogue.
#include "BinStore/SearchCondition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>

#include "Common/DateText.h"

namespace zov {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

// Converts a date text to the criteria's signed time value. The tables below compare these values
// directly with the parsed bounds.
int64_t At(const char* dateText) { return static_cast<int64_t>(ParseFileTimeText(dateText)); }

// One row per criteria text, giving the value of every field after Parse on a fresh object. The
// "empty" row shows the defaults a fresh object has: zero bounds, Recurse true, RecordLimit -1 and
// no unique name.
struct ParseCase {
  const char* name;
  const char* text;
  std::vector<std::string> fileNames;
  std::vector<std::string> processNames;
  std::vector<std::string> userNames;
  int64_t sizeMin, sizeMax;
  int64_t timeFrom, timeTo;
  int32_t daysMin, daysMax;
  bool recurse;
  int64_t recordLimit;
  std::string uniqueName;
};

TEST(SearchCriteriaParse, Table) {
  const int64_t t1 = At("2015-03-07 18:04:59.020");
  const int64_t t2 = At("2016-01-01 00:00:00.000");
  // Worked rows. In "no trimming", " 5" has no leading digit and reads as 0, while "6 " reads as
  // 6. ": 3" reads as 0, and " FileName" with its leading space is an unknown key, so no name is
  // added. In "FileSize leading digits", "12abc" reads as 12 and "+7" as 7. A date text of 22 or
  // 24 characters sets no bound.
  const ParseCase cases[] = {
      {"empty", "", {}, {}, {}, 0, 0, 0, 0, 0, 0, true, -1, ""},
      {"keys ignore case", "filename:*.TXT|recurse:false|", {"*.TXT"}, {}, {}, 0, 0, 0, 0, 0, 0,
       false, -1, ""},
      {"empty patterns dropped", "FileName:a;;b;", {"a", "b"}, {}, {}, 0, 0, 0, 0, 0, 0, true, -1,
       ""},
      {"pattern pairs add up", "FileName:x;y;|FileName:z;|ProcessName:rm|UserName:bob;ann;",
       {"x", "y", "z"}, {"rm"}, {"bob", "ann"}, 0, 0, 0, 0, 0, 0, true, -1, ""},
      {"unescaped ; splits a name", "FileName:a;b.txt;", {"a", "b.txt"}, {}, {}, 0, 0, 0, 0, 0, 0,
       true, -1, ""},
      {"escaped separators decode", "FileName:a\\|b;c\\;d;e\\\\f;|Recurse:FALSE|",
       {"a|b", "c;d", "e\\f"}, {}, {}, 0, 0, 0, 0, 0, 0, false, -1, ""},
      {"Recurse other than TRUE", "Recurse:yes|", {}, {}, {}, 0, 0, 0, 0, 0, 0, false, -1, ""},
      {"Recurse TRUE any case", "Recurse:FALSE|RECURSE:tRuE|", {}, {}, {}, 0, 0, 0, 0, 0, 0, true,
       -1, ""},
      {"FileSize one part ignored", "FileSize:100|", {}, {}, {}, 0, 0, 0, 0, 0, 0, true, -1, ""},
      {"FileSize saturates", "FileSize:99999999999999999999;-99999999999999999999|", {}, {}, {},
       kInt64Max, kInt64Min, 0, 0, 0, 0, true, -1, ""},
      {"FileSize leading digits", "FileSize:12abc;+7|", {}, {}, {}, 12, 7, 0, 0, 0, 0, true, -1,
       ""},
      {"no trimming", "FileSize: 5;6 |RecordLimit: 3| FileName:a|", {}, {}, {}, 0, 6, 0, 0, 0, 0,
       true, 0, ""},
      {"DaysOld", "DaysOld:7;0|", {}, {}, {}, 0, 0, 0, 0, 7, 0, true, -1, ""},
      {"DaysOld saturates", "DaysOld:99999999999;-99999999999|", {}, {}, {}, 0, 0, 0, 0, kInt32Max,
       kInt32Min, true, -1, ""},
      {"DeleteTime both", "DeleteTime:2015-03-07 18:04:59.020;2016-01-01 00:00:00.000|", {}, {},
       {}, 0, 0, t1, t2, 0, 0, true, -1, ""},
      {"DeleteTime 22 and 24 characters leave bounds",
       "DeleteTime:2015-03-07 18:04:59.02;2016-01-01 00:00:00.0000|", {}, {}, {}, 0, 0, 0, 0, 0, 0,
       true, -1, ""},
      {"DeleteTime one part ignored", "DeleteTime:2015-03-07 18:04:59.020|", {}, {}, {}, 0, 0, 0, 0,
       0, 0, true, -1, ""},
      {"later scalar overwrites", "RecordLimit:5|RecordLimit:7|FileSize:1;2|FileSize:3;4|", {}, {},
       {}, 3, 4, 0, 0, 0, 0, true, 7, ""},
      {"part without colon and unknown key", "FileName|Colour:red|:x|", {}, {}, {}, 0, 0, 0, 0, 0, 0,
       true, -1, ""},
      {"unique name", "UniqueName:{1a2b}", {}, {}, {}, 0, 0, 0, 0, 0, 0, true, -1, "{1a2b}"},
  };
  // SCOPED_TRACE puts the row's name on every failure inside the loop, since the rows share one
  // set of checks.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    CSearchCriteria criteria;
    criteria.Parse(c.text);
    EXPECT_EQ(criteria.FileNames, c.fileNames);
    EXPECT_EQ(criteria.ProcessNames, c.processNames);
    EXPECT_EQ(criteria.UserNames, c.userNames);
    EXPECT_EQ(criteria.FileSizeMin, c.sizeMin);
    EXPECT_EQ(criteria.FileSizeMax, c.sizeMax);
    EXPECT_EQ(criteria.DeleteTimeFrom, c.timeFrom);
    EXPECT_EQ(criteria.DeleteTimeTo, c.timeTo);
    EXPECT_EQ(criteria.DaysOldMin, c.daysMin);
    EXPECT_EQ(criteria.DaysOldMax, c.daysMax);
    EXPECT_EQ(criteria.Recurse, c.recurse);
    EXPECT_EQ(criteria.RecordLimit, c.recordLimit);
    EXPECT_EQ(criteria.UniqueName, c.uniqueName);
  }
}

// A missing text resets every criterion to its default but keeps UniqueName. The condition
// therefore still holds a UniqueName clause, while a fresh object's condition is empty.
TEST(SearchCriteriaParse, NullTextResetsButKeepsUniqueName) {
  CSearchCriteria criteria;
  criteria.Parse("UniqueName:{1a}|FileName:x|Recurse:FALSE|");
  criteria.Parse(std::nullopt);
  EXPECT_TRUE(criteria.FileNames.empty());
  EXPECT_TRUE(criteria.Recurse);
  EXPECT_EQ(criteria.UniqueName, "{1a}");
  EXPECT_TRUE(BuildWhere(criteria).text.find("UniqueName") != std::string::npos);

  CSearchCriteria fresh;
  fresh.Parse(std::nullopt);
  EXPECT_EQ(BuildWhere(fresh).text, "");
}

// '*' becomes '%' and '?' and '_' stay as they are. With wrap, '%' is added at each end that lacks
// one, so "%rm" gives "%rm%", "%" stays "%", and "" gives "%".
TEST(MakeLikePattern, Table) {
  struct Case {
    const char* pattern;
    bool wrap;
    const char* like;
  } cases[] = {
      {"*.doc", false, "%.doc"},  {"report.doc", false, "report.doc"},
      {"it's", true, "%it's%"},   {"", true, "%"},
      {"%", true, "%"},           {"%rm", true, "%rm%"},
      {"a_b?*", false, "a_b?%"},  {"*bin*", true, "%bin%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeLikePattern(c.pattern, c.wrap), c.like) << c.pattern;
  }
}

// Accepted: braces around 1 to 16 hex digits of either case, with nothing before or after.
// Seventeen digits, a space, a non-hex letter or any trailing text is refused.
TEST(IsUniqueNameForm, Table) {
  EXPECT_TRUE(IsUniqueNameForm("{1}"));
  EXPECT_TRUE(IsUniqueNameForm("{0123456789abcdef}"));
  EXPECT_TRUE(IsUniqueNameForm("{ABCDEF01}"));
  for (const char* bad : {"", "{}", "1a", "{1a", "1a}", "{0123456789abcdef0}", "{1g}",
                          "{1a}'--", "x' OR '1'='1", "{1a}|Recurse:TRUE", "{ 1a}"}) {
    EXPECT_FALSE(IsUniqueNameForm(bad)) << bad;
  }
}

// One check of the fragment's exact form: placeholders numbered in order,
// each pattern list one value, the user group's list used four times.
TEST(SearchCriteriaBuildWhere, FragmentForm) {
  // The DeleteTime upper bound of 1601-01-01 00:00:00.000 adds no clause, which is why only one
  // DeleteTime placeholder appears below.
  CSearchCriteria criteria;
  criteria.Parse(
      "FileName:*.TXT;a;|FileSize:10;20|ProcessName:rm;|UserName:bob;ann;|"
      "DeleteTime:2015-03-07 18:04:59.020;1601-01-01 00:00:00.000|UniqueName:{1a}");
  // The second argument is the present time, unused here. The third is the number of the first
  // placeholder, so numbering starts at ?3 and firstIndex reports it back.
  const SqlCondition where = BuildWhere(criteria, 0, 3);
  EXPECT_EQ(where.text,
            " AND like_any(FileName, ?3)"
            " AND DeleteTime >= ?4"
            " AND FileSize >= ?5 AND FileSize <= ?6"
            " AND like_any(ProcessName, ?7)"
            " AND (like_any(UserDisplay, ?8) OR like_any(UserName, ?8) OR like_any(UserDomain, ?8)"
            " OR like_any(UserSID, ?8))"
            " AND UniqueName = ?9 ");
  using namespace std::string_literals;
  // Each pattern list is one text with a NUL after every pattern. File names are not wrapped
  // ("*.TXT" gives "%.TXT"), while process and user names are wrapped in '%'. The one user list
  // fills ?8 in all four user columns. The time is bound as text.
  const std::vector<SqlValue> expected = {
      "%.TXT\0a\0"s, "2015-03-07 18:04:59.020"s, int64_t{10}, int64_t{20}, "%rm%\0"s,
      "%bob%\0%ann%\0"s, "{1a}"s};
  EXPECT_EQ(where.values, expected);
  EXPECT_EQ(where.firstIndex, 3);
  // A list of thousands of patterns is still one value in the same text.
  for (int i = 0; i < 5000; ++i) criteria.AddFileNames("f" + std::to_string(i));
  // Five thousand more names change only the bound value and not the text, because the whole list
  // is a single placeholder.
  EXPECT_EQ(BuildWhere(criteria, 0, 3).text, where.text);
}

// Pattern lists travel as one text; a pattern ends at a NUL, as LIKE reads it.
TEST(SearchCriteriaBuildWhere, PatternListsSplitBackAsJoined) {
  using namespace std::string_literals;
  // "x\0y" comes back as "x" because a pattern ends at its first NUL. The empty pattern and the
  // high bytes come back as they were.
  const std::vector<std::string> patterns = {"%a%", "", "b_%", "x\0y"s, "\xff\xfe%"};
  EXPECT_EQ(SplitLikePatterns(JoinLikePatterns(patterns)),
            (std::vector<std::string>{"%a%", "", "b_%", "x", "\xff\xfe%"}));
  EXPECT_TRUE(SplitLikePatterns("").empty());
}

// DaysOldMin d gives DeleteTime <= now - d days, and DaysOldMax d gives DeleteTime >= now - d
// days. Zero adds no clause, and the >= clause comes first. Worked row: min -1 gives <= 2024-03-10
// plus one day, that is 2024-03-11 12:00. Extreme day counts clamp to 1601-01-01 and 9999-12-31
// instead of overflowing.
TEST(SearchCriteriaBuildWhere, DayBoundsAreComputedFromNowAndClamped) {
  const int64_t now = At("2024-03-10 12:00:00.000");
  struct Case {
    int32_t daysMin, daysMax;
    std::string text;
    std::vector<SqlValue> values;
  } cases[] = {
      {7, 0, " AND DeleteTime <= ?2", {std::string("2024-03-03 12:00:00.000")}},
      {0, 30, " AND DeleteTime >= ?2", {std::string("2024-02-09 12:00:00.000")}},
      {kInt32Max, kInt32Min, " AND DeleteTime >= ?2 AND DeleteTime <= ?3",
       {std::string("9999-12-31 23:59:59.999"), std::string("1601-01-01 00:00:00.000")}},
      {-1, 0, " AND DeleteTime <= ?2", {std::string("2024-03-11 12:00:00.000")}},
  };
  for (const auto& c : cases) {
    CSearchCriteria criteria;
    criteria.DaysOldMin = c.daysMin;
    criteria.DaysOldMax = c.daysMax;
    const SqlCondition where = BuildWhere(criteria, now, 2);
    EXPECT_EQ(where.text, c.text) << c.daysMin << ";" << c.daysMax;
    EXPECT_EQ(where.values, c.values) << c.daysMin << ";" << c.daysMax;
  }
}

// A unique name that is not in the brace form becomes a constant false clause with nothing bound,
// so its text never reaches the query.
TEST(SearchCriteriaBuildWhere, MalformedUniqueNameMatchesNothingAndBindsNothing) {
  for (const char* hostile : {"x' OR '1'='1", "{1a}'--", "{1a}' UNION SELECT 1 --"}) {
    CSearchCriteria criteria;
    criteria.UniqueName = hostile;
    const SqlCondition where = BuildWhere(criteria, 0, 2);
    EXPECT_EQ(where.text, " AND 0 ") << hostile;
    EXPECT_TRUE(where.values.empty());
  }
}

// Pairs are written in a fixed order whatever order they were parsed in. Separators stay escaped,
// Recurse is written in upper case, and UniqueName is never written. An all-default object writes
// nothing.
TEST(SearchCriteriaFormat, WritesPairsInOrder) {
  CSearchCriteria criteria;
  criteria.Parse(
      "RecordLimit:0|Recurse:false|DaysOld:3;9|UserName:u;|ProcessName:p;|FileSize:0;5|"
      "DeleteTime:1601-01-01 00:00:00.000;2016-01-01 00:00:00.000|FileName:a\\|b;c\\;d;|"
      "UniqueName:{1a}");
  EXPECT_EQ(criteria.Format(false),
            "FileName:a\\|b;c\\;d;|DeleteTime:1601-01-01 00:00:00.000;2016-01-01 00:00:00.000|"
            "FileSize:0;5|ProcessName:p;|UserName:u;|DaysOld:3;9|Recurse:FALSE|RecordLimit:0|");
  EXPECT_EQ(CSearchCriteria().Format(false), "");
}

// Format then Parse gives back every criterion but the unique name, also for
// patterns holding the separators, the escape character, quotes and LIKE
// wildcards.
TEST(SearchCriteriaFormat, RoundTripsRandomCriteria) {
  // A fixed seed makes every run draw the same 300 cases, so a failure can be repeated.
  std::mt19937_64 random(20240310);
  const std::vector<std::string> pieces = {"a", "B", "|", ";", "\\", "'", "%", "_", "*", ":",
                                           "\xc3\xa9", "\n", " ", "?", "\\|", "\\;"};
  const auto randomPatterns = [&] {
    // Each list gets 0 to 3 patterns of 1 to 6 pieces. No pattern is empty, since Parse drops
    // empty patterns and the round trip would then differ.
    std::vector<std::string> patterns(random() % 4);
    for (std::string& pattern : patterns) {
      const size_t length = 1 + random() % 6;
      for (size_t i = 0; i < length; ++i) pattern += pieces[random() % pieces.size()];
    }
    return patterns;
  };
  const int64_t latest = At("9999-12-31 23:59:59.999");
  for (int round = 0; round < 300; ++round) {
    CSearchCriteria original;
    original.FileNames = randomPatterns();
    original.ProcessNames = randomPatterns();
    original.UserNames = randomPatterns();
    if (random() % 2) {
      // Times are rounded down to a multiple of 10000 so that the value survives the millisecond
      // text form exactly.
      original.DeleteTimeFrom = static_cast<int64_t>(random() % latest) / 10000 * 10000;
      original.DeleteTimeTo = static_cast<int64_t>(random() % latest) / 10000 * 10000;
    }
    if (random() % 2) {
      original.FileSizeMin = static_cast<int64_t>(random());
      original.FileSizeMax = static_cast<int64_t>(random() % 1000);
    }
    if (random() % 2) {
      original.DaysOldMin = static_cast<int32_t>(random());
      original.DaysOldMax = static_cast<int32_t>(random() % 100);
    }
    original.Recurse = random() % 2;
    // The record limit is drawn from -1, 0 and 1, covering the default, zero and a positive limit.
    original.RecordLimit = static_cast<int64_t>(random() % 3) - 1;
    // A valid unique name is set so the check below shows that Format leaves it out, not merely
    // that it was empty.
    original.UniqueName = "{1a}";

    CSearchCriteria back;
    back.Parse(original.Format(false));
    SCOPED_TRACE(original.Format(false));
    EXPECT_EQ(back.FileNames, original.FileNames);
    EXPECT_EQ(back.ProcessNames, original.ProcessNames);
    EXPECT_EQ(back.UserNames, original.UserNames);
    EXPECT_EQ(back.DeleteTimeFrom, original.DeleteTimeFrom);
    EXPECT_EQ(back.DeleteTimeTo, original.DeleteTimeTo);
    EXPECT_EQ(back.FileSizeMin, original.FileSizeMin);
    EXPECT_EQ(back.FileSizeMax, original.FileSizeMax);
    EXPECT_EQ(back.DaysOldMin, original.DaysOldMin);
    EXPECT_EQ(back.DaysOldMax, original.DaysOldMax);
    EXPECT_EQ(back.Recurse, original.Recurse);
    EXPECT_EQ(back.RecordLimit, original.RecordLimit);
    EXPECT_EQ(back.UniqueName, "");
  }
}

// Sets TZ for one test and restores it.
class ScopedTimeZone {
 public:
  // tzset makes the C library reread TZ, so later local-time conversions use the zone set here.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // This stays empty when TZ was unset, so the destructor unsets TZ instead of setting it to an
  // empty text.
  std::optional<std::string> saved_;
};

// Local times convert with the offset in force at that date, whatever the
// offset is today; a start in a repeated hour takes the earlier reading, one
// in a skipped hour the moment the clocks jumped.
TEST(SearchCriteriaFormat, LocalTimesUseTheRulesAtTheirDate) {
  // The expected offsets depend on this zone's rules, so the test skips rather than fails when the
  // zone data is absent.
  if (std::system("test -f /usr/share/zoneinfo/Europe/Berlin") != 0) {
    GTEST_SKIP() << "time-zone data (tzdata) for Europe/Berlin is missing";
  }
  ScopedTimeZone zone("Europe/Berlin");
  struct Case {
    const char* local;
    const char* utc;
  } cases[] = {
      {"2024-01-15 12:00:00.250", "2024-01-15 11:00:00.250"},  // CET, +1
      {"2024-07-15 12:00:00.000", "2024-07-15 10:00:00.000"},  // CEST, +2
      {"2024-10-27 02:30:00.000", "2024-10-27 00:30:00.000"},  // twice: the CEST reading
      {"2024-03-31 02:30:00.000", "2024-03-31 01:00:00.000"},  // skipped: when the clocks jumped
  };
  for (const Case& c : cases) {
    CSearchCriteria criteria;
    criteria.DeleteTimeFrom = At(c.local);
    // A zero upper bound is written unchanged as 1601-01-01 00:00:00.000. Only the lower bound is
    // converted to UTC by Format(true).
    criteria.DeleteTimeTo = 0;
    EXPECT_EQ(criteria.Format(true),
              std::string("DeleteTime:") + c.utc + ";1601-01-01 00:00:00.000|")
        << c.local;
  }
}

// A getter returns false and leaves its output untouched when its list is empty. AddFileNames
// splits an escaped text at unescaped ';', and the getter writes the list back escaped, with ';'
// after each pattern.
TEST(SearchCriteriaFormat, PatternTextsForTheSearchPage) {
  CSearchCriteria criteria;
  std::string text = "unchanged";
  EXPECT_FALSE(criteria.GetFileNamesText(text));
  EXPECT_EQ(text, "unchanged");

  criteria.AddFileNames("a;b\\;c;");
  criteria.AddUserNames("bob");
  ASSERT_TRUE(criteria.GetFileNamesText(text));
  EXPECT_EQ(text, "a;b\\;c;");
  EXPECT_EQ(criteria.FileNames, (std::vector<std::string>{"a", "b;c"}));
  ASSERT_TRUE(criteria.GetUserNamesText(text));
  EXPECT_EQ(text, "bob;");
  EXPECT_FALSE(criteria.GetProcessNamesText(text));
  EXPECT_EQ(text, "bob;");
}

}  // namespace
}  // namespace zov
