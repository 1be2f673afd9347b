/*
 * Builds the application looks and applies them. LookFor turns a command id into a widget style
 * name, a palette and optional ribbon colours, and LookManager::Apply installs that result on the
 * whole application. Palettes come from MakePalette or the Fusion style's own palette, with every
 * highlight pushed far enough from its text by ReadableShadeOn, which rests on ContrastRatio and
 * Mix. LookStyle wraps the chosen style and swaps in PaneButtonIcon, which reads the application
 * palette each time it paints. Because of that, a change of look only needs a repaint, not new
 * icons.
 */
#include "client/Looks.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>

namespace zov::client {
namespace {

// The colour a `share` of the way from `from` to `to`.
QColor Mix(const QColor& from, const QColor& to, double share) {
  // A plain linear blend per channel; the result is always opaque. Example: Mix(black, white, 0.5)
  // gives grey with 0.5 in each channel.
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * share,
                          from.greenF() + (to.greenF() - from.greenF()) * share,
                          from.blueF() + (to.blueF() - from.blueF()) * share);
}

// A palette from a few key colours. The highlight is deepened where the
// highlighted text would not read on it; disabled text and highlights fade
// toward the window, so a disabled control looks disabled.
QPalette MakePalette(QColor window, QColor base, QColor text, QColor button, QColor highlight,
                     QColor highlightedText = Qt::white) {
  // Contrast is symmetric, so this shades the highlight, not the text, until the two reach 4.5:1.
  highlight = ReadableShadeOn(highlightedText, highlight);
  // The two-colour constructor derives the remaining roles; the explicit setColor calls below then
  // override the ones a look controls.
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
  // Fading is set only for the Disabled group, so active and inactive text keep full contrast.
  const QColor fadedText = Mix(text, window, 0.55);
  palette.setColor(QPalette::Disabled, QPalette::Text, fadedText);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, fadedText);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, fadedText);
  palette.setColor(QPalette::Disabled, QPalette::Highlight, Mix(text, window, 0.7));
  return palette;
}

// The style's own palette with a highlight that its highlighted text reads on.
QPalette StandardPalette() {
  // The unique_ptr deletes the temporary style once its palette has been copied.
  const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette palette = fusion->standardPalette();
  // Only Active and Inactive are adjusted; the disabled highlight keeps the style's own colour.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Highlight,
                     ReadableShadeOn(palette.color(group, QPalette::HighlightedText),
                                     palette.color(group, QPalette::Highlight)));
  }
  return palette;
}

// Any id other than 216 to 218 falls to blue, so an unknown lastOffice still yields a look.
Look OfficeLook(int id) {
  switch (id) {
    case 216:  // black
      // The black look pairs a light orange highlight with black highlighted text, not the default
      // white.
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(83, 83, 83), QColor(60, 60, 60), QColor(235, 235, 235),
                          QColor(70, 70, 70), QColor(255, 170, 60), Qt::black),
              RibbonColours{QColor(70, 70, 70), QColor(45, 45, 45), QColor(235, 235, 235),
                            QColor(30, 30, 30)}};
    case 217:  // silver
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(233, 236, 240), Qt::white, QColor(30, 30, 30),
                          QColor(221, 225, 231), QColor(120, 130, 150)),
              RibbonColours{QColor(240, 242, 245), QColor(208, 212, 220), QColor(30, 30, 30),
                            QColor(165, 170, 180)}};
    case 218:  // aqua
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(219, 238, 243), Qt::white, QColor(20, 50, 60),
                          QColor(200, 228, 236), QColor(40, 150, 170)),
              RibbonColours{QColor(228, 244, 248), QColor(180, 220, 230), QColor(20, 50, 60),
                            QColor(110, 170, 185)}};
    default:  // 215, blue
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(223, 235, 250), Qt::white, QColor(21, 66, 139),
                          QColor(208, 225, 247), QColor(51, 120, 210)),
              RibbonColours{QColor(227, 239, 255), QColor(191, 213, 241), QColor(21, 66, 139),
                            QColor(141, 178, 227)}};
  }
}

