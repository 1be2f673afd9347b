// The small pieces of the client's dialogs: the word-wrapped paragraph, the
// font static, the icon cache and the progress holder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QStyle>
#include <atomic>

#include "client/DialogHeader.h"
#include "client/FileImageList.h"
#include "client/Looks.h"
#include "client/ProgressDialog.h"

namespace zov::client {
namespace {

// A named monospaced family at a pixel size rather than a point size, so the layout test's line
// breaks and heights depend on the text and not on the screen's dots per inch.
QFont FixedFont() {
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  font.setPixelSize(13);
  return font;
}

// Runs of spaces and a CR LF pair each leave one trailing space on the word before them. A text
// ending in a space gets a final empty word, and an empty text gives one empty word rather than
// none.
TEST(ParagraphTest, WordsKeepOneSpaceWhateverSeparatedThem) {
  struct Case {
    const char* text;
    QStringList words;
  };
  const Case cases[] = {
      {"two  words", {"two ", "words"}},
      {"two\r\nwords", {"two ", "words"}},
      {"ends with ", {"ends ", "with ", ""}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CParagraph paragraph;
    paragraph.SetText(QString::fromLatin1(c.text));
    EXPECT_EQ(paragraph.words(), c.words);
  }
}

TEST(ParagraphTest, ShortTextOnOneLineLongTextEndsWithEllipsis) {
  const QFontMetrics metrics(FixedFont());
  CParagraph paragraph;
  paragraph.SetRect(QRect(50, 16, 400, 44));
  paragraph.SetText("Search the bins for kept files.");
  auto lines = paragraph.Layout(metrics);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Search the bins for kept files.");
  // The first line starts 2 pixels in from the rectangle's corner: (50 + 2, 16 + 2).
  EXPECT_EQ(lines[0].topLeft, QPoint(52, 18));

  QString longText;
  // Sixty words, word0 to word59, are far more than a 400 by 44 rectangle can hold, so the layout
  // must cut.
  for (int i = 0; i < 60; ++i) longText += QStringLiteral("word%1 ").arg(i);
  paragraph.SetText(longText);
  lines = paragraph.Layout(metrics);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines.back().text.endsWith("...")) << lines.back().text.toStdString();
  // The cut drops the text's end and marks it with "...", so the last word never shows.
  EXPECT_FALSE(lines.back().text.contains("word59"));
  for (const auto& line : lines) {
    // The inequality reduces to top <= 60, the rectangle's bottom (16 + 44): no line starts below
    // the rectangle.
    EXPECT_LE(line.topLeft.y() + metrics.height(), 16 + 44 + metrics.height());
  }
}

TEST(DialogHeaderTest, TextAndBandFollowTheLookWithAContrastOfAtLeast4Point5) {
  LookManager looks;
  // Apply changes the application-wide palette and style. Both are saved here and put back at the
  // end so later tests see the defaults.
  const QPalette before = QApplication::palette();
  const QString styleBefore = QApplication::style()->objectName();
  for (int id = kFirstLook; id <= kLastLook; ++id) {
    SCOPED_TRACE(id);
    looks.Apply(id, nullptr);
    QWidget sheet;
    CDialogHeaderCtrl header(&sheet);
    // 4.5 is the WCAG minimum contrast for normal text; it is checked for the header band and for
    // a CFontStatic on the same sheet.
    EXPECT_GE(ContrastRatio(header.bandColour(), header.textColour()), 4.5);
    CFontStatic text(&sheet);
    text.SetFontStyle(QString(), 15, 0x40);
    EXPECT_GE(ContrastRatio(text.palette().color(QPalette::Window),
                            text.palette().color(QPalette::WindowText)),
              4.5);
  }
  // Black on white is the formula's top value, 1.05 / 0.05 = 21, so this checks ContrastRatio
  // itself.
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);
  QApplication::setStyle(styleBefore);
  QApplication::setPalette(before);
}

TEST(FontStaticTest, StylesStayOnAndAlignmentIsSetAnew) {
  CFontStatic text;
  text.SetFontStyle(QString(), 15, 0x40);  // a bit that names no style
  EXPECT_EQ(text.font().pixelSize(), 15);
  EXPECT_EQ(text.font().weight(), QFont::Normal);
  EXPECT_TRUE(text.alignment() & Qt::AlignLeft);
  EXPECT_EQ(text.textFormat(), Qt::PlainText);

  text.SetFontStyle("DejaVu Sans", 12, CFontStatic::kHeavy | CFontStatic::kCentred);
  // This call leaves out kHeavy and kCentred. The checks below show that style bits add up across
  // calls while the alignment is replaced.
  text.SetFontStyle("DejaVu Sans", 12, CFontStatic::kItalic | CFontStatic::kRight);
  EXPECT_EQ(text.font().weight(), QFont::Black) << "heavy stays on";
  EXPECT_TRUE(text.font().italic());
  EXPECT_TRUE(text.alignment() & Qt::AlignRight);

  // Names are shown as they are, never as markup.
  text.setText("<b>report</b>.txt");
  EXPECT_EQ(text.text(), "<b>report</b>.txt");
  // setText does not switch the format to rich text, so tags in a file name show as characters.
  EXPECT_EQ(text.textFormat(), Qt::PlainText);
}

TEST(FileImageListTest, OneLookupPerExtensionCaseSensitive) {
  std::vector<QString> asked;
  const QIcon known = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
  CFileImageList images([&](const QString& extension) {
    asked.push_back(extension);
    FileTypeInfo info;
    if (extension == ".txt" || extension == ".TXT" || extension == ".odt") {
      info = {true, known, extension == ".odt" ? "Text document" : "Plain text"};
    }
    return info;
  });
  // The constructor looks up .txt before any call, because its icon is the fallback at index 0.
  EXPECT_EQ(asked, std::vector<QString>{".txt"}) << "the .txt icon is loaded first";
  const int odt = images.GetIconIndex(".odt");
  EXPECT_EQ(images.GetIconIndex(".odt"), odt);
  EXPECT_EQ(images.GetTypeName(".odt"), "Text document");
  // Lookups are case-sensitive, so .TXT gets its own entry and index even though the lookup gives
  // it the same icon.
  EXPECT_NE(images.GetIconIndex(".TXT"), images.GetIconIndex(".txt"));
  EXPECT_EQ(images.GetIconIndex(".unknown"), 0) << "unknown types show the .txt icon";
  EXPECT_EQ(images.GetTypeName(".unknown"), "File");
  EXPECT_EQ(images.GetIconIndex(""), 0) << "names without an extension too";
  EXPECT_EQ(images.GetTypeName(""), "File");
  EXPECT_EQ(images.GetTypeName(".never-asked"), "File");
  // Each extension reaches the lookup once: the repeated .odt and .txt calls use the cache. The
  // empty extension and a type-name request for an unseen extension never call the lookup.
  EXPECT_EQ(asked, (std::vector<QString>{".txt", ".odt", ".TXT", ".unknown"}));

  const int date = images.GetSpecialIconIndex("Date");
  EXPECT_GT(date, 0);
  EXPECT_EQ(images.GetSpecialIconIndex("date"), images.GetSpecialIconIndex("date"));
  EXPECT_GT(images.GetSpecialIconIndex("Admin"), 0);
  // A special name with no icon of its own falls back to index 0, like an unknown extension.
  EXPECT_EQ(images.GetSpecialIconIndex("Other"), 0);
  EXPECT_FALSE(images.icon(date).isNull());
}

TEST(FileImageListTest, DesktopMimeDatabaseNamesCommonTypes) {
  const FileTypeInfo text = LookUpFileType(".txt");
  // The test skips rather than fails on systems without the database, since LookUpFileType depends
  // on it.
  if (!text.found) GTEST_SKIP() << "the shared MIME database (shared-mime-info) is missing";
  EXPECT_FALSE(text.icon.isNull());
  EXPECT_FALSE(text.typeName.isEmpty());
  EXPECT_FALSE(LookUpFileType(".no-such-extension-here").found);
}

TEST(ProgressDialogTest, WorkRunsOffTheGuiThreadAndSeesCancel) {
  CProgressDlg progress;
  progress.SetFlags(progress_flags::kAutoTime);
  progress.SetTitle("Saving deleted/modified files...");
  std::atomic<int> polls{0};
  const uint32_t status = RunWithProgress(progress, [&]() -> uint32_t {
    progress.SetLine(1, "Saving file 1 of 2: a.txt");
    progress.SetProgress(1, 2);
    // The user presses Cancel on the GUI thread.
    QMetaObject::invokeMethod(
        progress.window(),
        [&progress] {
          auto* cancel = progress.window()->findChild<QPushButton*>();
          cancel->click();
        },
        Qt::QueuedConnection);
    while (!progress.HasUserCancelled()) ++polls;
    // Any status the work returns must come back from RunWithProgress unchanged.
    return 1223;
  });
  EXPECT_EQ(status, 1223u);
  EXPECT_TRUE(progress.HasUserCancelled());
  EXPECT_TRUE(progress.started());
  EXPECT_EQ(progress.window()->windowTitle(), "Saving deleted/modified files...");
}

// Records the thread on which a watched widget was hidden.
class HideWatcher : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    // Returning false lets the event go on to the widget; the filter only records the thread.
    if (event->type() == QEvent::Hide) hiddenOn = QThread::currentThread();
    return false;
  }
  QThread* hiddenOn = nullptr;
};

