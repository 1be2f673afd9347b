// The main window: its panes, the ribbon's list categories following the
// focus, the looks switched and kept in the profile, and screenshots of the
// window in each ribbon look and of the restore dialog for a person to look
// at (written into the build tree; the test only checks they are not blank).
#include <gtest/gtest.h>

#include <KApplicationTrader>
#include <KService>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <set>

#include "Eventually.h"
#include "FakeClientService.h"
#include "RecordingOpener.h"
#include "ScriptedPrompts.h"
#include "WholeColumns.h"
#include "client/DialogHeader.h"
#include "client/BinTree.h"
#include "client/ClientApp.h"
#include "client/ClientProfile.h"
#include "client/DeletedFileList.h"
#include "client/FileVersionsList.h"
#include "client/LocalPaths.h"
#include "client/DeletedFileModel.h"
#include "client/Looks.h"
#include "client/MainFrame.h"
#include "client/RestoreLocationDialog.h"
#include "client/SortableList.h"
#include "tests/fixtures/EnvironmentScope.h"

namespace zov::client {
namespace {

namespace fs = std::filesystem;

using testing::Eventually;

// Distinct colours in a grid of samples: a blank image has one or two.
int DistinctColours(const QImage& image) {
  // Samples every seventh pixel in each direction, so even a large grab is checked quickly. The
  // set counts each colour once.
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 7) {
    for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

// The folder is created relative to the current directory if it is absent. More than eight sampled
// colours is taken as "not blank".
void SaveScreenshot(QWidget& widget, const QString& name) {
  QDir().mkpath("screenshots");
  const QImage image = widget.grab().toImage();
  // An ASSERT in a void helper returns only from this helper. The calling test goes on, with the
  // failure recorded.
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(DistinctColours(image), 8) << name.toStdString() << " looks blank";
  EXPECT_TRUE(image.save("screenshots/" + name + ".png")) << name.toStdString();
}

// The profile file is removed before and after each test, so a look or dock layout saved by one
// test never reaches the next. Tests that check persistence build two frames within one test.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override { QFile::remove(ClientProfile::FilePath()); }
  void TearDown() override { QFile::remove(ClientProfile::FilePath()); }

  // Records what would have been shown to the user. Tests clear its messages before each call
  // whose messages they count.
  testing::ScriptedPrompts prompts_;
};

TEST_F(FrameTest, TheUserGuideSaysWhenNoBrowserCanShowIt) {
  // One pass with an opener that reports an application for the page and one without. With one,
  // only the guide's local file goes to it. Without one, nothing is opened and a single message
  // names the guide's file.
  for (const bool browser : {true, false}) {
    SCOPED_TRACE(browser);
    testing::RecordingOpener opener;
    opener.hasApplications = browser;
    prompts_.messages.clear();
    ShowUserGuide(prompts_, opener, nullptr);
    if (browser) {
      ASSERT_EQ(opener.pages.size(), 1);
      EXPECT_TRUE(opener.pages[0].toLocalFile().endsWith("/Salvora User Guide.html"));
      EXPECT_TRUE(prompts_.messages.isEmpty());
    } else {
      EXPECT_TRUE(opener.pages.isEmpty());
      ASSERT_EQ(prompts_.messages.size(), 1);
      EXPECT_TRUE(prompts_.messages[0].startsWith("No web browser is set up on this computer"))
          << prompts_.messages[0].toStdString();
      EXPECT_TRUE(prompts_.messages[0].contains("Salvora User Guide.html"));
    }
  }
}

// A program folder whose name is not UTF-8: the guide in it is found, and
// the browser is handed a URL of the guide's own bytes.
TEST_F(FrameTest, TheUserGuideInAFolderNamedInBytesReachesTheBrowserByItsBytes) {
  QTemporaryDir top;
  ASSERT_TRUE(top.isValid());
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so this name reaches the browser intact
  // only if the path is carried as bytes throughout.
  const std::string folder = top.path().toStdString() + "/program-\xff\xfe";
  const std::string guide = folder + "/Salvora User Guide.html";
  ASSERT_TRUE(fs::create_directory(folder));
  std::ofstream(guide) << "<html></html>\n";
  zov::testing::EnvironmentScope environment({"ZOV_PROGRAM_DIR"});
  // Points the program folder at the byte-named folder, so the guide written above is the one
  // found.
  setenv("ZOV_PROGRAM_DIR", folder.c_str(), 1);
  testing::RecordingOpener opener;
  prompts_.messages.clear();
  ShowUserGuide(prompts_, opener, nullptr);
  EXPECT_TRUE(prompts_.messages.isEmpty()) << prompts_.messages.join("\n").toStdString();
  ASSERT_EQ(opener.pages.size(), 1);
  // Compared as std::string bytes rather than as QString, so any lossy decoding of the URL's path
  // fails here.
  EXPECT_EQ(PathOfFileUrl(opener.pages[0]), guide);
  fs::remove_all(folder);
}

// The desktop's own programs, as .desktop files of the user's data folder:
// a program that takes text/html only as a kind of text/plain does not show
// the guide, a browser that names the type does, and one that cannot be
// started is said.
TEST_F(FrameTest, TheUserGuideAsksForABrowserOfWebPagesAndSaysWhenItCannotStart) {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // Files are written into these locations below, so the test stops unless they lie under the
  // temporary folder rather than in the user's real desktop data.
  ASSERT_TRUE(data.startsWith(QDir::tempPath())) << "not the tests' own data folder: "
                                                 << data.toStdString();
  ASSERT_TRUE(QDir().mkpath(data + "/applications"));
  ASSERT_TRUE(QDir().mkpath(config));
  // The ASSERT inside the lambda returns only from the lambda, not from the test.
  auto write = [](const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  // A text editor, the preferred program for text/plain.
  write(data + "/applications/zov-test-editor.desktop",
        "[Desktop Entry]\nType=Application\nName=Test editor\nExec=/nonexistent/zov-test-editor "
        "%f\nMimeType=text/plain;\n");
  // The preferences name the browser for text/html and https before its .desktop file exists, so
  // the first part sees only the editor as a candidate.
  write(config + "/mimeapps.list",
        "[Default Applications]\ntext/plain=zov-test-editor.desktop\n"
        "text/html=zov-test-browser.desktop\nx-scheme-handler/https=zov-test-browser.desktop\n");
  // The desktop's service database picks up the new file with a delay, so the test waits until the
  // entry is known before querying.
  ASSERT_TRUE(Eventually([] { return KService::serviceByDesktopName("zov-test-editor"); }));

  DesktopOpener desktop;
  bool webProgramInstalled = false;
  // An installed program that lists text/html itself makes the "no browser" case impossible here.
  // That part is then skipped and recorded as a test property.
  for (const KService::Ptr& program : KApplicationTrader::queryByMimeType("text/html")) {
    // serviceTypes holds the types the program lists. The editor lists only text/plain, so it can
    // only appear in the text/html query through type inheritance.
    webProgramInstalled |= program->serviceTypes().contains("text/html");
  }
  if (webProgramInstalled) {
    RecordProperty("inheritedEditorCase", "not run: a program here shows text/html itself");
  } else {
    prompts_.messages.clear();
    ShowUserGuide(prompts_, desktop, nullptr);
    // Exactly one message means the editor was not used to show the page.
    ASSERT_EQ(prompts_.messages.size(), 1) << "the editor was taken for a browser";
    EXPECT_TRUE(prompts_.messages[0].startsWith("No web browser is set up on this computer"))
        << prompts_.messages[0].toStdString();
  }

  // A browser of web pages and addresses, preferred, whose program is not
  // there: the guide and the website say so once the start failed.
  write(data + "/applications/zov-test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Test browser\nExec=/nonexistent/zov-test-browser "
        "%u\nMimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n");
  ASSERT_TRUE(Eventually([] { return KService::serviceByDesktopName("zov-test-browser"); }));
  prompts_.messages.clear();
  ShowUserGuide(prompts_, desktop, nullptr);
  // The failed start is reported after the launch attempt and not during ShowUserGuide, so the
  // test waits for the message.
  ASSERT_TRUE(Eventually([&] { return prompts_.messages.size() == 1; }))
      << "a browser that could not start was not said";
  EXPECT_TRUE(prompts_.messages[0].startsWith("The web browser could not be started, so '"))
      << prompts_.messages[0].toStdString();
  EXPECT_TRUE(prompts_.messages[0].contains("Salvora User Guide.html"));

  // The same failed start through a frame built with the desktop opener. The action found by its
  // id must report it with kWebAddress in the message.
  ClientProfile profile;
  CMainFrame frame(profile, prompts_, nullptr, &desktop);
  prompts_.messages.clear();
  ASSERT_NE(frame.actions().Find(32828), nullptr);
  frame.actions().Find(32828)->trigger();
  ASSERT_TRUE(Eventually([&] { return prompts_.messages.size() == 1; }));
  EXPECT_TRUE(prompts_.messages[0].contains(kWebAddress)) << prompts_.messages[0].toStdString();
  EXPECT_TRUE(prompts_.messages[0].startsWith("The web browser could not be started"))
      << prompts_.messages[0].toStdString();

  // Removes what this test wrote, so later tests see the desktop as it was.
  QFile::remove(data + "/applications/zov-test-editor.desktop");
  QFile::remove(data + "/applications/zov-test-browser.desktop");
  QFile::remove(config + "/mimeapps.list");
}

TEST_F(FrameTest, PanesAndContextCategoriesFollowTheFocus) {
  ClientProfile profile;
  CMainFrame frame(profile, prompts_);
  frame.show();
  // Focus, and the click focus the steps below depend on, only change in an active window, so
  // activation is awaited first.
  QApplication::setActiveWindow(&frame);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));

