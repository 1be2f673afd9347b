#include "client/Ribbon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QPainter>
#include <QResizeEvent>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>

#include "client/CommandPrompts.h"
#include "client/FileImageList.h"
#include "client/Looks.h"

namespace zov::client {
namespace {

struct Button {
  int id;
  const char* text;
  const char* icon;  // theme icon name
  bool large;
};

struct Panel {
  const char* caption;
  std::vector<Button> buttons;
};

struct Category {
  const char* tab;
  int contextId;  // 0 for "Home"
  QColor colour;
  const char* group;  // the context category's name, shown as the tab's tooltip
  std::vector<Panel> panels;
};

const std::vector<Category>& Categories() {
  static const std::vector<Category> categories = {
      {"&Home", 0, QColor(), nullptr,
       {{"Manage",
         {{32803, "Connect to SLV", "network-server", true},
          {32776, "Disconnect from SLV", "network-offline", true},
          {32837, "Configure SLV Settings", "preferences-system", true}}},
        {"Search", {{32840, "Search for recoverable files", "system-search", true}}},
        {"Restore / Save",
         {{32786, "Restore deleted folder", "edit-undo", true},
          {32846, "Save    deleted folder", "document-save", true}}},
        {"Empty",
         {{32777, "Empty selected Salvora", "user-trash-full", true},
          {32787, "Empty selected folder from SLV", "edit-delete", true}}},
        {"Explore",
         {{32801, "Open folder in the file manager", "folder-open", true},
          {32828, "Visit our Website", "web-browser", true},
          {command::kAbout, "About Salvora", "help-about", true}}}}},
      {"Recoverable Files", command::kRecoverableFilesCategory, QColor(40, 130, 60),
       "Recoverable Files List",
       {{"Preview",
         {{32811, "Open deleted file", "document-open", true},
          {32812, "Open deleted file with...", "system-run", true}}},
        {"Restore / Save",
         {{32788, "Restore latest version", "edit-undo", true},
          {32847, "Save latest version", "document-save", true},
          {32789, "Restore all versions", "edit-undo", true},
          {32848, "Save all versions", "document-save-as", true}}},
        {"Empty", {{32790, "Remove selected files from the SLV", "edit-delete", true}}},
        {"Select",
         {{32791, "Select all", "edit-select-all", false},
          {32792, "Select none", "edit-clear", false},
          {32793, "Invert selection", "view-refresh", false}}}}},
      {"Previous Versions", command::kPreviousVersionsCategory, QColor(60, 90, 170),
       "Previous Versions List",
       {{"Preview",
         {{32809, "Open deleted file", "document-open", true},
          {32810, "Open deleted file with...", "system-run", true}}},
        {"Restore / Save",
         {{32796, "Restore selected versions...", "edit-undo", true},
          {32849, "Save selected versions...", "document-save", true}}},
        {"Empty", {{32797, "Remove selected versions from the SLV", "edit-delete", true}}},
        {"Select",
         {{32798, "Select all", "edit-select-all", false},
          {32799, "Select none", "edit-clear", false},
          {32800, "Invert selection", "view-refresh", false}}}}},
  };
  return categories;
}

// A large button's label on two lines, broken at the space nearest its
// middle, as a ribbon shows it (one line gets a second, empty one, so every
// large label has the same height and baseline).
QString TwoLineLabel(const QString& text) {
  int best = -1;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char(' ') &&
        (best < 0 || std::abs(i - text.size() / 2) < std::abs(best - text.size() / 2))) {
      best = i;
    }
  }
  if (best < 0) return text + QStringLiteral("\n ");
  return text.left(best).trimmed() + QLatin1Char('\n') + text.mid(best + 1).trimmed();
}

// The icon drawn at exactly 16 and 32 pixels (and twice that on a doubled
// screen), whatever sizes the theme has, so that the labels below icons of
// one row share one line.
QIcon UniformIcon(const QIcon& icon) {
  QIcon uniform;
  for (int size : {16, 32, 64}) {
    QPixmap drawn = icon.pixmap(QSize(size, size));
    if (drawn.isNull()) continue;
    drawn.setDevicePixelRatio(1.0);
    if (drawn.width() != size && drawn.height() != size) {
      drawn = drawn.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QPixmap canvas(size, size);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawPixmap((size - drawn.width()) / 2, (size - drawn.height()) / 2, drawn);
    painter.end();
    uniform.addPixmap(canvas);
  }
  return uniform;
}

QToolButton* MakeButton(QWidget* parent, QAction* action, bool large) {
  auto* button = new QToolButton(parent);
  button->setDefaultAction(action);
  button->setAutoRaise(true);
  button->setContextMenuPolicy(Qt::NoContextMenu);
  if (large) {
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(32, 32));
    // The button shows the action's text on two lines and keeps it so when
    // the action changes (the button takes the action's text first).
    auto wrap = [button, action] {
      button->setText(TwoLineLabel(action->text()));
      button->setMinimumSize(button->sizeHint());
    };
    wrap();
    QObject::connect(action, &QAction::changed, button, wrap);
  } else {
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(16, 16));
  }
  return button;
}