// The title buttons of docked panes as plain glyphs in the text colour of
// the application's palette when they are painted: the style's own images
// are dark whatever the look, and a look changes the palette, not the icons.
class PaneButtonIcon : public QIconEngine {
 public:
  enum Glyph { kFloat, kClose };
  explicit PaneButtonIcon(Glyph glyph) : glyph_(glyph) {}

  // The palette is read at paint time, which is why Apply only repaints windows after a change.
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const QPalette palette = QGuiApplication::palette();
    const QColor ink = palette.color(
        mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::WindowText);
    // Example at 16 px: the side is 16, the stroke 2 and the inset 3, so the box is 16 − 6 − 2 = 8
    // px square. Taking the stroke off the box leaves room for the pen's width.
    const int side = std::min(rect.width(), rect.height());
    const int stroke = std::max(1, side / 8);
    const int inset = side / 5;
    const QRect box(rect.x() + inset, rect.y() + inset, side - 2 * inset - stroke,
                    side - 2 * inset - stroke);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QPen(ink, stroke, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    if (glyph_ == kClose) {
      painter->drawLine(box.topLeft(), box.bottomRight());
      painter->drawLine(box.topRight(), box.bottomLeft());
    } else {
      // Two overlapping windows: float the pane, or dock it again.
      const int shift = box.width() / 3;
      const QRect front = box.adjusted(0, shift, -shift, 0);
      painter->drawRect(box.adjusted(shift, 0, 0, -shift));
      // Filling the front window with the Window colour covers the rear window's lines behind it,
      // so the pair reads as overlapping.
      painter->fillRect(front, palette.color(QPalette::Window));
      painter->drawRect(front);
    }
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap drawn(size);
    // A transparent fill keeps everything but the glyph see-through.
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return drawn;
  }

  // QIcon copies its engine through clone, so the glyph must travel with it.
  QIconEngine* clone() const override { return new PaneButtonIcon(glyph_); }

 private:
  Glyph glyph_;
};

// A look's widget style ("Fusion", "Windows") with the panes' title buttons
// of PaneButtonIcon; it carries the name of the style it wraps.
class LookStyle : public QProxyStyle {
 public:
  // QProxyStyle builds the base style from the key; the object name is copied so callers reading
  // the style's name see the wrapped style. name_ keeps the key Apply compares against.
  explicit LookStyle(const QString& name) : QProxyStyle(name), name_(name) {
    setObjectName(baseStyle()->objectName());
  }
  const QString& name() const { return name_; }

  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                     const QWidget* widget) const override {
    // A fresh engine is made on each request, and the QIcon takes ownership of it.
    switch (icon) {
      case SP_TitleBarNormalButton:
        return QIcon(new PaneButtonIcon(PaneButtonIcon::kFloat));
      case SP_DockWidgetCloseButton:
      case SP_TitleBarCloseButton:
        return QIcon(new PaneButtonIcon(PaneButtonIcon::kClose));
      default:
        return QProxyStyle::standardIcon(icon, option, widget);
    }
  }

 private:
  QString name_;
};

}  // namespace

