// Delete times on the user's side, the preview folder, and the client's
// profile: remembered servers and paths, the command-line folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTime>
#include <QDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "Common/DateText.h"
#include "ScriptedPrompts.h"
#include "client/ClientApp.h"
#include "client/ClientDates.h"
#include "client/ClientProfile.h"
#include "client/QtText.h"
#include "client/SavedSearches.h"
#include "platform/Accounts.h"
#include "tests/fixtures/EnvironmentScope.h"

namespace zov::client {
namespace {

namespace fs = std::filesystem;

TEST(CompareFileTimeTextTest, OrdersMomentsNotTexts) {
  struct Case {
    const char* first;
    const char* second;
    int expected;
  };
  const Case cases[] = {
      {"2024-03-07 18:04:59.020", "2024-03-07 18:04:59.020", 0},
      {"2024-03-07 18:04:59.020", "2024-03-07 18:04:59.021", -1},
      {"2024-03-07 18:05:00.000", "2024-03-07 18:04:59.999", 1},
      {"2023-12-31 23:59:59.999", "2024-01-01 00:00:00.000", -1},
      {"2024-03-07 18:04:59.020", "2024-03-07T18:04:59.020", 0},  // only a separator differs
      {"not a date", "2024-01-01 00:00:00.000", -1},             // non-dates sort first
      {"not a date", "also not", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " vs " + c.second);
    EXPECT_EQ(CompareFileTimeText(c.first, c.second), c.expected);
    EXPECT_EQ(CompareFileTimeText(c.second, c.first), -c.expected);
  }
}

TEST(FormatLocalDateTimeTest, ShowsTheOffsetInForceOnThatDate) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  const QString summer = FormatLocalDateTime(ParseFileTimeText("2024-07-15 10:20:30.000"));
  const QString winter = FormatLocalDateTime(ParseFileTimeText("2024-01-15 10:20:30.000"));
  EXPECT_TRUE(summer.contains("12:20:30")) << summer.toStdString();  // UTC+2
  EXPECT_TRUE(winter.contains("11:20:30")) << winter.toStdString();  // UTC+1
  EXPECT_TRUE(summer.contains("2024")) << summer.toStdString();
  setenv("TZ", "America/New_York", 1);
  tzset();
  const QString west = FormatLocalDateTime(ParseFileTimeText("2024-07-15 10:20:30.000"));
  EXPECT_TRUE(west.contains("6:20:30")) << west.toStdString();
  unsetenv("TZ");
  tzset();
}

// The time shows its seconds and no zone in every language: the zone field
// goes, with its brackets, and letters of the format's own text stay.
TEST(FormatLocalDateTimeTest, DropsTheZoneFieldNotLetters) {
  struct Case {
    const char* locale;
    const char* format;  // the long time format without its zone
  };
  const Case cases[] = {
      {"es_ES", "H:mm:ss"},      {"ca_ES", "H:mm:ss"},  {"eu_ES", "HH:mm:ss"},
      {"fa_IR", "H:mm:ss"},      {"en_US", "h:mm:ss AP"}, {"zh_CN", "APh:mm:ss"},
      {"bg_BG", "H:mm:ss 'ч'."}, {"de_DE", "HH:mm:ss"},
  };
  setenv("TZ", "UTC", 1);
  tzset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    const QLocale locale(QString::fromLatin1(c.locale));
    EXPECT_EQ(TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)),
              QString::fromUtf8(c.format));
    const QString shown = FormatLocalDateTime(ParseFileTimeText("2024-07-15 10:20:30.000"), locale);
    EXPECT_TRUE(shown.endsWith(
        QLatin1Char(' ') + locale.toString(QTime(10, 20, 30), QString::fromUtf8(c.format))))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("()"))) << shown.toStdString();
  }
  unsetenv("TZ");
  tzset();

  const struct {
    const char* format;
    const char* expected;
  } formats[] = {
      {"H 'o''clock at' t", "H 'o''clock at'"},
      {"t H:mm", "H:mm"},
      {"H:mm ( t )", "H:mm"},
      {"H:mm 'at' ttt", "H:mm 'at'"},
      {"H:mm", "H:mm"},
  };
  for (const auto& f : formats) {
    EXPECT_EQ(TimeFormatWithoutZone(QString::fromUtf8(f.format)), QString::fromUtf8(f.expected))
        << f.format;
  }
}