  EXPECT_EQ(frame.windowTitle(), "Salvora");
  EXPECT_EQ(frame.navigationBar()->windowTitle(), "Shortcuts");
  EXPECT_EQ(frame.versionsPane()->windowTitle(), "Previous Versions");
  EXPECT_EQ(frame.statusText()->text(), "Ready");
  EXPECT_EQ(frame.ribbon()->tabText(0), "&Home");
  EXPECT_FALSE(frame.ribbon()->isContextCategoryVisible(command::kRecoverableFilesCategory));
  EXPECT_FALSE(frame.ribbon()->isContextCategoryVisible(command::kPreviousVersionsCategory));
  // The cast makes both sides QWidget pointers for the comparison.
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(frame.binTree())) << "the tree has the focus at start";
  EXPECT_EQ(frame.binTree()->currentItem(), nullptr);
  // The empty-list text is set only when a selected folder is found empty. With nothing selected
  // it must stay blank.
  EXPECT_TRUE(frame.deletedFileList()->emptyListText().isEmpty())
      << "no folder is selected, so none was found empty: "
      << frame.deletedFileList()->emptyListText().toStdString();

  // Focusing the deleted-file list shows its context category and makes that tab current.
  QTest::mouseClick(frame.deletedFileList()->viewport(), Qt::LeftButton);
  EXPECT_TRUE(frame.ribbon()->isContextCategoryVisible(command::kRecoverableFilesCategory));
  EXPECT_EQ(frame.ribbon()->tabText(frame.ribbon()->currentIndex()), "Recoverable Files");

