// Both plugins as the file manager gets them: found by KIO's plugin loader
// on the plugin path, instantiated through their factories, and created by
// the KIO classes that build the context menu and the Properties dialog.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <KAbstractFileItemActionPlugin>
#include <KFileItem>
#include <KFileItemActions>
#include <KFileItemListProperties>
#include <KPluginFactory>
#include <KPluginMetaData>
#include <KPropertiesDialog>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "platform/SafePath.h"
#include "tests/shell/ShellTestSupport.h"

namespace zov::shell {
namespace {

constexpr char kMenuId[] = "SLVContextMenuHandler.SLVContextMenuExt";
constexpr char kPageId[] = "SLVPropertySheetHandler.SLVPropertySheetExt";

KPluginMetaData FindOurPlugin(const QString& pluginNamespace, const QString& id) {
  for (const KPluginMetaData& data : KPluginMetaData::findPlugins(pluginNamespace)) {
    if (data.pluginId() == id) return data;
  }
  return KPluginMetaData();
}

TEST(PluginLoadingTest, KioFindsAndInstantiatesBothPlugins) {
  const KPluginMetaData menu = FindOurPlugin("kf5/kfileitemaction", kMenuId);
  ASSERT_TRUE(menu.isValid()) << "the context-menu plugin is not on QT_PLUGIN_PATH";
  // One entry for every file-system object: a regular file and a folder.
  EXPECT_TRUE(menu.supportsMimeType("text/plain"));
  EXPECT_TRUE(menu.supportsMimeType("inode/directory"));
  auto menuPlugin = KPluginFactory::instantiatePlugin<KAbstractFileItemActionPlugin>(menu);
  EXPECT_NE(menuPlugin.plugin, nullptr) << menuPlugin.errorString.toStdString();
  delete menuPlugin.plugin;

  const KPluginMetaData page = FindOurPlugin("kf5/propertiesdialog", kPageId);
  ASSERT_TRUE(page.isValid()) << "the Properties plugin is not on QT_PLUGIN_PATH";
  // No MIME types: the Properties dialog creates it for every type.
  EXPECT_TRUE(page.mimeTypes().isEmpty());
  KFileItem item(QUrl::fromLocalFile("/"));
  KPropertiesDialog dialog(item);
  auto pagePlugin = KPluginFactory::instantiatePlugin<KPropertiesDialogPlugin>(page, &dialog);
  EXPECT_NE(pagePlugin.plugin, nullptr) << pagePlugin.errorString.toStdString();
}

// The file manager builds its menu from the plugin's MIME types: every kind
// of file-system object gets the entry, not only files and folders.
TEST(PluginLoadingTest, TheMenuIsOfferedForEveryKindOfFileSystemObject) {
  QTemporaryDir folder;
  const std::string top = folder.path().toStdString();
  ASSERT_EQ(mkfifo((top + "/fifo").c_str(), 0600), 0);
  platform::UniqueFd listening(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  (top + "/socket").copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::ofstream(top + "/empty");
  std::filesystem::create_symlink(top + "/nothing", top + "/dangling");
  QStringList paths = {QString::fromStdString(top + "/fifo"), QString::fromStdString(top + "/socket"),
                       QString::fromStdString(top + "/empty"),
                       QString::fromStdString(top + "/dangling"), "/dev/null"};
  // A block device where the machine shows one.
  for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
    if (entry.is_block_file()) {
      paths << QString::fromStdString(entry.path());
      break;
    }
  }
  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    KFileItemListProperties properties(KFileItemList{KFileItem(QUrl::fromLocalFile(path))});
    KFileItemActions actions;
    actions.setItemListProperties(properties);
    QMenu menu;
    actions.addActionsTo(&menu);
    EXPECT_NE(testing::FindAction(&menu, "slvdisplay"), nullptr) << properties.mimeType().toStdString();
  }
}

// The objects the KIO classes made from our libraries (our class name; the
// plugin's copy of the class is not the test's own).
template <typename Base>
int CountOurs(QObject* owner, const char* className) {
  int count = 0;
  for (Base* object : owner->findChildren<Base*>()) {
    if (qstrcmp(object->metaObject()->className(), className) == 0) ++count;
  }
  return count;
}

TEST(PluginLoadingTest, TheFileManagersMenuAndDialogCreateOurPlugins) {
  QTemporaryDir folder;
  const QString file = folder.path() + "/a.txt";
  std::ofstream(file.toStdString()) << "a";
  for (const QString& path : {file, folder.path()}) {
    SCOPED_TRACE(path.toStdString());
    KFileItemListProperties properties(KFileItemList{KFileItem(QUrl::fromLocalFile(path))});
    KFileItemActions actions;
    actions.setItemListProperties(properties);
    QMenu menu;
    actions.addActionsTo(&menu);
    QAction* command = testing::FindAction(&menu, "slvdisplay");
    ASSERT_NE(command, nullptr);
    if (path == file) {
      // The menu as the file manager shows it, with our submenu beside it.
      const QString shots = QStringLiteral(ZOV_TEST_SCREENSHOT_DIR);
      QDir().mkpath(shots);
      QMenu* submenu = nullptr;
      for (QAction* entry : menu.actions()) {
        if (entry->menu() != nullptr && entry->menu()->actions().contains(command)) submenu = entry->menu();
      }
      ASSERT_NE(submenu, nullptr);
      const QPixmap main = menu.grab();
      const QPixmap sub = submenu->grab();
      QImage both(main.width() + sub.width(), std::max(main.height(), sub.height()),
                  QImage::Format_RGB32);
      both.fill(Qt::white);
      QPainter painter(&both);
      painter.drawPixmap(0, 0, main);
      painter.drawPixmap(main.width(), 0, sub);
      painter.end();
      EXPECT_TRUE(both.save(shots + "/context-menu-salvora.png"));
    }

    KPropertiesDialog dialog{KFileItem(QUrl::fromLocalFile(path))};
    EXPECT_EQ(CountOurs<KPropertiesDialogPlugin>(&dialog, "zov::shell::FilePropSheetExt"), 1);
  }
}

}  // namespace
}  // namespace zov::shell