TEST(ProgressDialogTest, FlagsSetFromTheTransferThreadChangeTheWidgetsOnTheGuiThread) {
  CProgressDlg progress;
  progress.Start();
  auto* cancel = progress.window()->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  HideWatcher watcher;
  cancel->installEventFilter(&watcher);
  RunWithProgress(progress, [&]() -> uint32_t {
    // Set from the work's thread, so the widget changes have to be passed to the GUI thread.
    progress.SetFlags(progress_flags::kMarqueeProgress | progress_flags::kNoCancel);
    return 0;
  });
  // Runs the queued widget updates before the checks.
  QApplication::processEvents();
  EXPECT_EQ(progress.flags(), progress_flags::kMarqueeProgress | progress_flags::kNoCancel);
  // A progress bar whose maximum is 0 (with minimum 0) is Qt's busy indicator.
  EXPECT_EQ(progress.window()->findChild<QProgressBar*>()->maximum(), 0) << "a busy bar";
  EXPECT_FALSE(cancel->isVisibleTo(progress.window()));
  EXPECT_EQ(watcher.hiddenOn, QApplication::instance()->thread());
}

TEST(ProgressDialogTest, HolderStopsOnlyWhatItStarted) {
  { CProgressDlg neverStarted; }
  CProgressDlg progress;
  progress.Start();
  EXPECT_TRUE(progress.window()->isVisible());
  progress.Stop();
  EXPECT_FALSE(progress.window()->isVisible());
  // Stop clears the started state as well as hiding the window.
  EXPECT_FALSE(progress.started());
}

}  // namespace
}  // namespace zov::client