// A panel of `panel`'s buttons over its caption; `commands` gets the
// panel's commands, those of its buttons' menus included, in order.
QWidget* MakePanel(QWidget* parent, const Panel& panel, CommandActions& actions,
                   QList<QAction*>& commands) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("ribbonPanel"));
  frame->setContextMenuPolicy(Qt::NoContextMenu);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(4, 2, 6, 2);
  column->setSpacing(2);
  auto* row = new QHBoxLayout;
  row->setSpacing(2);
  QVBoxLayout* smallColumn = nullptr;
  for (const Button& button : panel.buttons) {
    QAction* action = actions.Get(button.id, QString::fromLatin1(button.text));
    commands << action;
    if (action->icon().isNull()) {
      action->setIcon(UniformIcon(ThemeIcon(QString::fromLatin1(button.icon),
                                            frame->style()->standardIcon(QStyle::SP_FileIcon))));
    }
    if (button.large) {
      QToolButton* tool = MakeButton(frame, action, true);
      if (button.id == command::kConnectServer) {
        // "Connect to SLV": a server at a click, a server or a path from its menu.
        QAction* path = actions.Get(command::kConnectPath, QStringLiteral("Connect to SLV Path..."));
        path->setIcon(ThemeIcon(QStringLiteral("folder-remote"),
                                frame->style()->standardIcon(QStyle::SP_DirIcon)));
        auto* menu = new QMenu(tool);
        menu->addAction(action);
        menu->addAction(path);
        tool->setMenu(menu);
        tool->setPopupMode(QToolButton::MenuButtonPopup);
        tool->setMinimumSize(tool->sizeHint());  // the menu arrow needs room too
        commands << path;
      }
      row->addWidget(tool, 0, Qt::AlignTop);
    } else {
      if (smallColumn == nullptr) {
        smallColumn = new QVBoxLayout;
        smallColumn->setSpacing(0);
        row->addLayout(smallColumn);
      }
      smallColumn->addWidget(MakeButton(frame, action, false));
    }
  }
  if (smallColumn != nullptr) smallColumn->addStretch(1);
  column->addLayout(row, 1);
  auto* caption = new QLabel(QString::fromLatin1(panel.caption), frame);
  caption->setObjectName(QStringLiteral("ribbonPanelCaption"));
  caption->setAlignment(Qt::AlignHCenter);
  caption->setTextFormat(Qt::PlainText);
  column->addWidget(caption);
  return frame;
}

}  // namespace