  QTest::mouseClick(frame.versionsList()->viewport(), Qt::LeftButton);
  EXPECT_EQ(frame.ribbon()->tabText(frame.ribbon()->currentIndex()), "Previous Versions");

  // Focus back on the tree hides both categories and returns the ribbon to its first tab.
  QTest::mouseClick(frame.binTree()->viewport(), Qt::LeftButton);
  EXPECT_FALSE(frame.ribbon()->isContextCategoryVisible(command::kRecoverableFilesCategory));
  EXPECT_FALSE(frame.ribbon()->isContextCategoryVisible(command::kPreviousVersionsCategory));
  EXPECT_EQ(frame.ribbon()->currentIndex(), 0);

  // A right click on the ribbon opens no menu.
  QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(20, 20));
  // sendEvent delivers the event before returning, so any menu the ribbon opened would already be
  // the active popup.
  QApplication::sendEvent(frame.ribbon(), &rightClick);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// Each block builds a fresh ClientProfile on the same file. The first block switches looks, the
// second checks the last choice on a new start, and the third writes values directly.
TEST_F(FrameTest, LooksAreSwitchedAndKeptInTheProfile) {
  {
    ClientProfile profile;
    CMainFrame frame(profile, prompts_);
    EXPECT_EQ(frame.applicationLook(), kDefaultApplicationLook) << "a fresh profile shows blue";
    EXPECT_FALSE(profile.settings().contains(kApplicationLookKey)) << "nothing written yet";

    std::set<QRgb> windowColours;
    for (const LookChoice& look : RibbonLooks()) {
      SCOPED_TRACE(look.id);
      // Each trigger writes the profile immediately: a second ClientProfile reads the id back
      // while the frame still exists.
      frame.actions().Find(look.id)->trigger();
      EXPECT_EQ(frame.applicationLook(), look.id);
      EXPECT_EQ(ClientProfile().intValue(kApplicationLookKey, 0), look.id);
      // The looks menu keeps exactly one action checked: the one whose data equals the chosen id.
      for (QAction* action : frame.ribbon()->looks()->actions()) {
        EXPECT_EQ(action->isChecked(), action->data().toInt() == look.id);
      }
      // Each look sets the application-wide palette. The set of window colours must end up as
      // large as the list of looks.
      windowColours.insert(QApplication::palette().color(QPalette::Window).rgb());
    }
    EXPECT_EQ(windowColours.size(), RibbonLooks().size()) << "each look has its own colours";

    // Chosen last, so the next block starts with this look.
    frame.actions().Find(216)->trigger();  // black
  }
  {
    ClientProfile profile;
    CMainFrame frame(profile, prompts_);
    EXPECT_EQ(frame.applicationLook(), 216) << "the next start shows black";
    for (QAction* action : frame.ribbon()->looks()->actions()) {
      EXPECT_EQ(action->isChecked(), action->data().toInt() == 216);
    }
  }
  {
    // Looks outside the ribbon are applied too; a damaged value shows blue.
    ClientProfile profile;
    // A stored value that no looks-menu action carries is still applied. The style changes, and no
    // ribbon look is checked.
    profile.setValue(kApplicationLookKey, 207);
    CMainFrame windows(profile, prompts_);
    EXPECT_EQ(windows.applicationLook(), 207);
    EXPECT_EQ(QApplication::style()->objectName().toLower(), "windows");
    for (QAction* action : windows.ribbon()->looks()->actions()) EXPECT_FALSE(action->isChecked());
    // An unrecognised stored value shows the default look, and the frame leaves the stored value
    // as it was.
    profile.setValue(kApplicationLookKey, 4242);
    CMainFrame damaged(profile, prompts_);
    EXPECT_EQ(damaged.applicationLook(), kDefaultApplicationLook);
    EXPECT_EQ(ClientProfile().intValue(kApplicationLookKey, 0), 4242) << "nothing written";
  }
}

