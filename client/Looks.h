// Application looks: the command ids 205 to 219 of the "Color Scheme" choice,
// each a widget style, a palette and a small style sheet for the ribbon.
// Every text a look colours reads on its background at a contrast of at
// least 4.5:1, and disabled controls look disabled.
// Five of them can be chosen in the ribbon (215 blue, 216 black, 217 silver,
// 218 aqua, 206 flat gray); any other id of the range is applied all the same
// when a profile names it. The choice is kept in the profile's
// "Workspace/ApplicationLook".
//
// GUI thread only.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <optional>
#include <vector>

namespace zov::client {

inline constexpr int kFirstLook = 205;
inline constexpr int kLastLook = 219;

struct LookChoice {
  int id;
  const char* ribbonText;  // the text in the "Color Scheme" menu
};

// The five looks offered in the ribbon, in menu order.
const std::vector<LookChoice>& RibbonLooks();

// True for 205..219.
bool IsLook(int id);

// The contrast ratio of two colours (1 to 21), as accessibility rules
// measure it.
double ContrastRatio(const QColor& first, const QColor& second);
// A text colour readable on `background`: `preferred` when its contrast is
// at least 4.5:1, else black or white.
QColor ReadableTextOn(const QColor& background, const QColor& preferred);
// `colour` darkened (on a light `background`) or lightened (on a dark one)
// just enough to read on `background` at 4.5:1; unchanged when it already
// does. Keeps a signal colour (an error's red) recognisable in every look.
QColor ReadableShadeOn(const QColor& background, const QColor& colour);

// The ribbon's colours in a look: its band (the panels and the selected
// tab), the other tabs, the text on both, and the lines between panels.
struct RibbonColours {
  QColor band;
  QColor tab;
  QColor text;
  QColor border;
};

// What a look applies.
struct Look {
  QString styleName;  // "Fusion" or "Windows"
  QPalette palette;
  std::optional<RibbonColours> ribbon;  // none: the style draws the ribbon

  // The ribbon's style sheet; empty without ribbon colours.
  QString RibbonStyleSheet() const;
};

// The look of `id`; `lastOffice` is the last of 215..218 applied, which the
// ids 211..214 keep ("style unchanged").
Look LookFor(int id, int lastOffice);

// Applies a look to the whole application: style, palette, and the ribbon's
// style sheet on `ribbon` (may be null). The style is the look's, with the
// docked panes' title buttons drawn in the palette's text colour.
class LookManager {
 public:
  void Apply(int id, class QWidget* ribbon);
  int current() const { return current_; }

 private:
  int current_ = 0;
  int lastOffice_ = 215;
};

}  // namespace zov::client