// A ribbon page: its panels in a row, left to right. Panels that do not fit
// the page's width collapse, the rightmost first, each into one large
// button with the panel's caption whose menu holds the panel's commands.
class RibbonPage : public QWidget {
 public:
  explicit RibbonPage(QWidget* parent) : QWidget(parent), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(4, 4, 4, 2);
    row_->setSpacing(4);
    row_->addStretch(1);
  }

  // Appends a panel with its caption and its commands.
  void AddPanel(QWidget* panel, const QString& caption, const QList<QAction*>& commands) {
    auto* collapsed = new QToolButton(this);
    collapsed->setObjectName(QStringLiteral("ribbonCollapsedPanel"));
    collapsed->setAutoRaise(true);
    collapsed->setContextMenuPolicy(Qt::NoContextMenu);
    collapsed->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    collapsed->setIconSize(QSize(32, 32));
    collapsed->setText(TwoLineLabel(caption));
    // The icon of the panel's first command that has one.
    QIcon icon = UniformIcon(ThemeIcon(QStringLiteral("view-choose"),
                                       style()->standardIcon(QStyle::SP_FileDialogListView)));
    for (QAction* command : commands) {
      if (!command->icon().isNull()) {
        icon = command->icon();
        break;
      }
    }
    collapsed->setIcon(icon);
    collapsed->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(collapsed);
    menu->addActions(commands);
    collapsed->setMenu(menu);
    collapsed->setMinimumSize(collapsed->sizeHint());
    collapsed->hide();
    const int end = row_->count() - 1;  // before the closing stretch
    row_->insertWidget(end, collapsed, 0, Qt::AlignTop);
    row_->insertWidget(end, panel);
    panels_.push_back({panel, collapsed});
    Arrange(width());
  }

  // As narrow as every panel collapsed: a page that narrow scrolls.
  QSize minimumSizeHint() const override {
    const QMargins margins = row_->contentsMargins();
    int width = margins.left() + margins.right();
    int height = 0;
    for (const Collapsible& panel : panels_) {
      width += panel.collapsed->sizeHint().width() + row_->spacing();
      height = std::max({height, panel.collapsed->sizeHint().height(), panel.whole->sizeHint().height()});
    }
    return QSize(width, height + margins.top() + margins.bottom());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Arrange(event->size().width());
  }

 private:
  struct Collapsible {
    QWidget* whole;
    QToolButton* collapsed;
  };

  // Shows each panel whole or collapsed for a page `width` wide.
  void Arrange(int width) {
    const QMargins margins = row_->contentsMargins();
    int needed = margins.left() + margins.right();
    for (const Collapsible& panel : panels_) needed += panel.whole->sizeHint().width() + row_->spacing();
    std::vector<bool> collapse(panels_.size(), false);
    for (size_t i = panels_.size(); i-- > 0 && needed > width;) {
      needed -= panels_[i].whole->sizeHint().width() - panels_[i].collapsed->sizeHint().width();
      collapse[i] = true;
    }
    for (size_t i = 0; i < panels_.size(); ++i) {
      panels_[i].whole->setVisible(!collapse[i]);
      panels_[i].collapsed->setVisible(collapse[i]);
    }
  }

  QHBoxLayout* row_;
  std::vector<Collapsible> panels_;
};

namespace {

// The ribbon's tab bar: a context category's tab carries its category's
// colour as a band along its top, whatever the look's style sheet says.
class RibbonTabBar : public QTabBar {
 public:
  explicit RibbonTabBar(QWidget* parent) : QTabBar(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QTabBar::paintEvent(event);
    QPainter painter(this);
    for (int tab = 0; tab < count(); ++tab) {
      const QColor colour = tabData(tab).value<QColor>();
      if (!colour.isValid() || !isTabVisible(tab)) continue;
      const QRect band = tabRect(tab);
      painter.fillRect(QRect(band.left(), band.top(), band.width(), 4), colour);
    }
  }
};

}  // namespace

QAction* CommandActions::Get(int id, const QString& text) {
  if (QAction* known = actions_.value(id, nullptr)) return known;
  auto* action = new QAction(text, owner_);
  action->setData(id);
  SetCommandPrompt(action, id);
  actions_.insert(id, action);
  return action;
}

