// Opening a dialog at a size that shows all its text.
//
// Qt opens a window that no caller sized at its layout's preferred size,
// but no larger than two thirds of the screen, and never smaller than the
// layout's minimum; that minimum does not count the lines a word-wrapped
// label needs at the width it gets. So a tall dialog on a small screen, or
// on a screen with a scale factor of 2, opened with texts cut.
//
// GUI thread only.
#pragma once

class QWidget;

namespace zov::client {

// When `window` is first shown at a size Qt chose (no caller resized it),
// it opens at least as wide as its layout prefers and as tall as its layout
// needs at that width, whatever the screen. A size given by a caller stays.
void OpenShowingAllText(QWidget* window);

}  // namespace zov::client