TEST(ClientTempFolderTest, PrivateFolderUnderTheUserCache) {
  const std::string cache = std::getenv("XDG_CACHE_HOME");
  Result<std::string> first = GetClientTempFolder();
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  EXPECT_EQ(*first, cache + "/Zovrine/SLV/");
  Result<std::string> second = GetClientTempFolder();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  struct stat st {};
  ASSERT_EQ(stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder planted as a link elsewhere is never used.
  const std::string elsewhere = cache + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::remove_all(*first);
  fs::create_directory_symlink(elsewhere, cache + "/Zovrine/SLV");
  EXPECT_FALSE(GetClientTempFolder().ok());
  fs::remove(cache + "/Zovrine/SLV");
}

using zov::testing::EnvironmentScope;

// Root's home from the account database, covered for the calling thread
// by an empty tmpfs in a mount namespace of the thread's own: a test sees
// what the client writes there, and the machine's root keeps its files.
// The thread returns to the process's namespace (and folder) at the end.
class PrivateRootHome {
 public:
  PrivateRootHome() {
    home_ = platform::LookUpHomeFolder(0).value_or("");
    if (home_.empty()) {
      problem_ = "the account database has no home for root";
      return;
    }
    namespace_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    folder_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (namespace_ < 0 || folder_ < 0) {
      problem_ = std::string("the thread's mount namespace: ") + std::strerror(errno);
      return;
    }
    // The file-system context goes with it: only this thread moves.
    if (unshare(CLONE_FS | CLONE_NEWNS) != 0) {
      problem_ = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      return;
    }
    entered_ = true;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", home_.c_str(), "tmpfs", 0, "mode=0700") != 0) {
      problem_ = "a tmpfs over " + home_ + ": " + std::strerror(errno);
    }
  }
  ~PrivateRootHome() {
    if (entered_) {
      EXPECT_EQ(setns(namespace_, CLONE_NEWNS), 0) << std::strerror(errno);
      EXPECT_EQ(fchdir(folder_), 0);
    }
    if (namespace_ >= 0) close(namespace_);
    if (folder_ >= 0) close(folder_);
  }
  PrivateRootHome(const PrivateRootHome&) = delete;
  PrivateRootHome& operator=(const PrivateRootHome&) = delete;

  // Empty when the home is covered.
  const std::string& problem() const { return problem_; }
  const std::string& home() const { return home_; }

 private:
  std::string home_, problem_;
  int namespace_ = -1;
  int folder_ = -1;
  bool entered_ = false;
};

// Every entry below `folder`, at any depth.
std::vector<std::string> EntriesBelow(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    entries.push_back(entry.path().string());
  }
  return entries;
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { QFile::remove(ClientProfile::FilePath()); }
  void TearDown() override { QFile::remove(ClientProfile::FilePath()); }
};