CSLVMFCRibbonBar::CSLVMFCRibbonBar(CommandActions& actions, QWidget* parent)
    : QTabWidget(parent), actions_(actions) {
  setObjectName(QStringLiteral("ribbon"));
  setContextMenuPolicy(Qt::NoContextMenu);
  tabBar()->setContextMenuPolicy(Qt::NoContextMenu);
  setDocumentMode(false);
  setTabBar(new RibbonTabBar(this));

  for (const Category& category : Categories()) {
    auto* page = new RibbonPage(this);
    page->setContextMenuPolicy(Qt::NoContextMenu);
    for (const Panel& panel : category.panels) {
      QList<QAction*> commands;
      QWidget* made = MakePanel(page, panel, actions, commands);
      page->AddPanel(made, QString::fromLatin1(panel.caption), commands);
    }
    if (homePage_ == nullptr) homePage_ = page;
    // Labels are never cut: a window too narrow even for the collapsed
    // panels scrolls the page.
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("ribbonPage"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setWidget(page);
    // The pane's band shows through.
    scroller->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    const int tab = addTab(scroller, QString::fromLatin1(category.tab));
    if (category.contextId != 0) {
      // The colour marks the tab with a band; its text keeps the look's
      // colour, which reads on the tab in every look.
      tabBar()->setTabData(tab, category.colour);
      tabBar()->setTabToolTip(tab, QString::fromLatin1(category.group));
      setTabVisible(tab, false);
      if (category.contextId == command::kRecoverableFilesCategory) recoverableTab_ = tab;
      else versionsTab_ = tab;
    }
  }
  FitHeight();

  // The application button: "File" with "E&xit" and the empty recent list.
  applicationButton_ = new QToolButton(this);
  applicationButton_->setText(QStringLiteral("&File"));
  applicationButton_->setPopupMode(QToolButton::InstantPopup);
  applicationButton_->setContextMenuPolicy(Qt::NoContextMenu);
  auto* fileMenu = new QMenu(applicationButton_);
  QAction* exit = actions_.Get(command::kExit, QStringLiteral("E&xit"));
  fileMenu->addAction(exit);
  // The closing label: a disabled item, which every style draws (a section's
  // title is not drawn by all of them).
  fileMenu->addSeparator();
  fileMenu->addAction(QStringLiteral("Thank you from Zovrine..."))->setEnabled(false);
  applicationButton_->setMenu(fileMenu);
  setCornerWidget(applicationButton_, Qt::TopLeftCorner);

  // The "Color Scheme" button with the five looks.
  colorSchemeButton_ = new QToolButton(this);
  colorSchemeButton_->setText(QStringLiteral("Color &Scheme"));
  colorSchemeButton_->setPopupMode(QToolButton::InstantPopup);
  colorSchemeButton_->setContextMenuPolicy(Qt::NoContextMenu);
  auto* schemeMenu = new QMenu(colorSchemeButton_);
  looks_ = new QActionGroup(this);
  looks_->setExclusive(true);
  for (const LookChoice& look : RibbonLooks()) {
    QAction* action = actions_.Get(look.id, QString::fromLatin1(look.ribbonText));
    action->setCheckable(true);
    looks_->addAction(action);
    schemeMenu->addAction(action);
  }
  colorSchemeButton_->setMenu(schemeMenu);
  setCornerWidget(colorSchemeButton_, Qt::TopRightCorner);
  FitHeight();
  // Alt+F and Alt+S open the two corner menus through their buttons'
  // mnemonics ("&File", "Color &Scheme"); a second shortcut on the same
  // keys would make both ambiguous, and neither would fire.
}

void CSLVMFCRibbonBar::AddPanesPanel(const QList<QAction*>& paneActions) {
  if (homePage_ == nullptr) return;
  auto* frame = new QFrame(homePage_);
  frame->setObjectName(QStringLiteral("ribbonPanel"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(4, 2, 6, 2);
  column->setSpacing(0);
  for (QAction* action : paneActions) column->addWidget(MakeButton(frame, action, false));
  column->addStretch(1);
  auto* caption = new QLabel(QStringLiteral("Panes"), frame);
  caption->setObjectName(QStringLiteral("ribbonPanelCaption"));
  caption->setAlignment(Qt::AlignHCenter);
  column->addWidget(caption);
  homePage_->AddPanel(frame, caption->text(), paneActions);
  FitHeight();
}

void CSLVMFCRibbonBar::FitHeight() {
  // Room for the tabs, the pages and a scroll bar below them when one shows.
  int pageHeight = 0;
  for (int i = 0; i < count(); ++i) {
    pageHeight = std::max(pageHeight,
                          static_cast<QScrollArea*>(widget(i))->widget()->sizeHint().height());
  }
  // The tab row is as tall as its tabs or its corner buttons; the rest is
  // the pane's frame and the room the tab bar leaves around its tabs.
  int tabRow = tabBar()->sizeHint().height();
  for (QWidget* corner : {static_cast<QWidget*>(applicationButton_),
                          static_cast<QWidget*>(colorSchemeButton_)}) {
    if (corner != nullptr) tabRow = std::max(tabRow, corner->sizeHint().height());
  }
  setFixedHeight(tabRow + pageHeight + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 14);
}

void CSLVMFCRibbonBar::changeEvent(QEvent* event) {
  QTabWidget::changeEvent(event);
  // A look's style sheet or a new font changes the tabs' height.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) FitHeight();
}

int CSLVMFCRibbonBar::TabOf(int categoryId) const {
  if (categoryId == command::kRecoverableFilesCategory) return recoverableTab_;
  if (categoryId == command::kPreviousVersionsCategory) return versionsTab_;
  return -1;
}

void CSLVMFCRibbonBar::ShowContextCategory(int categoryId) {
  const int tab = TabOf(categoryId);
  if (tab < 0) return;
  setTabVisible(tab, true);
  setCurrentIndex(tab);
}

void CSLVMFCRibbonBar::HideContextCategories() {
  if (recoverableTab_ >= 0) setTabVisible(recoverableTab_, false);
  if (versionsTab_ >= 0) setTabVisible(versionsTab_, false);
  const int current = currentIndex();
  if (current == recoverableTab_ || current == versionsTab_) setCurrentIndex(0);
}

bool CSLVMFCRibbonBar::isContextCategoryVisible(int categoryId) const {
  const int tab = TabOf(categoryId);
  return tab >= 0 && isTabVisible(tab);
}

}  // namespace zov::client
