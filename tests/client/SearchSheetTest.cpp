// The search sheet: criteria texts into the page's fields and back (dates on
// both sides of a daylight-saving change, in local time for saved searches
// and in UTC for a search node's text), the coupling of the fields, Search
// without criteria, and saving and deleting saved searches.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "ScriptedPrompts.h"
#include "client/IniFile.h"
#include "client/QtText.h"
#include "client/SavedSearches.h"
#include "client/SearchSheet.h"
#include "client/calls/ClientCalls.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::client {
namespace {

// Runs a scope in another time zone.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadOld_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

std::string Text(const SearchForm& form, bool localToUtc = false) {
  return CriteriaFromForm(form).Format(localToUtc);
}

SearchForm DatesForm(QDate from, QDate to) {
  SearchForm form;
  form.dateFilter = true;
  form.daysMode = false;
  form.deleteFrom = from;
  form.deleteTo = to;
  return form;
}

TEST(SearchFormTest, ATextSetsTheFieldsAsTheUserWouldSeeThem) {
  SearchForm current;  // a page the user has filled before
  current.fileNames = "*.old;";
  current.dateFilter = true;
  current.daysOldMin = 5;
  current.deleteFrom = QDate(2020, 1, 1);
  current.deleteTo = QDate(2020, 1, 2);
  current.minSizeOn = true;
  current.minSizeKiB = 9;
  current.userNames = "bob;";

  SearchForm cleared = current;
  cleared.fileNames.clear();
  cleared.dateFilter = false;
  cleared.daysOldMin = 0;
  cleared.minSizeOn = false;
  cleared.minSizeKiB = 0;
  cleared.userNames.clear();

  struct Case {
    const char* what;
    const char* text;
    std::function<void(SearchForm&)> expect;  // applied to `cleared`
  };
  const Case cases[] = {
      {"the empty text (the placeholder) clears all but the pickers", "", [](SearchForm&) {}},
      {"a minimum below 1024 bytes shows 0 and an unchecked box", "FileSize:500;0|",
       [](SearchForm&) {}},
      {"sizes in whole kilobytes, rounded down", "FileSize:1048576;2900|",
       [](SearchForm& f) {
         f.minSizeOn = f.maxSizeOn = true;
         f.minSizeKiB = 1024;
         f.maxSizeKiB = 2;
       }},
      {"only an end date: that picker set, the other kept, dates mode",
       "DeleteTime:1601-01-01 00:00:00.000;2024-03-10 23:59:59.999|",
       [](SearchForm& f) {
         f.dateFilter = true;
         f.daysMode = false;
         f.deleteTo = QDate(2024, 3, 10);
       }},
      {"days and dates: dates mode with both day fields filled",
       "DaysOld:3;10|DeleteTime:2024-03-01 00:00:00.000;2024-03-10 23:59:59.999|",
       [](SearchForm& f) {
         f.dateFilter = true;
         f.daysMode = false;
         f.daysOldMin = 3;
         f.daysOldMax = 10;
         f.deleteFrom = QDate(2024, 3, 1);
         f.deleteTo = QDate(2024, 3, 10);
       }},
      {"days only: days mode", "DaysOld:0;7|",
       [](SearchForm& f) {
         f.dateFilter = true;
         f.daysOldMax = 7;
       }},
      {"patterns, an escaped ';' kept escaped",
       "FileName:*.odt;a\\;b;|UserName:alice;|ProcessName:/usr/bin/cp;|",
       [](SearchForm& f) {
         f.fileNames = "*.odt;a\\;b;";
         f.userNames = "alice;";
         f.processNames = "/usr/bin/cp;";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SearchForm expected = cleared;
    c.expect(expected);
    EXPECT_EQ(FormFromQuery(c.text, DeleteTimes::kLocal, current), expected);
  }
}

TEST(SearchFormTest, TheFieldsMakeExactlyTheCriteriaTheyShow) {
  struct Case {
    const char* what;
    std::function<void(SearchForm&)> fill;
    std::string text;
  };
  const Case cases[] = {
      {"nothing", [](SearchForm&) {}, ""},
      {"days mode with both counts 0 adds no date",
       [](SearchForm& f) { f.dateFilter = true; }, ""},
      {"days set but the filter off adds no date",
       [](SearchForm& f) { f.daysOldMax = 3; }, ""},
      {"sizes of 1000 kilobytes and more are exact",
       [](SearchForm& f) {
         f.minSizeOn = f.maxSizeOn = true;
         f.minSizeKiB = 1000;
         f.maxSizeKiB = INT_MAX;
       },
       "FileSize:1024000;2199023254528|"},
      {"a size field with its box off counts nothing",
       [](SearchForm& f) { f.minSizeKiB = 50; }, ""},
      {"dates from the first midnight to the last millisecond",
       [](SearchForm& f) { f = DatesForm(QDate(2024, 3, 1), QDate(2024, 3, 10)); },
       "DeleteTime:2024-03-01 00:00:00.000;2024-03-10 23:59:59.999|"},
      {"a '|' typed into a field stays inside its pattern",
       [](SearchForm& f) { f.fileNames = "x|DaysOld:1;1"; },
       "FileName:x\\|DaysOld:1;1;|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SearchForm form;
    c.fill(form);
    EXPECT_EQ(Text(form), c.text);
  }
  SearchForm injected;
  injected.fileNames = "x|DaysOld:1;1";
  CSearchCriteria back;
  back.Parse(Text(injected));
  EXPECT_EQ(back.DaysOldMin, 0) << "no key was injected";
  EXPECT_EQ(back.FileNames, (std::vector<std::string>{"x|DaysOld:1", "1"}));
}

// A search node holds its window in UTC; showing it in the sheet and
// searching again gives the same window, whatever the season of each date.
TEST(SearchFormTest, DateWindowsSurviveTheRoundTripAcrossDaylightSavingChanges) {
  struct Case {
    const char* zone;
    QDate from;
    QDate to;
    const char* utcText;
  };
  const Case cases[] = {
      {"UTC", QDate(2024, 3, 30), QDate(2024, 3, 31),
       "DeleteTime:2024-03-30 00:00:00.000;2024-03-31 23:59:59.999|"},
      {"Europe/Berlin", QDate(2024, 3, 30), QDate(2024, 3, 31),
       "DeleteTime:2024-03-29 23:00:00.000;2024-03-31 21:59:59.999|"},
      {"Europe/Berlin", QDate(2024, 10, 26), QDate(2024, 10, 27),
       "DeleteTime:2024-10-25 22:00:00.000;2024-10-27 22:59:59.999|"},
      {"America/New_York", QDate(2024, 3, 9), QDate(2024, 3, 10),
       "DeleteTime:2024-03-09 05:00:00.000;2024-03-11 03:59:59.999|"},
      {"America/New_York", QDate(2024, 11, 2), QDate(2024, 11, 3),
       "DeleteTime:2024-11-02 04:00:00.000;2024-11-04 04:59:59.999|"},
      // Days whose midnight is skipped start when the clocks jump to 01:00.
      {"America/Santiago", QDate(2024, 9, 8), QDate(2024, 9, 8),
       "DeleteTime:2024-09-08 04:00:00.000;2024-09-09 02:59:59.999|"},
      {"America/Havana", QDate(2024, 3, 10), QDate(2024, 3, 10),
       "DeleteTime:2024-03-10 05:00:00.000;2024-03-11 03:59:59.999|"},
      {"Atlantic/Azores", QDate(2024, 3, 31), QDate(2024, 3, 31),
       "DeleteTime:2024-03-31 01:00:00.000;2024-03-31 23:59:59.999|"},
      // A day whose last hour comes twice ends after the second one.
      {"America/Santiago", QDate(2024, 4, 6), QDate(2024, 4, 6),
       "DeleteTime:2024-04-06 03:00:00.000;2024-04-07 03:59:59.999|"},
      // A day whose first hour comes twice starts with the first one.
      {"America/Havana", QDate(2024, 11, 3), QDate(2024, 11, 3),
       "DeleteTime:2024-11-03 04:00:00.000;2024-11-04 04:59:59.999|"},
      // The latest date stays the latest west of UTC.
      {"America/New_York", QDate(2024, 1, 1), QDate(9999, 12, 31),
       "DeleteTime:2024-01-01 05:00:00.000;9999-12-31 23:59:59.999|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.from.toString().toStdString());
    ZoneScope zone(c.zone);
    const SearchForm form = DatesForm(c.from, c.to);
    const std::string utc = Text(form, true);
    EXPECT_EQ(utc, c.utcText);

    // The node's UTC text, shown and searched again.
    const SearchForm shown = FormFromQuery(ToQString(utc), DeleteTimes::kUtc, SearchForm{});
    EXPECT_EQ(shown.deleteFrom, c.from);
    EXPECT_EQ(shown.deleteTo, c.to);
    EXPECT_EQ(Text(shown, true), utc);

    // A saved search keeps local times.
    const std::string local = Text(form, false);
    EXPECT_EQ(Text(FormFromQuery(ToQString(local), DeleteTimes::kLocal, SearchForm{}), false), local);
  }
}

class SearchSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = SavedSearchesPath();
    QFile::remove(path_);
  }
  void TearDown() override { QFile::remove(path_); }

  void WriteSaved(const QByteArray& bytes) {
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  std::vector<std::pair<QString, QString>> Saved() const {
    CIniFile file;
    EXPECT_TRUE(file.Load(path_).ok());
    std::vector<std::pair<QString, QString>> searches;
    for (int i = 0; i < file.sectionCount(); ++i) {
      searches.emplace_back(file.GetSectionName(i), file.GetValueAt(i, kSearchQueryKey));
    }
    return searches;
  }
  QStringList Entries(const CSearchSLVDlg& page) const {
    QStringList entries;
    for (int i = 0; i < page.savedSearches()->count(); ++i) entries << page.savedSearches()->itemText(i);
    return entries;
  }

  QString path_;
  testing::ScriptedPrompts prompts_;
};

TEST_F(SearchSheetTest, SearchWithoutCriteriaSaysSoAndStaysOpen) {
  WriteSaved("");
  CSearchSLVSheet sheet("", "/srv/data/", prompts_);
  EXPECT_EQ(sheet.windowTitle(), "Search...");
  EXPECT_EQ(sheet.searchButton()->text(), "Search");
  QStringList labels;
  for (const QLabel* label : sheet.findChildren<QLabel*>()) labels << label->text();
  EXPECT_TRUE(labels.contains("Separate by semicolons. Eg. (dolphin; rm;)")) << "programs of this desktop";
  sheet.show();
  sheet.accept();
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(prompts_.messages, QStringList{"Please select some search criteria or cancel this dialog."});
  EXPECT_EQ(sheet.GetQueryString(false), "");

  // The filter on with both day counts 0 still counts nothing.
  SearchForm form = sheet.page()->form();
  form.dateFilter = true;
  sheet.page()->SetForm(form);
  sheet.accept();
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(prompts_.messages.size(), 2);
}

TEST_F(SearchSheetTest, ASearchNodesWindowIsSentAgainUnchanged) {
  WriteSaved("");
  ZoneScope zone("Europe/Berlin");
  const char* nodeText = "FileName:*.odt;|DeleteTime:2024-03-29 23:00:00.000;2024-03-31 21:59:59.999|";
  CSearchSLVSheet sheet(nodeText, "/srv/data/", prompts_);
  EXPECT_EQ(sheet.page()->deleteFromEdit()->date(), QDate(2024, 3, 30)) << "shown in local dates";
  sheet.show();
  sheet.accept();
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(sheet.GetQueryString(true), nodeText);
}

TEST_F(SearchSheetTest, EditingAFieldSwitchesItsFilterOn) {
  WriteSaved("");
  CSearchSLVDlg page("", DeleteTimes::kLocal, prompts_);
  page.daysOldMinEdit()->setValue(4);
  EXPECT_TRUE(page.form().dateFilter);
  EXPECT_TRUE(page.form().daysMode);
  page.deleteFromEdit()->setDate(QDate(2024, 1, 5));
  EXPECT_FALSE(page.form().daysMode) << "a date chosen: dates mode";
  page.minSizeEdit()->setValue(12);
  EXPECT_TRUE(page.form().minSizeOn);
  page.minSizeEdit()->setValue(0);
  EXPECT_FALSE(page.form().minSizeOn);
}

TEST_F(SearchSheetTest, SavedSearchesAreLoadedSavedAndDeleted) {
  WriteSaved("[ab]\nSearchQuery=DaysOld:0;3|\n");
  CSearchSLVDlg page("", DeleteTimes::kLocal, prompts_);
  EXPECT_EQ(Entries(page), (QStringList{kSavedSearchPlaceholder, "ab"}));

  // Choosing an entry fills the page; the placeholder clears it.
  emit page.savedSearches()->activated(1);
  EXPECT_EQ(page.form().daysOldMax, 3);
  emit page.savedSearches()->activated(0);
  EXPECT_EQ(page.form().daysOldMax, 0);
  EXPECT_FALSE(page.form().dateFilter);

  // Saving "a" after "ab" selects "a", not its prefix's match.
  SearchForm form = page.form();
  form.fileNames = "*.odt;";
  page.SetForm(form);
  prompts_.searchName = "a";
  page.OnSaveSearch();
  EXPECT_EQ(page.savedSearches()->currentText(), "a");
  EXPECT_EQ(Saved(), (std::vector<std::pair<QString, QString>>{{"ab", "DaysOld:0;3|"},
                                                              {"a", "FileName:*.odt;|"}}));

  // Deleting every search, then saving a new one: only the new one is kept,
  // its dates in local time.
  page.OnDeleteSearch();  // "a", answered Yes
  page.savedSearches()->setCurrentIndex(1);
  page.OnDeleteSearch();  // "ab"
  EXPECT_TRUE(Saved().empty());
  EXPECT_EQ(Entries(page), QStringList{kSavedSearchPlaceholder});
  page.SetForm(DatesForm(QDate(2024, 7, 1), QDate(2024, 7, 2)));
  prompts_.searchName = "B";
  page.OnSaveSearch();
  EXPECT_EQ(Saved(), (std::vector<std::pair<QString, QString>>{
                         {"B", "DeleteTime:2024-07-01 00:00:00.000;2024-07-02 23:59:59.999|"}}));

  // Saving under its own name moves a search to the end; No keeps it.
  prompts_.searchName = "ab2";
  page.OnSaveSearch();
  page.savedSearches()->setCurrentIndex(1);
  prompts_.searchName = "b";
  page.OnSaveSearch();
  EXPECT_EQ(Entries(page), (QStringList{kSavedSearchPlaceholder, "ab2", "b"}));
  prompts_.answers = {Answer::kNo};
  page.OnDeleteSearch();
  EXPECT_EQ(Saved().size(), 2u);
}

// Searches sharing a name each show their own criteria, and deleting or
// saving one touches that one only; a pasted line break comes back whole.
TEST_F(SearchSheetTest, EachEntryIsItsOwnSearchWhateverItsNameOrText) {
  using Searches = std::vector<std::pair<QString, QString>>;
  WriteSaved("[Same]\nSearchQuery=DaysOld:0;1|\n[same]\nSearchQuery=DaysOld:0;2|\n"
             "[Same]\nSearchQuery=DaysOld:0;3|\n");
  CSearchSLVDlg page("", DeleteTimes::kLocal, prompts_);
  for (int entry : {1, 2, 3}) {
    emit page.savedSearches()->activated(entry);
    EXPECT_EQ(page.form().daysOldMax, entry);
  }
  page.savedSearches()->setCurrentIndex(2);
  page.OnDeleteSearch();
  EXPECT_EQ(Saved(), (Searches{{"Same", "DaysOld:0;1|"}, {"Same", "DaysOld:0;3|"}}));

  page.savedSearches()->setCurrentIndex(2);
  emit page.savedSearches()->activated(2);
  SearchForm form = page.form();
  form.fileNames = "*.odt;\n*.ods;";
  page.SetForm(form);
  prompts_.searchName = "Same";
  page.OnSaveSearch();
  const Searches expected{{"Same", "DaysOld:0;1|"}, {"Same", "FileName:*.odt;\n*.ods;|DaysOld:0;3|"}};
  EXPECT_EQ(Saved(), expected);
  EXPECT_EQ(page.savedSearches()->currentIndex(), 2);

  // Read again by a new page: the same two searches, nothing more.
  CSearchSLVDlg again("", DeleteTimes::kLocal, prompts_);
  EXPECT_EQ(Entries(again), (QStringList{kSavedSearchPlaceholder, "Same", "Same"}));
  emit again.savedSearches()->activated(2);
  EXPECT_EQ(again.form().fileNames, "*.odt;\n*.ods;");
  EXPECT_EQ(Saved(), expected);
}

TEST_F(SearchSheetTest, ADamagedFileLosesNoOtherSearchAndAnUnreadableOneIsNotOverwritten) {
  WriteSaved("[Keep 1]\nSearchQuery=DaysOld:0;1|\n[]\nSearchQuery=x\n[Keep 2]\nSearchQuery=DaysOld:0;2|\n");
  CSearchSLVDlg page("DaysOld:0;9|", DeleteTimes::kLocal, prompts_);
  EXPECT_EQ(Entries(page), (QStringList{kSavedSearchPlaceholder, "Keep 1", "", "Keep 2"}));
  prompts_.searchName = "New";
  page.OnSaveSearch();
  const auto saved = Saved();
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[2].first, "Keep 2");
  EXPECT_EQ(saved[3], std::make_pair(QString("New"), QString("DaysOld:0;9|")));

  WriteSaved(QByteArray("\xFF\xFE[", 3));
  prompts_.messages.clear();
  page.OnSaveSearch();
  ASSERT_EQ(prompts_.messages.size(), 1);
  EXPECT_TRUE(prompts_.messages[0].startsWith("The saved searches could not be changed."));
  QFile file(path_);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("\xFF\xFE[", 3));
}

// An older file whose search holds a key joined from "[a\" and "=]": each
// save adds the one search saved, never one more from that key.
TEST_F(SearchSheetTest, SavingAnOlderFileAddsOnlyTheSearchSaved) {
  WriteSaved("[Old]\nSearchQuery=DaysOld:0;1|\n[a\\\n=]\n");
  CSearchSLVDlg page("DaysOld:0;9|", DeleteTimes::kLocal, prompts_);
  EXPECT_EQ(Entries(page), (QStringList{kSavedSearchPlaceholder, "Old"}));
  prompts_.searchName = "New";
  page.OnSaveSearch();
  EXPECT_EQ(Entries(page), (QStringList{kSavedSearchPlaceholder, "Old", "New"}));
  prompts_.searchName = "Newer";
  page.OnSaveSearch();
  EXPECT_EQ(Entries(page), (QStringList{kSavedSearchPlaceholder, "Old", "New", "Newer"}));
  CIniFile file;
  ASSERT_TRUE(file.Load(path_).ok());
  EXPECT_EQ(file.GetValueAt(0, "[a"), "]") << "the old search keeps its key";
}

// A search made in the sheet, run by the engine's real service: by name,
// user and a local date window (Berlin, where the 10th of March begins at
// 23:00 UTC on the 9th).
class SearchServiceTest : public testing_rpc::RpcServiceTest {};

TEST_F(SearchServiceTest, ASearchByNameUserAndDateFindsTheRightKeptFiles) {
  using zov::testing::MakeItem;
  const std::string sddl = testing_rpc::kEveryone;
  Keep({MakeItem("{c1}", "/docs/", "plan.odt", "2024-03-09 23:30:00.000", 100, sddl, "/usr/bin/rm",
                 "S-1-22-1-1000", "alice"),
        MakeItem("{c2}", "/docs/", "plan.odt", "2024-03-09 22:30:00.000", 100, sddl, "/usr/bin/rm",
                 "S-1-22-1-1000", "alice"),
        MakeItem("{c3}", "/docs/sub/", "old.odt", "2024-03-12 08:00:00.000", 100, sddl,
                 "/usr/bin/rm", "S-1-22-1-1001", "bob", "host", "Bob Brown"),
        MakeItem("{c4}", "/docs/", "notes.txt", "2024-03-11 08:00:00.000", 100, sddl,
                 "/usr/bin/rm", "S-1-22-1-1000", "alice"),
        MakeItem("{c5}", "/docs/sub/", "draft.odt", "2024-03-15 21:00:00.000", 100, sddl,
                 "/usr/bin/rm", "S-1-22-1-1000", "alice")});
  QFile::remove(SavedSearchesPath());
  ZoneScope zone("Europe/Berlin");
  testing::ScriptedPrompts prompts;
  CSearchSLVSheet sheet("", "/srv/data/", prompts);
  SearchForm form = DatesForm(QDate(2024, 3, 10), QDate(2024, 3, 15));
  form.fileNames = "*.odt;";
  form.userNames = "alice;";
  sheet.page()->SetForm(form);
  sheet.show();
  sheet.accept();
  ASSERT_EQ(sheet.result(), QDialog::Accepted);
  CBinItemList found;
  ASSERT_EQ(RemoteGetBinItems("", volume_, "/", sheet.GetQueryString(true), found), 0u);
  std::vector<std::string> names = testing_rpc::Names(found);
  std::sort(names.begin(), names.end());
  // c2 was deleted on the 9th in Berlin, c3 by bob, c4 is no .odt; c5 at
  // 22:00 Berlin on the 15th is inside the window.
  EXPECT_EQ(names, (std::vector<std::string>{"{c1}", "{c5}"}));
  QFile::remove(SavedSearchesPath());
}

}  // namespace
}  // namespace zov::client