double ContrastRatio(const QColor& first, const QColor& second) {
  auto luminance = [](const QColor& colour) {
    auto channel = [](double value) {
      // Each channel is linearised before weighting. Example: black against white gives luminances
      // 0 and 1, so the ratio is 1.05 / 0.05 = 21.
      return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
  };
  const double a = luminance(first), b = luminance(second);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ReadableTextOn(const QColor& background, const QColor& preferred) {
  if (ContrastRatio(background, preferred) >= 4.5) return preferred;
  // Ties go to black.
  return ContrastRatio(background, Qt::black) >= ContrastRatio(background, Qt::white)
             ? QColor(Qt::black)
             : QColor(Qt::white);
}

QColor ReadableShadeOn(const QColor& background, const QColor& colour) {
  // Toward the end of the scale the background is farther from; black or
  // white itself reads on any background at 4.5:1 or more.
  const QColor end = ContrastRatio(background, Qt::black) >= ContrastRatio(background, Qt::white)
                         ? QColor(Qt::black)
                         : QColor(Qt::white);
  // The loop tries 21 shades, from the colour itself (step 0) to the end colour (step 20), each
  // one more twentieth of the way, and returns the first that reaches 4.5:1.
  for (int step = 0; step <= 20; ++step) {
    const QColor shade = Mix(colour, end, step / 20.0);
    if (ContrastRatio(background, shade) >= 4.5) return shade;
  }
  return end;
}

QString Look::RibbonStyleSheet() const {
  if (!ribbon) return QString();
  // A command without anything to act on looks disabled in every look.
  const QColor disabled = Mix(ribbon->text, ribbon->band, 0.5);
  // In the sheet, %1 is the band, %2 the tab, %3 the text, %4 the border and %5 the disabled tint.
  // The selectors rely on the object names ribbon, ribbonPanel and ribbonPanelCaption.
  return QStringLiteral(
             "QTabWidget#ribbon::pane { background: %1; border: 1px solid %4; }"
             "QTabWidget#ribbon QTabBar::tab { background: %2; color: %3; padding: 4px 14px;"
             " border: 1px solid %4; border-bottom: none; margin-right: 2px; }"
             "QTabWidget#ribbon QTabBar::tab:selected { background: %1; }"
             "QFrame#ribbonPanel { border-right: 1px solid %4; }"
             "QLabel#ribbonPanelCaption { color: %3; }"
             "QToolButton { color: %3; }"
             "QToolButton:disabled { color: %5; }")
      .arg(ribbon->band.name(), ribbon->tab.name(), ribbon->text.name(), ribbon->border.name(),
           disabled.name());
}

const std::vector<LookChoice>& RibbonLooks() {
  // The list is built once on first call and kept for the program's life; its order is the menu
  // order, and "&" marks each mnemonic.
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
  switch (id) {
    case 205:
      // Ids 205 and 207 have no ribbon colours, so RibbonStyleSheet clears any earlier ribbon
      // sheet.
      return {QStringLiteral("Fusion"), StandardPalette(), std::nullopt};
    case 206:
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(236, 236, 236), Qt::white, Qt::black, QColor(225, 225, 225),
                          QColor(110, 110, 110)),
              RibbonColours{QColor(245, 245, 245), QColor(215, 215, 215), Qt::black,
                            QColor(160, 160, 160)}};
    case 207:
      return {QStringLiteral("Windows"), StandardPalette(), std::nullopt};
    case 208:
    // Ids 208 to 210 share one palette.
    case 209:
    case 210:
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(235, 240, 247), Qt::white, Qt::black, QColor(225, 232, 242),
                          QColor(60, 110, 180)),
              std::nullopt};
    case 211:
    case 212:
    case 213:
    case 214:
      // Ids 211 to 214 keep whichever Office look was last applied.
      return OfficeLook(lastOffice);
    case 219:
      return {QStringLiteral("Fusion"),
              MakePalette(QColor(245, 246, 247), Qt::white, Qt::black, QColor(240, 240, 240),
                          QColor(0, 120, 215)),
              RibbonColours{Qt::white, QColor(245, 246, 247), Qt::black, QColor(218, 219, 220)}};
    default:
      return OfficeLook(id);
  }
}

void LookManager::Apply(int id, QWidget* ribbon) {
  // Only 215 to 218 update lastOffice_, so a later 211 to 214 reuses it.
  if (id >= 215 && id <= 218) lastOffice_ = id;
  const Look look = LookFor(id, lastOffice_);
  const auto* current = dynamic_cast<const LookStyle*>(QApplication::style());
  // On the first call the style is not yet a LookStyle. After that, the style is rebuilt only when
  // its name changes, compared without regard to case.
  if (current == nullptr || current->name().compare(look.styleName, Qt::CaseInsensitive) != 0) {
    // The application owns its style and deletes the one it replaces.
    QApplication::setStyle(new LookStyle(look.styleName));
  }
  // The palette is set after any new style is installed, so the look's palette is the one that
  // ends up applied.
  QApplication::setPalette(look.palette);
  if (ribbon != nullptr) ribbon->setStyleSheet(look.RibbonStyleSheet());
  current_ = id;
  // The repaint lets the pane buttons pick up the new palette's text colour.
  for (QWidget* window : QApplication::topLevelWidgets()) window->update();
}

}  // namespace zov::client