// Docking the pane on the right and closing the frame stores the layout. The next frame on the
// same profile file restores it.
TEST_F(FrameTest, DockLayoutIsKeptAcrossStarts) {
  {
    ClientProfile profile;
    CMainFrame frame(profile, prompts_);
    frame.show();
    frame.addDockWidget(Qt::RightDockWidgetArea, frame.versionsPane());
    frame.close();
  }
  ClientProfile profile;
  CMainFrame frame(profile, prompts_);
  frame.show();
  EXPECT_EQ(frame.dockWidgetArea(frame.versionsPane()), Qt::RightDockWidgetArea);
}

TEST_F(FrameTest, RibbonLabelsAreWholeAndShareOneBaselineAt1100Pixels) {
  // Also run at a scale factor of 2 (see tests/CMakeLists.txt).
  ClientProfile profile;
  CMainFrame frame(profile, prompts_);
  frame.resize(1100, 720);
  frame.show();
  QApplication::processEvents();
  for (int tab = 0; tab < frame.ribbon()->count(); ++tab) {
    SCOPED_TRACE(tab);
    // Context category tabs stay hidden until their pane has the focus, so each tab is shown
    // before its page is laid out and checked.
    frame.ribbon()->setTabVisible(tab, true);
    frame.ribbon()->setCurrentIndex(tab);
    QApplication::processEvents();
    int largeHeight = -1;
    for (QToolButton* button : frame.ribbon()->widget(tab)->findChildren<QToolButton*>()) {
      // Buttons inside a collapsed panel are not visible relative to the ribbon, so they are
      // skipped.
      if (!button->isVisibleTo(frame.ribbon())) continue;  // in a collapsed panel
      SCOPED_TRACE(button->text().toStdString());
      EXPECT_GE(button->width(), button->sizeHint().width()) << "the label is cut";
      // Only large buttons, with text under the icon, must take two lines, have 32x32 icons and
      // share one height.
      if (button->toolButtonStyle() != Qt::ToolButtonTextUnderIcon) continue;
      EXPECT_EQ(button->text().count('\n'), 1) << "a large label takes two lines";
      EXPECT_EQ(button->icon().actualSize(QSize(32, 32)), QSize(32, 32));
      // The first large button on each tab sets the height that the rest on that tab must match.
      if (largeHeight < 0) largeHeight = button->height();
      EXPECT_EQ(button->height(), largeHeight) << "labels share one baseline";
    }
  }
  // Narrower, the page scrolls rather than overlapping or cutting labels.
  frame.resize(700, 720);
  frame.ribbon()->setCurrentIndex(0);
  // Lets the layout react to the resize before any widths are read.
  QApplication::processEvents();
  for (QToolButton* button : frame.ribbon()->widget(0)->findChildren<QToolButton*>()) {
    if (!button->isVisibleTo(frame.ribbon())) continue;
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
  }
}

