// The settings sheet: it never sends what it could not load, shows the
// loaded values, asks before the bin's location moves, reads numbers as the
// user's locale writes them and refuses a field that holds none, and its
// changes reach the engine's real settings stores.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "BinStore/BinSettings.h"
#include "ScriptedPrompts.h"
#include "client/ConfigSheet.h"
#include "client/DialogHeader.h"
#include "client/NumberEdit.h"
#include "client/QtText.h"
#include "client/calls/ClientCalls.h"
#include "platform/Places.h"
#include "tests/rpc/RpcFixture.h"

namespace zov::client {
namespace {

constexpr char kVolume[] = "Volume{11111111-1111-1111-1111-111111111111}";
constexpr char kDriveB[] = "Volume{22222222-2222-2222-2222-222222222222}";
constexpr char kDriveC[] = "Volume{33333333-3333-3333-3333-333333333333}";
// The exact message every failed load must show, once per opening; the trailing space is part of
// the expected text.
constexpr char kLoadError[] = "An error occurred loading the settings for the Salvora. ";

// Builds the XML text of one complete, valid settings set from a single base, and change, when
// given, edits it before serializing. The candidate list is deliberately unsorted and holds the
// opened volume kVolume between the other two, which the display test relies on.
std::string SettingsText(const std::function<void(CSettingsXML&)>& change = nullptr) {
  CSettingsXML settings;
  settings.BinEnabled = true;
  settings.HasBinLocationVolumes = true;
  settings.VolumeGUIDs = {kDriveC, kVolume, kDriveB};
  settings.VolumeDisplayNames = {"Zeta (/srv/c/)", "Data (/srv/data/)", "Beta (/srv/b/)"};
  settings.BinSizeLimit_Type = "Free";
  settings.BinSizeLimit_PercentTotal = 30;
  settings.BinSizeLimit_PercentFree = 40;
  settings.BinSizeLimit_MaxVersions = 10;
  settings.BinSizeLimit_MaxDaysOld = 90;
  settings.IncludedFolders = {"*"};
  settings.ExcludedFolders = {"tmp/*"};
  settings.ExcludedFileTypesGlobal = {"*.tmp", "~*"};
  settings.IncludedVersionFileTypes = {"*.odt"};
  if (change) change(settings);
  return *settings.ToXml();
}

// The settings a volume answers with and what the sheet sends back.
struct FakeVolume {
  // Starts as the full base text; tests replace it to make loading fail or to store a different
  // location.
  std::string text = SettingsText();
  // A nonzero value makes the getter return that code without parsing text.
  uint32_t getResult = 0;
  uint32_t setResult = 0;
  int gets = 0;
  // Every settings text the sheet sent, in order; empty means the sheet sent nothing.
  std::vector<std::string> sent;  // settings texts

  // Both callbacks capture this, so the FakeVolume must outlive any sheet built from them; tests
  // reassign volume_ in place, which keeps its address valid.
  SettingsCalls Calls() {
    return SettingsCalls{
        [this](const std::string&, const std::string&, CSettingsXML& settings) -> uint32_t {
          ++gets;
          if (getResult != 0) return getResult;
          // The parse result's code is returned, so a malformed text reaches the sheet as a failed
          // get.
          return settings.LoadFromXml(text).code();
        },
        [this](const std::string&, const std::string&, const CSettingsXML& settings) -> uint32_t {
          sent.push_back(*settings.ToXml());
          // The text is recorded even when setResult reports failure, so tests can see that an
          // attempt was made.
          return setResult;
        }};
  }
};

class ConfigSheetTest : public ::testing::Test {
 protected:
  // Loading happens inside this call, so any message from a failed load is already in prompts_
  // when it returns.
  std::unique_ptr<CSLVConfigSheet> Open() {
    auto sheet = std::make_unique<CSLVConfigSheet>(prompts_, volume_.Calls());
    sheet->AddPages();
    sheet->SetVolume("", kVolume, "Data (/srv/data/)");
    sheet->show();
    return sheet;
  }
  // The last settings sent, read back.
  std::unique_ptr<CSettingsXML> Sent() {
    auto settings = std::make_unique<CSettingsXML>();
    EXPECT_FALSE(volume_.sent.empty());
    if (!volume_.sent.empty()) {
      EXPECT_TRUE(settings->LoadFromXml(volume_.sent.back()).ok());
    }
    return settings;
  }
  // Clears the field and types through real key events on its inner line edit, so the number
  // edit's input checks apply as they would to a user's typing.
  static void Type(CNumberEdit* field, const QString& text) {
    auto* edit = field->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
  }

