// Prompts answered by the test: each message is recorded and answered from
// a queue (Yes when the queue is empty), the restore-location question and
// the folder picker from fixed answers. No timers, no nested event loops.
#pragma once

#include <QStringList>
#include <deque>

#include "client/Prompts.h"

namespace zov::client::testing {

class ScriptedPrompts : public Prompts {
 public:
  Answer ShowMessage(QWidget*, const QString& text, MessageButtons, MessageIcon icon) override {
    messages << text;
    icons.push_back(icon);
    if (answers.empty()) return Answer::kYes;
    const Answer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  RestoreLocationAnswer AskRestoreLocation(QWidget*, const RestoreLocationRequest& request) override {
    restoreRequests.push_back(request);
    return restoreAnswer;
  }
  QString PickFolder(QWidget*, const QString&) override { return folder; }
  bool AskSearchName(QWidget*, QString& name) override {
    searchNameAsked << name;
    if (searchName.isNull()) return false;
    name = searchName;
    return true;
  }
  QStringList PickComputers(QWidget*, const QStringList& remembered) override {
    rememberedOffered = remembered;
    return computers;
  }

  QStringList messages;
  std::vector<MessageIcon> icons;
  std::deque<Answer> answers;
  std::vector<RestoreLocationRequest> restoreRequests;
  RestoreLocationAnswer restoreAnswer;
  QString folder;
  QStringList searchNameAsked;  // the names the save dialog started from
  QString searchName;           // the name typed; null: cancelled
  QStringList rememberedOffered;
  QStringList computers;        // the computers picked; empty: cancelled
};

}  // namespace zov::client::testing