TEST_F(FrameTest, RibbonLabelsOfPanelsThatDoNotFitCollapseIntoMenusKeepingEveryCommand) {
  // Also run at a scale factor of 2 (see tests/CMakeLists.txt).
  ClientProfile profile;
  CMainFrame frame(profile, prompts_);
  frame.resize(1100, 720);
  frame.show();
  QApplication::processEvents();
  for (int tab = 0; tab < frame.ribbon()->count(); ++tab) {
    SCOPED_TRACE(frame.ribbon()->tabText(tab).toStdString());
    frame.ribbon()->setTabVisible(tab, true);
    frame.ribbon()->setCurrentIndex(tab);
    QApplication::processEvents();
    // Each ribbon page is a scroll area, so "in view" means inside its viewport, not merely inside
    // the page widget.
    auto* page = qobject_cast<QScrollArea*>(frame.ribbon()->widget(tab));
    ASSERT_NE(page, nullptr);
    const QRect shown = page->viewport()->rect();
    // Maps the widget's origin into viewport coordinates. The whole rectangle must fit, so a
    // widget partly scrolled off fails.
    const auto inView = [&](QWidget* widget) {
      return widget->isVisibleTo(frame.ribbon()) &&
             shown.contains(QRect(widget->mapTo(page->viewport(), QPoint(0, 0)), widget->size()));
    };
    // Every panel, whole or collapsed, shows whole.
    QList<QAction*> commands;
    QList<QMenu*> reachableMenus;
    for (QWidget* widget : page->widget()->findChildren<QWidget*>()) {
      // Panels are recognised by object name: "ribbonPanel" for a whole one and
      // "ribbonCollapsedPanel" for one collapsed into a menu.
      const bool panel = widget->objectName() == "ribbonPanel";
      const bool collapsed = widget->objectName() == "ribbonCollapsedPanel";
      if ((panel || collapsed) && widget->isVisibleTo(frame.ribbon())) {
        EXPECT_TRUE(inView(widget))
            << "a panel is cut or off the page: "
            << QString("%1,%2 %3x%4 in %5x%6")
                   .arg(widget->mapTo(page->viewport(), QPoint(0, 0)).x())
                   .arg(widget->mapTo(page->viewport(), QPoint(0, 0)).y())
                   .arg(widget->width())
                   .arg(widget->height())
                   .arg(shown.width())
                   .arg(shown.height())
                   .toStdString();
      }
      auto* button = qobject_cast<QToolButton*>(widget);
      if (button == nullptr) continue;
      // A collapsed panel is itself a tool button, and its own action is not a command. Its menu
      // is still gathered below when the button is in view.
      if (!collapsed && button->defaultAction() != nullptr) commands << button->defaultAction();
      if (button->menu() != nullptr && inView(button)) reachableMenus << button->menu();
    }
    // A tab with no commands would pass the loop below with nothing checked, so at least one is
    // required.
    ASSERT_FALSE(commands.isEmpty());
    // Every command: a button in view, or an item of a menu in view.
    for (QAction* command : commands) {
      SCOPED_TRACE(command->text().toStdString());
      // A command counts as reachable if some in-view button carries it, or if it is an item of a
      // menu whose button is in view.
      bool reachable = false;
      for (QToolButton* button : page->widget()->findChildren<QToolButton*>()) {
        if (button->defaultAction() == command && inView(button)) reachable = true;
      }
      for (QMenu* menu : reachableMenus) {
        if (menu->actions().contains(command)) reachable = true;
      }
      EXPECT_TRUE(reachable) << "the command cannot be reached";
    }
  }
}