  FakeVolume volume_;
  testing::ScriptedPrompts prompts_;
};

TEST_F(ConfigSheetTest, NothingIsSentUnlessTheSettingsLoadedWhole) {
  struct Case {
    const char* what;
    uint32_t getResult;
    std::string text;
  };
  std::string cutShort = SettingsText();
  // Everything from the MaxVersions element to the end is erased, leaving a document that is not
  // closed.
  cutShort.erase(cutShort.find("<BinSizeLimit_MaxVersions>"));
  const Case cases[] = {
      {"no service", win32::kRpcServerUnavailable, SettingsText()},
      {"a text that is not well formed", 0, cutShort},
      {"a well-formed text without a limit",
       0, "<Salvora><Settings><BinEnabled>true</BinEnabled></Settings></Salvora>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fake for each case, assigned in place so the address the callbacks capture stays the
    // same.
    volume_ = FakeVolume{};
    volume_.getResult = c.getResult;
    volume_.text = c.text;
    prompts_.messages.clear();
    auto sheet = Open();
    EXPECT_EQ(prompts_.messages, QStringList{kLoadError});
    EXPECT_FALSE(sheet->settingsLoaded());
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    EXPECT_FALSE(sheet->applyButton()->isEnabled());
    EXPECT_FALSE(sheet->tabs()->isEnabled());
    // Accept must neither close the sheet nor send anything, and SaveSettings reports failure too.
    sheet->accept();
    EXPECT_FALSE(sheet->SaveSettings());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(volume_.sent.empty());
  }
}

TEST_F(ConfigSheetTest, ShowsTheLoadedSettingsAndSendsThemBackUnchanged) {
  auto sheet = Open();
  EXPECT_EQ(sheet->windowTitle(), "Salvora Settings");
  EXPECT_EQ(sheet->header()->title(), "Volume: Data (/srv/data/)");
  QStringList tabs;
  for (int i = 0; i < sheet->tabs()->count(); ++i) tabs << sheet->tabs()->tabText(i);
  EXPECT_EQ(tabs, (QStringList{"General", "Include/Exclude Folders", "Excluded File Types",
                               "File Versioning"}));
  CSLVConfigPageGeneral* general = sheet->general();
  EXPECT_TRUE(general->enableBox()->isChecked());
  EXPECT_TRUE(general->localLocation()->isChecked());
  QStringList drives;
  for (int i = 0; i < general->drives()->count(); ++i) drives << general->drives()->itemText(i);
  // The drive list shows display names sorted, and kVolume, the volume being configured, is left
  // out of its own candidates.
  EXPECT_EQ(drives, (QStringList{"Beta (/srv/b/)", "Zeta (/srv/c/)"}))
      << "sorted, and the volume is never its own location";
  // No drive is selected, because the base settings store no location volume and the local option
  // is checked.
  EXPECT_EQ(general->drives()->currentIndex(), -1);
  EXPECT_TRUE(general->percentFree()->isChecked());
  // The "Free" limit type enables only the free-space slider.
  EXPECT_FALSE(general->totalSlider()->isEnabled());
  EXPECT_TRUE(general->freeSlider()->isEnabled());
  EXPECT_EQ(general->freeSlider()->value(), 40);
  EXPECT_EQ(general->maxVersions()->value(), 10);
  EXPECT_EQ(sheet->fileTypes()->listBox(0)->entries(), (QStringList{"*.tmp", "~*"}));

  sheet->accept();
  EXPECT_FALSE(sheet->isVisible());
  ASSERT_EQ(volume_.sent.size(), 1u);
  EXPECT_TRUE(prompts_.messages.isEmpty()) << "an unchanged location asks nothing";
  // What went out is what came in, less the candidate volumes.
  EXPECT_EQ(volume_.sent[0], SettingsText([](CSettingsXML& s) {
              s.HasBinLocationVolumes = false;
              s.VolumeGUIDs.clear();
              s.VolumeDisplayNames.clear();
            }));
}

TEST_F(ConfigSheetTest, TheLocationMovesOnlyAfterTheUserAgreed) {
  struct Case {
    const char* what;
    std::string stored;        // BinLocationVolume loaded
    int choose;                // -1 local, else the drive list's row; -2 leave as shown
    std::deque<Answer> answers;
    QStringList questionsStartWith;
    // An empty expected value means the local location was sent.
    std::string sent;          // "refused" when nothing goes out
  };
  const Case cases[] = {
      {"local, unchanged", "", -2, {}, {}, ""},
      {"local to a drive: asked with its name", "", 0, {Answer::kYes},
       {"You have selected to move the Salvora Location to drive Beta (/srv/b/)."}, kDriveB},
      {"local to a drive, No", "", 0, {Answer::kNo}, {"You have selected to move"}, "refused"},
      {"drive to drive: asked once", kDriveB, 1, {Answer::kYes},
       {"You have selected to move the Salvora Location to drive Zeta (/srv/c/)."}, kDriveC},
      {"drive unchanged", kDriveB, -2, {}, {}, kDriveB},
      {"drive to local", kDriveB, -1, {Answer::kYes},
       {"You have selected to move the Salvora Location to the local drive."}, ""},
      {"stored drive missing from the list", "Volume{99999999-9999-9999-9999-999999999999}", -2,
       {}, {"Error setting the Salvora Location.\nPlease select a drive and try again."},
       "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    volume_ = FakeVolume{};
    // The location is stored before the sheet opens, so the option checked below comes from
    // loading.
    volume_.text = SettingsText([&](CSettingsXML& s) { s.BinLocationVolume = c.stored; });
    prompts_ = testing::ScriptedPrompts{};
    auto sheet = Open();
    CSLVConfigPageGeneral* general = sheet->general();
    if (c.stored.empty()) {
      EXPECT_TRUE(general->localLocation()->isChecked());
    } else {
      EXPECT_TRUE(general->otherLocation()->isChecked());
    }
    if (c.choose == -1) general->localLocation()->click();
    if (c.choose >= 0) {
      general->drives()->setCurrentIndex(c.choose);
      // setCurrentIndex does not emit activated, which QComboBox emits only for a user's choice,
      // so the test emits it as a click in the list would.
      emit general->drives()->activated(c.choose);
      EXPECT_TRUE(general->otherLocation()->isChecked()) << "choosing a drive picks its option";
    }
    // Answers are queued just before accept, so only the questions asked on accept consume them.
    prompts_.answers = c.answers;
    sheet->accept();
    // Only the start of each message is compared, because the questions go on past the quoted
    // sentence.
    ASSERT_EQ(prompts_.messages.size(), c.questionsStartWith.size());
    for (int i = 0; i < prompts_.messages.size(); ++i) {
      EXPECT_TRUE(prompts_.messages[i].startsWith(c.questionsStartWith[i])) << prompts_.messages[i].toStdString();
    }
    if (c.sent == "refused") {
      EXPECT_TRUE(volume_.sent.empty());
      EXPECT_TRUE(sheet->isVisible()) << "the sheet keeps the user's edits";
    } else {
      EXPECT_EQ(Sent()->BinLocationVolume, c.sent);
    }
  }
}

// The typed text is read with the field's own locale. "1,000" in US English and "1.000" in German
// both give 1000, because each locale uses its own group separator.
TEST_F(ConfigSheetTest, NumbersAreReadAsTheLocaleWritesThemAndNeverSentEmpty) {
  struct Case {
    QLocale locale;
    const char* typed;
    int sent;  // 0: refused
  };
  const Case cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "1,000", 1000},
      {QLocale(QLocale::English, QLocale::UnitedStates), "1000", 1000},
      {QLocale(QLocale::German, QLocale::Germany), "1.000", 1000},
      {QLocale(QLocale::English, QLocale::UnitedStates), "25", 25},
      {QLocale(QLocale::English, QLocale::UnitedStates), "", 0},
      {QLocale(QLocale::English, QLocale::UnitedStates), "0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    volume_ = FakeVolume{};
    prompts_ = testing::ScriptedPrompts{};
    auto sheet = Open();
    CNumberEdit* versions = sheet->general()->maxVersions();
    versions->setLocale(c.locale);
    Type(versions, c.typed);
    sheet->accept();
    // A sent value of 0 marks a refused case: both empty text and zero fall outside 1 to
    // 2147483647, so the range message appears and nothing is sent.
    if (c.sent == 0) {
      EXPECT_TRUE(volume_.sent.empty());
      EXPECT_EQ(prompts_.messages,
                QStringList{"Maximum Versions must be a number from 1 to 2147483647."});
    } else {
      EXPECT_EQ(Sent()->BinSizeLimit_MaxVersions, c.sent);
    }
  }
  // More than the range allows cannot be typed.
  auto sheet = Open();
  Type(sheet->general()->maxDaysOld(), "2147483648");
  // Typing stops at the ninth digit. "214748364" fits, but adding 8 would make 2147483648, one
  // past 2147483647, so that keystroke is dropped.
  EXPECT_EQ(sheet->general()->maxDaysOld()->value(), 214748364);
}

TEST_F(ConfigSheetTest, ApplySavesAndAFailedSendKeepsTheSheetOpen) {
  auto sheet = Open();
  sheet->general()->maxVersions()->setValue(3);
  // Apply sends the settings while the sheet stays open.
  sheet->applyButton()->click();
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(Sent()->BinSizeLimit_MaxVersions, 3);

  // The next send fails with access denied; the message names administrators and shows the code as
  // 5, and the sheet stays open.
  volume_.setResult = win32::kAccessDenied;
  sheet->accept();
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(prompts_.messages,
            QStringList{"Only administrators can change these settings.\nError saving settings, "
                        "please try again.\nError code = 5"});
}

TEST_F(ConfigSheetTest, TheEnableBoxSwitchesEveryPage) {
  auto sheet = Open();
  CSLVConfigPageGeneral* general = sheet->general();
  // The scales are found by object name, so renaming them breaks this test.
  QWidget* freeScale = general->findChild<QWidget*>("freeScale");
  QWidget* totalScale = general->findChild<QWidget*>("totalScale");
  ASSERT_NE(freeScale, nullptr);
  ASSERT_NE(totalScale, nullptr);
  EXPECT_TRUE(freeScale->isEnabled());
  // Each scale follows its slider's enabled state, and only the free one is on because the type is
  // Free.
  EXPECT_FALSE(totalScale->isEnabled()) << "a slider's marks look as it does";
  general->enableBox()->click();
  EXPECT_FALSE(general->freeSlider()->isEnabled());
  EXPECT_FALSE(freeScale->isEnabled());
  EXPECT_FALSE(general->maxVersions()->isEnabled());
  EXPECT_FALSE(general->drives()->isEnabled());
  // The first list box of every list page is disabled, and so is the file types page's second list
  // box.
  for (CSLVConfigListPage* page : std::initializer_list<CSLVConfigListPage*>{
           sheet->folders(), sheet->fileTypes(), sheet->versionFileTypes()}) {
    EXPECT_FALSE(page->listBox(0)->isEnabled());
  }
  EXPECT_FALSE(sheet->fileTypes()->listBox(1)->isEnabled());
  // Switching back on enables only the slider of the chosen size type, not both.
  general->enableBox()->click();
  EXPECT_TRUE(general->freeSlider()->isEnabled()) << "the slider of the chosen size type";
  EXPECT_TRUE(freeScale->isEnabled());
  EXPECT_FALSE(general->totalSlider()->isEnabled());
  EXPECT_FALSE(totalScale->isEnabled());
  EXPECT_TRUE(sheet->folders()->listBox(1)->isEnabled());

  // Without candidate volumes the location stays disabled, bin on or not.
  volume_.text = SettingsText([](CSettingsXML& s) {
    s.HasBinLocationVolumes = false;
    s.VolumeGUIDs.clear();
    s.VolumeDisplayNames.clear();
  });
  auto bare = Open();
  for (QWidget* control :
       {static_cast<QWidget*>(bare->general()->localLocation()),
        static_cast<QWidget*>(bare->general()->otherLocation()),
        static_cast<QWidget*>(bare->general()->drives()),
        static_cast<QWidget*>(bare->general()->configureDrive())}) {
    EXPECT_FALSE(control->isEnabled());
  }
}

// The sheet against the engine's real service and settings stores.
TEST_F(ConfigSheetTest, AUserWhoMayNotChangeTheSettingsIsToldSoBeforeApply) {
  struct Case {
    bool mayChange;
    bool noticeShown;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(c.mayChange);
    volume_ = FakeVolume{};
    CSLVConfigSheet sheet(prompts_, volume_.Calls());
    // The check answers true only for the server name passed to SetVolume below, and only when the
    // case allows changes; c is the loop's own copy and lives as long as the sheet.
    sheet.SetMayChange([&c](const std::string& server) { return server.empty() && c.mayChange; });
    sheet.AddPages();
    sheet.SetVolume("", kVolume, "Data (/srv/data/)");
    sheet.show();
    ASSERT_TRUE(sheet.settingsLoaded()) << "the values are shown either way";
    // Without permission the notice shows and OK, Apply and the editing controls are disabled,
    // while the tabs stay usable for looking.
    EXPECT_EQ(sheet.administratorsOnly()->isVisible(), c.noticeShown);
    EXPECT_TRUE(sheet.administratorsOnly()->text().startsWith(
        "Only administrators can change these settings."));
    EXPECT_EQ(sheet.okButton()->isEnabled(), c.mayChange);
    EXPECT_EQ(sheet.applyButton()->isEnabled(), c.mayChange);
    EXPECT_EQ(sheet.general()->maxVersions()->isEnabled(), c.mayChange);
    EXPECT_EQ(sheet.general()->enableBox()->isEnabled(), c.mayChange);
    EXPECT_TRUE(sheet.tabs()->isEnabled()) << "every page can still be looked at";
  }
}

// Each list page describes the defaults this system starts its lists with:
// every entry of the program folder's seed of new lists, and no example from
// another system.
TEST(ConfigSheetTextTest, EachListPageNamesTheDefaultsOfItsLists) {
  // The seed database is opened read-only from the program folder; each query returns the single
  // column of one list's defaults.
  const std::string seedPath = platform::ProgramFolder() + "/" + kDefaultsFileName;
  SQLite::Database seed(seedPath, SQLite::OPEN_READONLY);
  auto seeded = [&seed](const char* query) {
    QStringList entries;
    SQLite::Statement statement(seed, query);
    while (statement.executeStep()) entries << QString::fromStdString(statement.getColumn(0));
    return entries;
  };
  // Joins the text of every label on the page, one per line, so a default may appear in any of
  // them.
  auto noteOf = [](const QWidget& page) {
    QString texts;
    for (const QLabel* label : page.findChildren<QLabel*>()) texts += label->text() + "\n";
    return texts;
  };
  const CSLVConfigPageFolders folders;
  const CSLVConfigPageFileTypes fileTypes;
  const CSLVConfigPageVersionFileTypes versioned;
  const struct Case {
    const QWidget* page;
    const char* query;
  } cases[] = {
      {&folders, "SELECT [Path] FROM ExcludedFolders"},
      {&fileTypes, "SELECT [FileType] FROM ExcludedFileTypes"},
      {&versioned, "SELECT [FileType] FROM IncludedVersionFileTypes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const QString note = noteOf(*c.page);
    const QStringList entries = seeded(c.query);
    // An empty seed would let the containment loop pass without checking anything, so it fails
    // here first.
    ASSERT_FALSE(entries.isEmpty()) << seedPath;
    for (const QString& entry : entries) {
      EXPECT_TRUE(note.contains(entry)) << entry.toStdString() << " in " << note.toStdString();
    }
    // Words that must appear in no page's note, whatever the seed holds.
    for (const char* foreign : {"exluded", "Windows", "Recovery", "Microsoft", "Word and Excel"}) {
      EXPECT_FALSE(note.contains(QLatin1String(foreign))) << foreign << " in " << note.toStdString();
    }
  }
}

// The tests below use volume_ and root_, which come from the RPC fixture, against a running
// service.
class ConfigSheetServiceTest : public testing_rpc::RpcServiceTest {};

TEST_F(ConfigSheetServiceTest, AChangeMadeInTheSheetReachesTheStores) {
  testing::ScriptedPrompts prompts;
  CSettingsXML before;
  // The values read straight from the service are the baseline the sheet's changes are compared
  // against.
  ASSERT_EQ(RemoteGetSettings("", volume_, before), 0u);
  {
    // No calls are passed, unlike the fake-volume tests, and every value is checked through the
    // service, so this exercises the sheet's own path to it.
    CSLVConfigSheet sheet(prompts);
    sheet.AddPages();
    sheet.SetVolume("", volume_, "A");
    ASSERT_TRUE(sheet.settingsLoaded()) << prompts.messages.join(' ').toStdString();
    sheet.show();
    sheet.general()->maxVersions()->setValue(7);
    // The entry added to the folders page's second list comes back appended to the excluded
    // folders.
    sheet.folders()->listBox(1)->AddEntries({"cache/*"});
    sheet.accept();
    EXPECT_FALSE(sheet.isVisible()) << prompts.messages.join(' ').toStdString();
  }
  CSettingsXML after;
  ASSERT_EQ(RemoteGetSettings("", volume_, after), 0u);
  EXPECT_EQ(after.BinSizeLimit_MaxVersions, 7);
  // The new entry is appended after the existing ones, and the other lists and limits must be
  // unchanged.
  std::vector<std::string> excluded = before.ExcludedFolders;
  excluded.push_back("cache/*");
  EXPECT_EQ(after.ExcludedFolders, excluded);
  EXPECT_EQ(after.IncludedFolders, before.IncludedFolders);
  EXPECT_EQ(after.ExcludedFileTypesGlobal, before.ExcludedFileTypesGlobal);
  EXPECT_EQ(after.BinSizeLimit_MaxDaysOld, before.BinSizeLimit_MaxDaysOld);

  // The excluded folders the engine sends the filter host at its next pass.
  CBinSettings stores;
  std::vector<std::string> hostList;
  stores.GetAllExcludedFolders(hostList);
  EXPECT_NE(std::find(hostList.begin(), hostList.end(), root_ + "/cache/*"), hostList.end())
      << ::testing::PrintToString(hostList);
}

// What the service holds, read back.
struct HeldLimits {
  std::string type;
  int32_t percentTotal, percentFree, maxVersions, maxDaysOld;
  bool operator==(const HeldLimits&) const = default;
};
std::ostream& operator<<(std::ostream& out, const HeldLimits& held) {
  return out << held.type << " total " << held.percentTotal << "% free " << held.percentFree
             << "% versions " << held.maxVersions << " days " << held.maxDaysOld;
}
// Gathers the five limit fields so one comparison checks them all, and operator<< prints them
// readably when it fails.
HeldLimits Held(const CSettingsXML& settings) {
  return {settings.BinSizeLimit_Type, settings.BinSizeLimit_PercentTotal,
          settings.BinSizeLimit_PercentFree, settings.BinSizeLimit_MaxVersions,
          settings.BinSizeLimit_MaxDaysOld};
}

// Opening the sheet and pressing OK untouched must send back every held limit, including 5000
// versions, 730 days and INT32_MAX, so no control may change a value it loaded.
TEST_F(ConfigSheetServiceTest, OkUntouchedKeepsEveryLimitTheServiceHolds) {
  struct Case {
    const char* what;
    HeldLimits held;
  };
  const Case cases[] = {
      {"beyond the fields' and sliders' old ends", {"Free", 5, 100, 5000, 730}},
      {"the highest values", {"Total", 100, 1, INT32_MAX, INT32_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSettingsXML stored;
    ASSERT_EQ(RemoteGetSettings("", volume_, stored), 0u);
    stored.BinSizeLimit_Type = c.held.type;
    stored.BinSizeLimit_PercentTotal = c.held.percentTotal;
    stored.BinSizeLimit_PercentFree = c.held.percentFree;
    stored.BinSizeLimit_MaxVersions = c.held.maxVersions;
    stored.BinSizeLimit_MaxDaysOld = c.held.maxDaysOld;
    // The limits are stored through the service first, so the sheet loads exactly these values.
    ASSERT_EQ(RemoteSetSettings("", volume_, stored), 0u);

    testing::ScriptedPrompts prompts;
    CSLVConfigSheet sheet(prompts);
    sheet.AddPages();
    sheet.SetVolume("", volume_, "A");
    ASSERT_TRUE(sheet.settingsLoaded());
    sheet.show();
    sheet.accept();
    EXPECT_FALSE(sheet.isVisible()) << prompts.messages.join(' ').toStdString();
    CSettingsXML after;
    ASSERT_EQ(RemoteGetSettings("", volume_, after), 0u);
    EXPECT_EQ(Held(after), c.held);
  }
}

TEST_F(ConfigSheetServiceTest, EachControlReachesExactlyTheValuesTheServiceAccepts) {
  testing::ScriptedPrompts prompts;
  CSLVConfigSheet sheet(prompts);
  sheet.AddPages();
  sheet.SetVolume("", volume_, "A");
  ASSERT_TRUE(sheet.settingsLoaded());
  sheet.show();
  CSLVConfigPageGeneral* general = sheet.general();
  struct Control {
    const char* what;
    // The range is read from the control itself, so the test follows whatever range the control
    // offers.
    std::function<std::pair<int, int>()> range;  // lowest, highest offered
    std::function<void(int)> set;
    // Points to the setting this control writes, which is compared with what the service holds
    // after each save.
    int32_t CSettingsXML::*setting;
  };
  const Control controls[] = {
      {"total share",
       [&] { return std::pair{general->totalSlider()->minimum(), general->totalSlider()->maximum()}; },
       [&](int value) { general->totalSlider()->setValue(value); },
       &CSettingsXML::BinSizeLimit_PercentTotal},
      {"free share",
       [&] { return std::pair{general->freeSlider()->minimum(), general->freeSlider()->maximum()}; },
       [&](int value) { general->freeSlider()->setValue(value); },
       &CSettingsXML::BinSizeLimit_PercentFree},
      {"versions",
       [&] { return std::pair{general->maxVersions()->minimum(), general->maxVersions()->maximum()}; },
       [&](int value) { general->maxVersions()->setValue(value); },
       &CSettingsXML::BinSizeLimit_MaxVersions},
      {"days",
       [&] { return std::pair{general->maxDaysOld()->minimum(), general->maxDaysOld()->maximum()}; },
       [&](int value) { general->maxDaysOld()->setValue(value); },
       &CSettingsXML::BinSizeLimit_MaxDaysOld},
  };
  for (const Control& control : controls) {
    SCOPED_TRACE(control.what);
    const auto [lowest, highest] = control.range();
    for (int value : {lowest, highest}) {
      SCOPED_TRACE(value);
      control.set(value);
      prompts.messages.clear();
      // Each save sends the whole settings set, and the held value must equal the control's end
      // exactly.
      ASSERT_TRUE(sheet.SaveSettings()) << prompts.messages.join(' ').toStdString();
      CSettingsXML held;
      ASSERT_EQ(RemoteGetSettings("", volume_, held), 0u);
      EXPECT_EQ(held.*control.setting, value);
    }
    // One step beyond either end is refused by the service: the control
    // hides no value it accepts.
    for (int64_t beyond : {int64_t{lowest} - 1, int64_t{highest} + 1}) {
      if (beyond < INT32_MIN || beyond > INT32_MAX) continue;
      CSettingsXML held;
      ASSERT_EQ(RemoteGetSettings("", volume_, held), 0u);
      held.*control.setting = static_cast<int32_t>(beyond);
      // Sent straight to the service, bypassing the sheet, a value one step outside the control's
      // range must be refused with a nonzero result.
      EXPECT_NE(RemoteSetSettings("", volume_, held), 0u) << beyond;
    }
  }
}

}  // namespace
}  // namespace zov::client
