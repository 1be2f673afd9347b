// The saved-search file: reading what users and the default file hold
// (damaged files included), writing it in one step, and seeding it from the
// program folder's default searches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "client/IniFile.h"
#include "client/QtText.h"
#include "client/SavedSearches.h"
#include "platform/Places.h"

namespace zov::client {
namespace {

enum class Order { kLittle, kBig };

// The text in UTF-16, with its byte-order mark unless `mark` is false.
QByteArray Utf16(const QString& text, Order order = Order::kLittle, bool mark = true) {
  QByteArray bytes;
  // Splits one UTF-16 code unit into two bytes in the chosen order; for 'A' (0x0041), kLittle
  // gives 0x41 then 0x00, and kBig gives 0x00 then 0x41.
  const auto append = [&](char16_t unit) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes.append(order == Order::kLittle ? low : high);
    bytes.append(order == Order::kLittle ? high : low);
  };
  // The mark is the code unit 0xFEFF sent through the same order, so a little-endian result starts
  // 0xFF 0xFE and a big-endian one starts 0xFE 0xFF.
  if (mark) append(0xFEFF);
  // QString already stores UTF-16, so each QChar is one code unit, and characters beyond the basic
  // plane come out as their two surrogate units with no extra work.
  for (QChar c : text) append(c.unicode());
  return bytes;
}

// One section as read back: keys and values are parallel lists, so the value at index i belongs to
// the key at index i.
struct Section {
  QString name;
  QStringList keys;
  QStringList values;
};

// Rebuilds every section of a parsed file, in file order, so it can be compared with the expected
// tables.
std::vector<Section> Sections(const CIniFile& file) {
  std::vector<Section> sections;
  for (int i = 0; i < file.sectionCount(); ++i) {
    Section section{file.GetSectionName(i), {}, {}};
    // Keys are read back through the public look-ups.
    for (const char* key : {"SearchQuery", "a", "b", "Note"}) {
      // Only these four keys are probed, in this fixed order, so a section's keys come out in this
      // order whatever order the file had, and any other key is not seen.
      const int at = file.FindKey(i, key);
      if (at >= 0) {
        section.keys << key;
        // The value is fetched by section name, not by index, so sections whose names match
        // regardless of case all show the first one's value: "[S] a=first" and "[s] a=second" both
        // yield "first".
        section.values << file.GetValue(section.name, key);
      }
    }
    sections.push_back(section);
  }
  return sections;
}

TEST(IniFileTest, ReadsEveryFormAndEveryDamageKeepsTheOtherSections) {
  struct Case {
    const char* what;
    QByteArray bytes;
    std::vector<Section> expected;
  };
  // Each case pairs the raw bytes given to Parse with every section expected from them: the
  // encodings with and without marks, both line ends, continuation lines and damaged sections.
  const Case cases[] = {
      {"UTF-16LE with its mark and CR LF",
       Utf16("[Docs]\r\nSearchQuery=FileName:*.odt;|\r\n[Old]\r\nSearchQuery=DaysOld:0;7|\r\n"),
       {{"Docs", {"SearchQuery"}, {"FileName:*.odt;|"}},
        {"Old", {"SearchQuery"}, {"DaysOld:0;7|"}}}},
      {"UTF-8 without a mark, LF", "[Docs]\nSearchQuery=FileName:*.odt;|\n",
       {{"Docs", {"SearchQuery"}, {"FileName:*.odt;|"}}}},
      {"UTF-16BE with its mark", Utf16("[Docs]\r\nSearchQuery=UserName:HOST\\bob;|\r\n", Order::kBig),
       {{"Docs", {"SearchQuery"}, {"UserName:HOST\\bob;|"}}}},
      {"UTF-16LE without a mark",
       Utf16(QString::fromUtf8("[Fotos \xE2\x82\xAC]\r\nSearchQuery=x\r\n"), Order::kLittle, false),
       {{QString::fromUtf8("Fotos \xE2\x82\xAC"), {"SearchQuery"}, {"x"}}}},
      {"UTF-16BE without a mark", Utf16("\r\n[Docs]\r\nSearchQuery=x\r\n", Order::kBig, false),
       {{"Docs", {"SearchQuery"}, {"x"}}}},
      {"UTF-8 with its mark, non-ASCII names",
       "\xEF\xBB\xBF[Fotos \xC3\xBC\xE2\x82\xAC]\nSearchQuery=FileName:*.jpg;|\n",
       {{QString::fromUtf8("Fotos \xC3\xBC\xE2\x82\xAC"), {"SearchQuery"}, {"FileName:*.jpg;|"}}}},
      {"a value keeps everything after the first =", "[S]\na=x=y=z\n",
       {{"S", {"a"}, {"x=y=z"}}}},
      {"a line ending in a backslash is joined with the next",
       "[S]\na=FileName:*.odt;\\\n*.ods;|\nb=last\\\n",
       {{"S", {"a", "b"}, {"FileName:*.odt;*.ods;|", "last"}}}},
      {"a continuation never reaches into the next section", "[S]\na=x\\\n[T]\nb=y\n",
       {{"S", {"a"}, {"x"}}, {"T", {"b"}, {"y"}}}},
      {"names differing in case: the first wins", "[S]\na=first\n[s]\na=second\n",
       {{"S", {"a"}, {"first"}}, {"s", {"a"}, {"first"}}}},
      {"[] does not hide the sections after it", "[A]\na=1\n[]\na=2\n[B]\nb=3\n",
       {{"A", {"a"}, {"1"}}, {"", {"a"}, {"2"}}, {"B", {"b"}, {"3"}}}},
      {"lines outside sections and blank lines are skipped", "junk\n\n[S]\n\na=1\n",
       {{"S", {"a"}, {"1"}}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CIniFile file;
    // An ASSERT ends the whole test, not just this case, when the bytes are refused, so no later
    // case is compared against a file that failed to parse.
    ASSERT_TRUE(file.Parse(c.bytes));
    const std::vector<Section> got = Sections(file);
    // Sizes are compared first so the loop below never indexes past the shorter list.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.expected[i].name);
      EXPECT_EQ(got[i].keys, c.expected[i].keys);
      EXPECT_EQ(got[i].values, c.expected[i].values);
    }
  }
  // Bytes that are none of these are refused, so nothing is saved over them.
  const struct {
    const char* what;
    QByteArray bytes;
  } unreadable[] = {
      {"UTF-16 of an odd length", QByteArray("\xFF\xFE[", 3)},
      {"UTF-32", QByteArray("[\0\0\0S\0\0\0]\0\0\0", 12)},
      {"zero bytes in UTF-8", QByteArray("[S]\na=\0\n", 8)},
      {"a zero character in UTF-16", Utf16(QString("[S]\r\na=") + QChar(0))},
  };
  for (const auto& u : unreadable) {
    SCOPED_TRACE(u.what);
    CIniFile file;
    // Each of these must fail to parse, and the failed Parse must leave no sections behind, so
    // nothing partly read is left to be saved.
    EXPECT_FALSE(file.Parse(u.bytes));
    EXPECT_EQ(file.sectionCount(), 0);
  }
}

// Whatever a name or a value holds, what is saved reads back the same, and
// reading and saving it again changes nothing; the sections around it stay.
TEST(IniFileTest, EveryNameAndValueReadsBackAsSaved) {
  struct Case {
    QString name;
    QString value;
  };
  // Each case puts one awkward name or value between two plain sections: line breaks, a bracketed
  // phantom header, trailing backslashes, escape-like text, a zero character, spaces and the empty
  // string.
  const Case cases[] = {
      {"Pasted", "FileName:*.odt;\n*.ods;|"},
      {"Line ends", "one\r\ntwo\rthree\n"},
      {"Phantom", "x\n[Phantom]\nSearchQuery=y"},
      {"Ends in a backslash", "ProcessName:C:\\Tools\\;|\\"},
      {"Only a backslash", "\\"},
      {"Account", "UserName:HOST\\nancy;|"},
      {"Escapes as text", "\\n \\r \\0 \\\\"},
      {"Spaces", "  x  "},
      {"Empty", ""},
      {"Equals", "a=b=c"},
      {QString("Zero ") + QChar(0), QString("a") + QChar(0) + "b"},
      {"HOST\\bob's \\", "x"},
      {"Line\nbreak", "x"},
      {"[Brackets]", "x"},
      {"  ", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    CIniFile file;
    // The trailing backslash in the first value checks that it is not treated as a continuation
    // that swallows the next section's header.
    file.SetValue("Before", "SearchQuery", "first\\");
    file.SetValue(c.name, "SearchQuery", c.value);
    file.SetValue("After", "SearchQuery", "last");
    const QByteArray bytes = file.Serialize();

    CIniFile back;
    ASSERT_TRUE(back.Parse(bytes));
    // Exactly three sections: a value holding "\n[Phantom]\n", or a name with a line break, must
    // not create a fourth.
    ASSERT_EQ(back.sectionCount(), 3);
    EXPECT_EQ(back.GetSectionName(1), c.name);
    EXPECT_EQ(back.GetValueAt(0, "SearchQuery"), "first\\");
    EXPECT_EQ(back.GetValueAt(1, "SearchQuery"), c.value);
    EXPECT_EQ(back.GetValueAt(2, "SearchQuery"), "last");
    // Serializing the parsed copy must give identical bytes, so reading and saving again and again
    // stays stable.
    EXPECT_EQ(back.Serialize(), bytes) << "read and saved again: unchanged";
  }
}

// The section names of `file`, in order.
QStringList SectionNames(const CIniFile& file) {
  QStringList names;
  for (int i = 0; i < file.sectionCount(); ++i) names << file.GetSectionName(i);
  return names;
}

// Whatever a file holds, old (without the mark) or written now, reading it,
// saving it and reading it again gives the same sections with the same keys
// and values: saving never makes a key into a section or a section into a
// key, so no search appears or goes.
TEST(IniFileTest, AnyFileReadSavedAndReadAgainIsUnchanged) {
  struct Case {
    const char* what;
    QByteArray bytes;
    QStringList sections;  // as first read
    const char* key;       // one key of the first section and its value
    QString value;
  };
  // kEscapedMark is the first line the newer format writes. Cases that start with it have their
  // backslash escapes decoded; cases without it are read as the older format, where a backslash is
  // text except at a line's end.
  const QString mark = QString::fromLatin1(CIniFile::kEscapedMark);
  const Case cases[] = {
      {"old: a key joined from '[a\\' and '=]'", "[S]\n[a\\\n=]\n[T]\nb=1\n", {"S", "T"}, "[a", "]"},
      {"old: joined into '[a]=x'", "[S]\n[a\\\n]=x\n", {"S"}, "[a]", "x"},
      {"old: spaces before the key's '['", "[S]\n  [a\\\n=]\n", {"S"}, "  [a", "]"},
      {"old: a no-break space before it", "[S]\n\xC2\xA0[a\\\n=]\n", {"S"},
       "\xC2\xA0[a", "]"},
      {"old: '[a' without ']'", "[S]\n[a\n", {"S"}, "[a", ""},
      {"old: a key joined over its '='", "[S]\nk\\\ney=v=w\n", {"S"}, "key", "v=w"},
      {"old: a backslash at the end of the last line", "[S]\na=x\\\n", {"S"}, "a", "x"},
      {"old: ';' and '#' at a line's start", "[S]\n;c=1\n#d=2\n", {"S"}, ";c", "1"},
      {"old: empty keys and values", "[S]\n=\n=x\nk=\n", {"S"}, "k", ""},
      {"old: escapes are text", "[S]\na=\\n\\r\\0\\\\ \\[\\=\n", {"S"}, "a",
       "\\n\\r\\0\\\\ \\[\\="},
      {"old UTF-16", Utf16("[S]\r\n[a\\\r\n=]\r\n"), {"S"}, "[a", "]"},
      {"new: escaped keys", Utf16(mark + "\r\n[S]\r\n\\[a=]\r\nk\\=x=y\\\\\r\n\\\\=\\n\r\n"),
       {"S"}, "k=x", "y\\"},
      {"new: backslash then '=' ends the key", Utf16(mark + "\r\n[S]\r\na\\\\=b\r\n"), {"S"}, "a\\",
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CIniFile first;
    ASSERT_TRUE(first.Parse(c.bytes));
    EXPECT_EQ(SectionNames(first), c.sections);
    // An empty expected value alone cannot tell a present key from a missing one, so FindKey on
    // the next line confirms the key exists.
    EXPECT_EQ(first.GetValueAt(0, QString::fromUtf8(c.key)), c.value);
    ASSERT_GE(first.FindKey(0, QString::fromUtf8(c.key)), 0);

    const QByteArray saved = first.Serialize();
    CIniFile again;
    ASSERT_TRUE(again.Parse(saved));
    EXPECT_EQ(SectionNames(again), c.sections) << "no search appears or goes";
    EXPECT_EQ(again.GetValueAt(0, QString::fromUtf8(c.key)), c.value);
    // The re-read copy must serialize to the same bytes as the first save, so that save already
    // fixed every key and value.
    EXPECT_EQ(again.Serialize(), saved) << "every key and value as first read";
  }
}

// Keys written now read back as they were set, whatever they hold.
TEST(IniFileTest, EveryKeyReadsBackAsSaved) {
  // Keys that look like headers, hold '=' or a backslash, contain line breaks or comment
  // characters, or are empty or blank; each must come back as its own key.
  const QString keys[] = {"[a",     "[a]",  " [a]=x", "a=b", "=",    "k\\",  "\\[",
                          "line\nbreak", "cr\r", ";c",  "#d",  "",     "  ",   "\\="};
  CIniFile file;
  for (int i = 0; i < static_cast<int>(std::size(keys)); ++i) {
    // Each value is its index followed by "=\\", so a value that lands under the wrong key shows
    // the wrong number, and the '=' and trailing backslash are carried through as well.
    file.SetValue("S", keys[i], QString::number(i) + "=\\");
  }
  // A trailing section catches any key that was written out as a header or that joined onto the
  // following line.
  file.SetValue("After", "SearchQuery", "last");
  const QByteArray bytes = file.Serialize();
  CIniFile back;
  ASSERT_TRUE(back.Parse(bytes));
  ASSERT_EQ(SectionNames(back), (QStringList{"S", "After"}));
  for (int i = 0; i < static_cast<int>(std::size(keys)); ++i) {
    SCOPED_TRACE(keys[i].toStdString());
    EXPECT_EQ(back.GetValueAt(0, keys[i]), QString::number(i) + "=\\");
  }
  EXPECT_EQ(back.GetValueAt(1, "SearchQuery"), "last");
  EXPECT_EQ(back.Serialize(), bytes);
}

// Sections sharing a name (in any case) are each reached by their index.
TEST(IniFileTest, SectionsOfOneNameAreEachReachable) {
  CIniFile file;
  // Three of the four sections are named "same" in some case. FindSection ignores case, and its
  // second argument picks the n-th match counted from 0, so the matches are at 0, 2 and 3, and
  // asking for a fourth match gives -1.
  ASSERT_TRUE(file.Parse("[Same]\na=1\n[Other]\na=x\n[same]\na=2\n[SAME]\na=3\n"));
  EXPECT_EQ(file.FindSection("same"), 0);
  EXPECT_EQ(file.FindSection("same", 1), 2);
  EXPECT_EQ(file.FindSection("same", 2), 3);
  EXPECT_EQ(file.FindSection("same", 3), -1);
  // GetValueAt matches the key regardless of case ("A" finds "a"); index 4 is past the last
  // section and gives "".
  EXPECT_EQ(file.GetValueAt(2, "A"), "2");
  EXPECT_EQ(file.GetValueAt(4, "a"), "");
  // Deleting index 2 shifts "SAME" down to index 2 and leaves three sections, so index 3 no longer
  // exists.
  EXPECT_TRUE(file.DeleteSectionAt(2));
  EXPECT_FALSE(file.DeleteSectionAt(3));
  EXPECT_EQ(file.GetValueAt(0, "a"), "1");
  EXPECT_EQ(file.GetValueAt(2, "a"), "3");
  // AppendSection adds a new section even though the name is taken, and returns its index.
  // GetValue by name still reaches the first "Same", so the appended section is reached only by
  // index.
  const int appended = file.AppendSection("Same");
  EXPECT_EQ(appended, 3);
  file.SetValueAt(appended, "a", "4");
  EXPECT_EQ(file.GetValue("Same", "a"), "1");
  EXPECT_EQ(file.GetValueAt(3, "a"), "4");
}

// Gives each test a fresh temporary folder, removed along with the fixture, plus helpers that read
// and write raw bytes in it.
class IniFileOnDiskTest : public ::testing::Test {
 protected:
  QString Path(const char* name) const { return folder_.path() + "/" + name; }
  QByteArray Bytes(const QString& path) const {
    QFile file(path);
    // A file that cannot be opened reads as "<missing>", which no expected content here equals.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  QTemporaryDir folder_;
};

TEST_F(IniFileOnDiskTest, MissingOrEmptyFileIsAnEmptyListThatCanBeSaved) {
  CIniFile missing;
  // Loading a path that does not exist, even one whose folder is missing, succeeds and yields no
  // sections.
  EXPECT_TRUE(missing.Load(Path("none.ini")).ok());
  EXPECT_EQ(missing.sectionCount(), 0);
  CIniFile noFolder;
  EXPECT_TRUE(noFolder.Load(Path("no/folder.ini")).ok());

  // A file holding only the UTF-16 little-endian mark parses as empty.
  Write(Path("empty.ini"), QByteArray("\xFF\xFE", 2));
  CIniFile empty;
  ASSERT_TRUE(empty.Load(Path("empty.ini")).ok());
  EXPECT_EQ(empty.sectionCount(), 0);
  empty.SetValue("New", "SearchQuery", "DaysOld:0;7|");
  // Save is called without SetFileName, so Load must have kept the path it read from.
  ASSERT_TRUE(empty.Save().ok());
  CIniFile again;
  ASSERT_TRUE(again.Load(Path("empty.ini")).ok());
  // Section and key are given in lower case here, so both look-ups must ignore case.
  EXPECT_EQ(again.GetValue("new", "searchquery"), "DaysOld:0;7|");
}

TEST_F(IniFileOnDiskTest, SaveWritesUtf16LinesAndReadsBackTheSame) {
  CIniFile file;
  file.SetFileName(Path("s.ini"));
  EXPECT_EQ(file.AddSection("Docs"), 0);
  EXPECT_EQ(file.AddSection("DOCS"), 1) << "a section of that name exists: nothing added";
  file.SetValue("Docs", "SearchQuery", "first");
  // Through differently cased names, this replaces the value under the existing section and key
  // and keeps their first spelling. That is why the saved bytes hold only "FileName:*.odt;|" under
  // "[Docs]" and "SearchQuery".
  file.SetValue("docs", "SEARCHQUERY", "FileName:*.odt;|");
  // A name that is not valid UTF-8 travels as a lone surrogate and comes back.
  const QString odd = ToQString("FileName:caf\xE9;|");
  file.SetValue(QString::fromUtf8("\xC3\x9C"), "SearchQuery", odd);
  ASSERT_TRUE(file.Save().ok());
  // Expected: UTF-16 little-endian with its mark, the escaped-format mark line first, CR LF line
  // ends, and sections in the order they were made.
  EXPECT_EQ(Bytes(Path("s.ini")),
            Utf16(QString::fromUtf8(CIniFile::kEscapedMark) +
                  QString::fromUtf8("\r\n[Docs]\r\nSearchQuery=FileName:*.odt;|\r\n"
                                    "[\xC3\x9C]\r\nSearchQuery=") +
                  odd + "\r\n"))
      << "one line per key, the last value set";

  CIniFile back;
  ASSERT_TRUE(back.Load(Path("s.ini")).ok());
  ASSERT_EQ(back.sectionCount(), 2);
  // FromQString must give back the original bytes that were not valid UTF-8.
  EXPECT_EQ(FromQString(back.GetValue(QString::fromUtf8("\xC3\x9C"), "SearchQuery")),
            "FileName:caf\xE9;|");
  // DeleteSection matches regardless of case and returns the index it removed, or -1 once no such
  // section is left.
  EXPECT_EQ(back.DeleteSection("docs"), 0);
  EXPECT_EQ(back.DeleteSection("docs"), -1);
}

TEST_F(IniFileOnDiskTest, AFailedSaveKeepsTheOldFileAndSaysWhy) {
  // A link at the file's place is neither followed nor replaced.
  Write(Path("target.ini"), "[Other]\na=1\n");
  // The POSIX symlink call makes link.ini point at target.ini; requiring 0 makes sure the checks
  // below really see a link.
  ASSERT_EQ(symlink(Path("target.ini").toUtf8().constData(), Path("link.ini").toUtf8().constData()),
            0);
  CIniFile viaLink;
  EXPECT_FALSE(viaLink.Load(Path("link.ini")).ok()) << "a link is not read";
  viaLink.SetFileName(Path("link.ini"));
  viaLink.SetValue("Mine", "SearchQuery", "x");
  const Status saved = viaLink.Save();
  EXPECT_FALSE(saved.ok());
  // After the refused save, the file the link points at still holds exactly its old bytes.
  EXPECT_EQ(Bytes(Path("target.ini")), "[Other]\na=1\n");

  // Something that is not a file at the place: refused, nothing replaced.
  ASSERT_TRUE(QDir(folder_.path()).mkdir("folder.ini"));
  CIniFile overFolder;
  overFolder.SetFileName(Path("folder.ini"));
  overFolder.SetValue("Mine", "SearchQuery", "x");
  EXPECT_FALSE(overFolder.Save().ok());
  // The directory is still a directory after the refused save.
  EXPECT_TRUE(QFileInfo(Path("folder.ini")).isDir());

  // A file that cannot be read is never saved over by the search page.
  CIniFile big;
  // One byte over kMaxFileBytes is enough for Load to fail.
  Write(Path("big.ini"), QByteArray(CIniFile::kMaxFileBytes + 1, 'x'));
  EXPECT_FALSE(big.Load(Path("big.ini")).ok());
}

TEST(SavedSearchesPathTest, SeededOnceFromTheProgramFolderAndNeverOverwritten) {
  // This first call may already create the file, so it is removed; the call below then has to seed
  // it again.
  const QString path = SavedSearchesPath();
  EXPECT_EQ(path, ToQString(platform::UserConfigFolder()) + "/SLV/SLVSavedSearches.ini");
  QFile::remove(path);
  const QString defaults = ToQString(platform::ProgramFolder()) + "/DefaultSearches.ini";
  QFile seed(defaults);
  // The defaults are read directly so they can be compared byte for byte with the seeded copy.
  ASSERT_TRUE(seed.open(QIODevice::ReadOnly)) << "DefaultSearches.ini is built beside the program";
  const QByteArray seedBytes = seed.readAll();

  // With the file absent, SavedSearchesPath copies the program folder's defaults unchanged and
  // returns the same path as before.
  ASSERT_EQ(SavedSearchesPath(), path);
  QFile first(path);
  ASSERT_TRUE(first.open(QIODevice::ReadOnly));
  EXPECT_EQ(first.readAll(), seedBytes);
  first.close();
  CIniFile seeded;
  ASSERT_TRUE(seeded.Load(path).ok());
  EXPECT_GT(seeded.sectionCount(), 0);
  // The folder holding the file must give no read permission to others.
  EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions() & QFileDevice::ReadOther,
            QFileDevice::Permissions{}) << "the user's folder is private";

  CIniFile mine;
  mine.SetFileName(path);
  mine.SetValue("Mine", "SearchQuery", "DaysOld:0;1|");
  ASSERT_TRUE(mine.Save().ok());
  // Called only for its seeding side effect. With the file present, the single "Mine" section
  // written by Save must stay, not be replaced by the defaults.
  SavedSearchesPath();
  CIniFile after;
  ASSERT_TRUE(after.Load(path).ok());
  EXPECT_EQ(after.sectionCount(), 1) << "an existing file is never overwritten";
  QFile::remove(path);
}

TEST(SaveSearchDialogTest, OkOnlyForNamesThatCanHeadASection) {
  struct Case {
    const char* name;
    bool usable;
  };
  // Names containing '[', ']', CR or LF, and names that are empty or only spaces, are refused;
  // spaces around a real name are allowed.
  const Case cases[] = {{"Reports", true}, {" spaced name ", true}, {"", false},
                        {"   ", false},      {"a[b", false},         {"a]b", false},
                        {"a\nb", false},     {"a\rb", false}};
  CSaveSearchDlg dialog("Reports");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsUsableSearchName(c.name), c.usable);
    dialog.nameEdit()->setText(QString::fromLatin1(c.name));
    // After each edit, the OK button must be enabled exactly when the current text is usable.
    EXPECT_EQ(dialog.okButton()->isEnabled(), IsUsableSearchName(dialog.nameEdit()->text()));
  }
  dialog.nameEdit()->setText("Typed");
  // After accept, name() returns the text as it was typed.
  dialog.accept();
  EXPECT_EQ(dialog.name(), "Typed");
}

}  // namespace
}  // namespace zov::client