TEST_F(FrameTest, AClosedPaneComesBackFromTheRibbon) {
  {
    ClientProfile profile;
    CMainFrame frame(profile, prompts_);
    frame.show();
    // Closing the pane and then the frame saves the layout with the pane hidden. The second frame
    // must restore it hidden.
    frame.versionsPane()->close();
    frame.close();
  }
  ClientProfile profile;
  CMainFrame frame(profile, prompts_);
  frame.show();
  EXPECT_FALSE(frame.versionsPane()->isVisible()) << "the layout was saved with the pane closed";
  // The pane's toggle action is the only way back shown here, so the ribbon must have a button
  // carrying it.
  QAction* show = frame.versionsPane()->toggleViewAction();
  const auto buttons = frame.ribbon()->findChildren<QToolButton*>();
  EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(),
                          [show](QToolButton* button) { return button->defaultAction() == show; }))
      << "the ribbon offers the pane";
  show->trigger();
  EXPECT_TRUE(frame.versionsPane()->isVisible());
}

TEST_F(FrameTest, AltKeysOpenTheCornerMenusAndContextTabsCarryTheirColour) {
  ClientProfile profile;
  CMainFrame frame(profile, prompts_);
  frame.show();
  QApplication::setActiveWindow(&frame);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  // Alt with F must open the application button's menu, and Alt with S the colour scheme button's
  // menu.
  for (auto [key, button] : {std::pair{Qt::Key_F, frame.ribbon()->applicationButton()},
                             std::pair{Qt::Key_S, frame.ribbon()->colorSchemeButton()}}) {
    QWidget* opened = nullptr;
    // The menu runs its own loop: note it and close it from there.
    QTimer::singleShot(0, [&opened] {
      opened = QApplication::activePopupWidget();
      if (opened != nullptr) opened->close();
    });
    QTest::keyClick(&frame, key, Qt::AltModifier);
    // Still Qt's wait, which reports to Qt's log and not to this test: the
    // menu is not seen opening here, which is still to be looked into.
    QTRY_VERIFY(opened != nullptr);
    EXPECT_EQ(opened, button->menu());
  }
  // The File menu's closing label is an item every style draws.
  const QList<QAction*> items = frame.ribbon()->applicationButton()->menu()->actions();
  ASSERT_FALSE(items.isEmpty());
  // The last File menu item must be an action with text, not a separator.
  EXPECT_EQ(items.back()->text(), "Thank you from Zovrine...");
  EXPECT_FALSE(items.back()->isSeparator());

  // A context category's tab shows its colour in every look.
  for (const LookChoice& look : RibbonLooks()) {
    SCOPED_TRACE(look.id);
    // Applies each look directly and shows the category before the tab bar is grabbed.
    frame.OnApplicationLook(look.id);
    frame.ribbon()->ShowContextCategory(command::kRecoverableFilesCategory);
    QTabBar* tabs = frame.ribbon()->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    const QImage image = tabs->grab().toImage();
    const QRect tab = tabs->tabRect(tabs->currentIndex());
    // Reads one pixel row below the current tab's top edge, at its centre, and compares it exactly
    // with the category's fixed colour.
    EXPECT_EQ(image.pixelColor(tab.center().x(), tab.top() + 1), QColor(40, 130, 60));
  }
}

