// The prompt of each command: a description, which the status bar shows
// while the pointer rests on the command, and a short title, which heads
// the command's tooltip above the description.
//
// GUI thread only (it changes actions).
#pragma once

class QAction;

namespace zov::client {

// Sets the status tip (the description) and the tooltip (the title in bold
// over the description) of the action of command `id`; nothing for an id
// without a prompt.
void SetCommandPrompt(QAction* action, int id);

}  // namespace zov::client
