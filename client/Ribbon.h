// CSLVMFCRibbonBar: the ribbon across the top of the main window. One tab per
// category ("Home", and the context categories "Recoverable Files" and
// "Previous Versions", hidden until their list has the focus), each a row of
// panels of buttons over a caption (panels that do not fit the window's
// width, from the right, collapse into one button whose menu holds their
// commands, so every command stays reachable); the application button on the left with
// "E&xit", and the "Color Scheme" button on the right. Right clicks on the
// ribbon open no menu.
//
// Every button is bound to the command's QAction, found by command id in a
// CommandActions registry, so the ribbon, the popup menus and the keys share
// one action per command and its enabled state.
//
// GUI thread only.
#pragma once

#include <QActionGroup>
#include <QHash>
#include <QTabWidget>
#include <QToolButton>

class QAction;
class QMenu;

namespace zov::client {

class RibbonPage;

// One QAction per command id; owned by the registry's parent widget.
class CommandActions {
 public:
  explicit CommandActions(QObject* owner) : owner_(owner) {}
  // The action of `id`, made with `text` on first use.
  QAction* Get(int id, const QString& text = QString());
  QAction* Find(int id) const { return actions_.value(id, nullptr); }

 private:
  QObject* owner_;
  QHash<int, QAction*> actions_;
};

// Command ids that the ribbon itself knows.
namespace command {
inline constexpr int kAbout = 57664;
inline constexpr int kExit = 57665;
inline constexpr int kConnectPath = 32775;
inline constexpr int kConnectServer = 32803;
inline constexpr int kRecoverableFilesCategory = 32818;
inline constexpr int kPreviousVersionsCategory = 32819;
}  // namespace command

class CSLVMFCRibbonBar : public QTabWidget {
  Q_OBJECT
 public:
  CSLVMFCRibbonBar(CommandActions& actions, QWidget* parent = nullptr);

  // Shows a context category's tab (32818 or 32819) and makes it current.
  void ShowContextCategory(int categoryId);
  // Hides both context categories.
  void HideContextCategories();
  bool isContextCategoryVisible(int categoryId) const;
  // Adds the "Panes" panel to "Home": one button per pane that shows it
  // again after it was closed.
  void AddPanesPanel(const QList<QAction*>& paneActions);

  // The "Color Scheme" choices: checkable actions of looks 215..218 and 206.
  QActionGroup* looks() const { return looks_; }
  QToolButton* applicationButton() const { return applicationButton_; }
  QToolButton* colorSchemeButton() const { return colorSchemeButton_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // Makes the ribbon as tall as its tabs and its tallest page need.
  void FitHeight();
  int TabOf(int categoryId) const;

  CommandActions& actions_;
  QActionGroup* looks_ = nullptr;
  QToolButton* applicationButton_ = nullptr;
  QToolButton* colorSchemeButton_ = nullptr;
  RibbonPage* homePage_ = nullptr;
  int recoverableTab_ = -1;
  int versionsTab_ = -1;
};

}  // namespace zov::client