std::shared_ptr<const CBinListItem> Row(const char* name, const char* folder, int64_t size,
                                        const char* deleted) {
  // The unique name is the name in braces, so rows with the same name share it, as the three
  // report rows do.
  auto item = std::make_shared<CBinListItem>();
  item->UniqueName = std::string("{") + name + "}";
  item->FileName = name;
  item->ParentFolder = folder;
  item->FileSize = size;
  item->DeleteTime = deleted;
  item->UserName = "alice";
  item->UserDomain = "fs1";
  item->ProcessName = "/usr/bin/libreoffice";
  return item;
}

TEST_F(FrameTest, ScreenshotsOfEachLookAndOfTheRestoreDialog) {
  // A filled tree, list and versions pane, from a service that answers
  // from tables. At a scale factor of 2 (QT_SCALE_FACTOR=2, a test of its
  // own) the files get "-x2" in their names.
  const QString scale = qApp->devicePixelRatio() > 1.5 ? QStringLiteral("-x2") : QString();
  testing::FakeClientService service;
  // The entry under the empty key lists two volumes, the first with a label and the second
  // without.
  service.bins[""] = {0,
                      {BinVolume{"Volume{1}", "Data (/srv/data/)", "/srv/data/", "Data"},
                       BinVolume{"Volume{2}", "(/home/)", "/home/", ""}}};
  service.subDirs["/"] = {"docs", "pictures", "projects"};
  // All six rows are in /docs/. Three share the report's name and differ in size and deletion
  // time.
  service.items = {
      Row("Quarterly report.odt", "/docs/", 48213, "2024-07-15 10:20:30.250"),
      Row("Quarterly report.odt", "/docs/", 47100, "2024-07-14 08:00:00.000"),
      Row("Quarterly report.odt", "/docs/", 45022, "2024-07-10 16:42:05.000"),
      Row("budget <draft>.ods", "/docs/", 1 << 20, "2024-07-13 17:45:12.000"),
      Row("photo.jpg", "/docs/", 3500000, "2024-06-01 09:10:11.000"),
      Row("notes", "/docs/", 120, "2024-05-30 12:00:00.000"),
  };
  testing::RecordingOpener opener;
  ClientProfile profile;
  // At the size the window opens at.
  CMainFrame frame(profile, prompts_, &service, &opener);
  frame.show();
  QApplication::setActiveWindow(&frame);
  frame.StartPopulating();
  // Populating happens after StartPopulating returns, so the test waits until both volumes appear
  // in the tree.
  ASSERT_TRUE(Eventually([&] { return frame.binTree()->topLevelItemCount() == 2; }));
  QTreeWidgetItem* volume = frame.binTree()->topLevelItem(0);
  volume->setExpanded(true);
  ASSERT_EQ(volume->childCount(), 3);
  frame.binTree()->setCurrentItem(volume->child(0));
  // The six items give 4 rows: the three report rows make one, plus budget, photo and notes.
  ASSERT_EQ(frame.deletedFileModel()->rowCount(), 4);
  // The first file the service listed, wherever the sort shows it.
  frame.deletedFileList()->selectionModel()->select(
      frame.deletedFileList()->proxy()->mapFromSource(frame.deletedFileModel()->index(0, 0)),
      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Runs the selection timer's tick now rather than waiting for it, so the versions pane is filled
  // at once with the report's 3 versions.
  frame.deletedFileList()->SelectionTimerTick();
  ASSERT_EQ(frame.versionsList()->model()->rowCount(), 3);
  // With focus on the list, its context category is shown in every screenshot.
  frame.deletedFileList()->setFocus();
  for (const LookChoice& look : RibbonLooks()) {
    frame.OnApplicationLook(look.id);
    QApplication::processEvents();
    SaveScreenshot(frame, QString("main-window-%1%2").arg(look.id).arg(scale));
  }
  // Every title and cell of both lists is whole at the window's size; the
  // columns beyond the window's width, scrolled into view, in a shot too.
  EXPECT_EQ(testing::CutColumns(*frame.deletedFileList()), QStringList());
  EXPECT_EQ(testing::CutColumns(*frame.versionsList()), QStringList());
  frame.OnApplicationLook(kDefaultApplicationLook);
  for (QAbstractScrollArea* list : {static_cast<QAbstractScrollArea*>(frame.deletedFileList()),
                                    static_cast<QAbstractScrollArea*>(frame.versionsList())}) {
    // Scrolling to the maximum brings the rightmost columns into the next screenshot.
    list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
  }
  QApplication::processEvents();
  SaveScreenshot(frame, QString("main-window-%1-scrolled%2").arg(kDefaultApplicationLook).arg(scale));

  for (int id : {215, 216}) {
    frame.OnApplicationLook(id);
    // The dialog's question and both paths are fixed text. Nothing here computes the count or the
    // size.
    CAreYouSureRestoreDlg dialog(
        "Are you sure you would like to restore 3 files totaling 137 KB?\n\nIf multiple "
        "versions of the same file are restored, they will be renamed and not overwritten. This "
        "operation cannot be undone.",
        "/srv/data/docs/", "/docs/", prompts_);
    dialog.show();
    QApplication::processEvents();
    SaveScreenshot(dialog, QString("restore-dialog-%1%2").arg(id).arg(scale));
    // A bare widget holds the header and one label, so the header can be seen in each of the two
    // looks.
    QWidget sheet;
    auto* layout = new QVBoxLayout(&sheet);
    CDialogHeaderCtrl* header = CDialogHeaderCtrl::AddToSheet(&sheet);
    header->SetTitle("Search for recoverable files");
    header->SetIcon(QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView));
    header->SetDescription("Find kept files by name, date, size, user and program.");
    layout->addWidget(new QLabel("Criteria...", &sheet));
    sheet.resize(480, 160);
    sheet.show();
    QApplication::processEvents();
    SaveScreenshot(sheet, QString("dialog-header-%1%2").arg(id).arg(scale));
  }
  // The palette and style are application-wide, so the default look is put back for whatever runs
  // after this test.
  frame.OnApplicationLook(kDefaultApplicationLook);
}

}  // namespace
}  // namespace zov::client
