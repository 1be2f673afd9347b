#include "client/Looks.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <memory>

namespace zov::client {
namespace {

// A palette from a few key colours.
QPalette MakePalette(QColor window, QColor base, QColor text, QColor button, QColor highlight,
                     QColor highlightedText = Qt::white) {
  QPalette palette(button, window);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, base.darker(104));
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, button);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Highlight, highlight);
  palette.setColor(QPalette::HighlightedText, highlightedText);
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Disabled, QPalette::Text, text.lighter(250));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, text.lighter(250));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, text.lighter(250));
  return palette;
}

// The ribbon's tabs and panels in the look's colours.
QString RibbonSheet(QColor band, QColor tab, QColor text, QColor border) {
  return QStringLiteral(
             "QTabWidget#ribbon::pane { background: %1; border: 1px solid %4; }"
             "QTabWidget#ribbon QTabBar::tab { background: %2; color: %3; padding: 4px 14px;"
             " border: 1px solid %4; border-bottom: none; margin-right: 2px; }"
             "QTabWidget#ribbon QTabBar::tab:selected { background: %1; }"
             "QFrame#ribbonPanel { border-right: 1px solid %4; }"
             "QLabel#ribbonPanelCaption { color: %3; }"
             "QToolButton { color: %3; }"
             // A command without anything to act on looks disabled in every look.
             "QToolButton:disabled { color: %5; }")
      .arg(band.name(), tab.name(), text.name(), border.name(),
           QColor::fromRgbF((text.redF() + band.redF()) / 2, (text.greenF() + band.greenF()) / 2,
                            (text.blueF() + band.blueF()) / 2)
               .name());
}

Look OfficeLook(int id) {
  switch (id) {
    case 216:  // black
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(83, 83, 83), QColor(60, 60, 60), QColor(235, 235, 235),
                          QColor(70, 70, 70), QColor(255, 170, 60), Qt::black),
              RibbonSheet(QColor(70, 70, 70), QColor(45, 45, 45), QColor(235, 235, 235),
                          QColor(30, 30, 30))};
    case 217:  // silver
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(233, 236, 240), Qt::white, QColor(30, 30, 30),
                          QColor(221, 225, 231), QColor(120, 130, 150)),
              RibbonSheet(QColor(240, 242, 245), QColor(208, 212, 220), QColor(30, 30, 30),
                          QColor(165, 170, 180))};
    case 218:  // aqua
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(219, 238, 243), Qt::white, QColor(20, 50, 60),
                          QColor(200, 228, 236), QColor(40, 150, 170)),
              RibbonSheet(QColor(228, 244, 248), QColor(180, 220, 230), QColor(20, 50, 60),
                          QColor(110, 170, 185))};
    default:  // 215, blue
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(223, 235, 250), Qt::white, QColor(21, 66, 139),
                          QColor(208, 225, 247), QColor(51, 120, 210)),
              RibbonSheet(QColor(227, 239, 255), QColor(191, 213, 241), QColor(21, 66, 139),
                          QColor(141, 178, 227))};
  }
}

}  // namespace

const std::vector<LookChoice>& RibbonLooks() {
  static const std::vector<LookChoice> looks = {
      {215, "&Blue Color Scheme"},
      {216, "&Black Color Scheme"},
      {217, "&Silver Color Scheme"},
      {218, "&Aqua Color Scheme"},
      {206, "&Flat Gray"},
  };
  return looks;
}

bool IsLook(int id) { return id >= kFirstLook && id <= kLastLook; }

Look LookFor(int id, int lastOffice) {
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  const QPalette standard = fusion->standardPalette();
  switch (id) {
    case 205:
      return {QStringLiteral("Fusion"), standard, QString()};
    case 206:
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(236, 236, 236), Qt::white, Qt::black, QColor(225, 225, 225),
                          QColor(110, 110, 110)),
              RibbonSheet(QColor(245, 245, 245), QColor(215, 215, 215), Qt::black,
                          QColor(160, 160, 160))};
    case 207:
      return {QStringLiteral("Windows"), standard, QString()};
    case 208:
    case 209:
    case 210:
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(235, 240, 247), Qt::white, Qt::black, QColor(225, 232, 242),
                          QColor(60, 110, 180)),
              QString()};
    case 211:
    case 212:
    case 213:
    case 214:
      return OfficeLook(lastOffice);
    case 219:
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(245, 246, 247), Qt::white, Qt::black, QColor(240, 240, 240),
                          QColor(0, 120, 215)),
              RibbonSheet(Qt::white, QColor(245, 246, 247), Qt::black, QColor(218, 219, 220))};
    default:
      return OfficeLook(id);
  }
}

void LookManager::Apply(int id, QWidget* ribbon) {
  if (id >= 215 && id <= 218) lastOffice_ = id;
  const Look look = LookFor(id, lastOffice_);
  if (QApplication::style()->objectName().compare(look.styleName, Qt::CaseInsensitive) != 0) {
    QApplication::setStyle(look.styleName);
  }
  QApplication::setPalette(look.palette);
  if (ribbon != nullptr) ribbon->setStyleSheet(look.ribbonStyleSheet);
  current_ = id;
  for (QWidget* window : QApplication::topLevelWidgets()) window->update();
}

}  // namespace zov::client
