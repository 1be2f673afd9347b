// Application looks: the command ids 205 to 219 of the "Color Scheme" choice,
// each a widget style, a palette and a small style sheet for the ribbon.
// Five of them can be chosen in the ribbon (215 blue, 216 black, 217 silver,
// 218 aqua, 206 flat gray); any other id of the range is applied all the same
// when a profile names it. The choice is kept in the profile's
// "Workspace/ApplicationLook".
//
// GUI thread only.
#pragma once

#include <QPalette>
#include <QString>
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

// What a look applies.
struct Look {
  QString styleName;       // "Fusion" or "Windows"
  QPalette palette;
  QString ribbonStyleSheet;
};

// The look of `id`; `lastOffice` is the last of 215..218 applied, which the
// ids 211..214 keep ("style unchanged").
Look LookFor(int id, int lastOffice);

// Applies a look to the whole application: style, palette, and the ribbon's
// style sheet on `ribbon` (may be null).
class LookManager {
 public:
  void Apply(int id, class QWidget* ribbon);
  int current() const { return current_; }

 private:
  int current_ = 0;
  int lastOffice_ = 215;
};

}  // namespace zov::client
