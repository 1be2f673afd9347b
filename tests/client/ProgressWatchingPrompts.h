// Scripted prompts that also note, for each message, whether a progress
// window (a visible dialog with a progress bar) was on the screen while the
// message stood: a question must not stand over a "Retrieving..." window.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QProgressBar>
#include <QWidget>
#include <vector>

#include "ScriptedPrompts.h"

namespace zov::client::testing {

class ProgressWatchingPrompts : public ScriptedPrompts {
 public:
  Answer ShowMessage(QWidget* owner, const QString& text, MessageButtons buttons,
                     MessageIcon icon) override {
    bool progress = false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      progress |= qobject_cast<QDialog*>(window) != nullptr && window->isVisible() &&
                  window->findChild<QProgressBar*>() != nullptr;
    }
    progressShown.push_back(progress);
    return ScriptedPrompts::ShowMessage(owner, text, buttons, icon);
  }
  std::vector<bool> progressShown;
};

}  // namespace zov::client::testing