TEST_F(ProfileTest, RememberedListRules) {
  ClientProfile profile;
  // Nothing is written while nothing changes.
  EXPECT_TRUE(profile.entries(RememberedList::kServers).isEmpty());
  EXPECT_FALSE(profile.remove(RememberedList::kServers, "absent"));
  EXPECT_FALSE(QFileInfo::exists(ClientProfile::FilePath()));

  struct Step {
    bool add;
    RememberedList list;
    const char* name;
    bool changed;
    const char* stored;  // the value afterwards
  };
  const Step steps[] = {
      {true, RememberedList::kServers, "MYSERVER", true, "MYSERVER|"},
      {true, RememberedList::kServers, "myserver", false, "MYSERVER|"},  // host names: no case
      {true, RememberedList::kServers, "SERVER", true, "MYSERVER|SERVER|"},
      {false, RememberedList::kServers, "server", true, "MYSERVER|"},
      {true, RememberedList::kPaths, "/data/x/", true, "/data/x/|"},
      {true, RememberedList::kPaths, "/DATA/x/", true, "/data/x/|/DATA/x/|"},  // paths: exact
      {true, RememberedList::kPaths, "/data/a|b/", true, "/data/x/|/DATA/x/|/data/a\\|b/|"},
      {false, RememberedList::kPaths, "/data/a|b/", true, "/data/x/|/DATA/x/|"},
      {false, RememberedList::kPaths, "/nowhere/", false, "/data/x/|/DATA/x/|"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const bool changed = step.add ? profile.add(step.list, step.name)
                                  : profile.remove(step.list, step.name);
    EXPECT_EQ(changed, step.changed);
    const char* key = step.list == RememberedList::kServers ? kServersKey : kPathsKey;
    EXPECT_EQ(profile.value(key).toStdString(), step.stored);
  }

  // A name present twice loses only its first entry; another profile object
  // (another program) reads the same file.
  profile.setValue(kServersKey, "a|b|a|");
  EXPECT_TRUE(profile.remove(RememberedList::kServers, "a"));
  ClientProfile other;
  EXPECT_EQ(other.entries(RememberedList::kServers), (QStringList{"b", "a"}));
}

TEST_F(ProfileTest, CommandLineFolderIsRememberedOnceByteExact) {
  CSLVClientApp app;
  app.StoreCommandLinePath("/data/x");
  app.StoreCommandLinePath("/data/x/");
  app.StoreCommandLinePath("");
  // A folder whose name ends in a quote, and one with a byte that is not UTF-8.
  app.StoreCommandLinePath("/data/say \"hi\"");
  const std::string raw = "/data/caf\xe9";
  app.StoreCommandLinePath(ToQString(raw));
  const QStringList paths = ClientProfile().entries(RememberedList::kPaths);
  ASSERT_EQ(paths.size(), 3);
  EXPECT_EQ(paths[0], "/data/x/");
  EXPECT_EQ(paths[1], "/data/say \"hi\"/");
  EXPECT_EQ(FromQString(paths[2]), raw + "/");
}

// Run as root with the user's HOME (sudo -E keeps it), the client keeps its
// profile, saved searches and previews in root's own home: nothing it
// writes lands in the user's, where root's files would stop the user's own
// runs from saving.
TEST_F(ProfileTest, AsRootNothingIsWrittenInTheHomeOfTheUserWhoRanSudo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (the test runs as root in CI)";
  PrivateRootHome rootHome;
  if (!rootHome.problem().empty()) {
    GTEST_SKIP() << "needs a private mount namespace with a tmpfs: " << rootHome.problem();
  }
  QTemporaryDir base;
  const std::string user = FromQString(base.path()) + "/alice";
  ASSERT_EQ(mkdir(user.c_str(), 0755), 0);
  ASSERT_EQ(chown(user.c_str(), 1000, 1000), 0);
  struct Case {
    const char* what;
    bool xdgFolders;  // also XDG_CONFIG_HOME and XDG_CACHE_HOME in the user's home
  };
  const Case cases[] = {{"HOME kept", false}, {"HOME and the XDG folders kept", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvironmentScope environment({"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"});
    setenv("HOME", user.c_str(), 1);
    if (c.xdgFolders) {
      setenv("XDG_CONFIG_HOME", (user + "/.config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (user + "/.cache").c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
      unsetenv("XDG_CACHE_HOME");
    }
    {
      testing::ScriptedPrompts prompts;
      CSLVClientApp app(&prompts);
      app.StoreCommandLinePath("/srv/data");
      app.profile().setValue(kGeometryKey, QByteArray("window"));
      EXPECT_TRUE(app.profile().Save());
      (void)SavedSearchesPath();
      EXPECT_TRUE(GetClientTempFolder().ok());
      EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("|").toStdString();
    }
    EXPECT_TRUE(EntriesBelow(user).empty()) << EntriesBelow(user).front();
    const std::string kept = rootHome.home() + "/.config/Zovrine/Salvora.ini";
    EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_EQ(ClientProfile().entries(RememberedList::kPaths), QStringList{"/srv/data/"});
    fs::remove(kept);
  }
}

// A profile that cannot be written says so once, however many changes
// fail after it; the changes stay for this run.
TEST_F(ProfileTest, AProfileThatCannotBeSavedIsSaidOnce) {
  QTemporaryDir config;
  EnvironmentScope environment({"XDG_CONFIG_HOME"});
  setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
  // A file where the profile's folder belongs: nothing can be written.
  QFile taken(config.path() + "/Zovrine");
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();

  testing::ScriptedPrompts prompts;
  CSLVClientApp app(&prompts);
  app.StoreCommandLinePath("/srv/data");
  app.profile().setValue(kApplicationLookKey, 216);
  EXPECT_FALSE(app.profile().Save());
  ASSERT_EQ(prompts.messages.size(), 1) << prompts.messages.join("|").toStdString();
  EXPECT_TRUE(prompts.messages[0].contains(ClientProfile::FilePath()))
      << prompts.messages[0].toStdString();
  EXPECT_EQ(prompts.icons, std::vector<MessageIcon>{MessageIcon::kWarning});
  EXPECT_EQ(app.profile().intValue(kApplicationLookKey, 0), 216);
  EXPECT_EQ(app.profile().entries(RememberedList::kPaths), QStringList{"/srv/data/"});
}

}  // namespace
}  // namespace zov::client
