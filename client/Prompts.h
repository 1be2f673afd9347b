// Prompts: every modal question and message of the client goes through one
// interface, so tests answer them directly (no timers, no nested event loops)
// and the program shows real dialogs. The application object owns the real
// ones and hands a reference to every window that asks.
//
// Texts are always shown as plain text: they quote file, folder and server
// names, which must never be read as markup.
//
// GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace zov::client {

// Answers of a message box, with the values the system's callers compare.
enum class Answer { kOk = 1, kCancel = 2, kYes = 6, kNo = 7 };

enum class MessageIcon { kNone, kInformation, kQuestion, kWarning, kError };

enum class MessageButtons { kOk, kYesNo };

// What the restore-location dialog was asked and what the user answered.
struct RestoreLocationRequest {
  QString message;         // the caller's question
  QString sourcePath;      // shown read-only: where the files were deleted from
  QString alternatePath;   // pre-filled alternate folder (volume-relative)
};

struct RestoreLocationAnswer {
  Answer answer = Answer::kNo;  // kYes, kNo, or kCancel when the window was closed
  QString alternatePath;        // empty: back where each file was deleted from
};

class Prompts {
 public:
  virtual ~Prompts() = default;

  virtual Answer ShowMessage(QWidget* owner, const QString& text, MessageButtons buttons,
                             MessageIcon icon) = 0;

  virtual RestoreLocationAnswer AskRestoreLocation(QWidget* owner,
                                                   const RestoreLocationRequest& request) = 0;

  // A folder the user picks; empty when cancelled.
  virtual QString PickFolder(QWidget* owner, const QString& title) = 0;

  // The name to save a search under, starting from `name` ("Save Search
  // Criteria"); false when cancelled, `name` then unchanged.
  virtual bool AskSearchName(QWidget* owner, QString& name) = 0;

  // The computers the user picks (the computer picker), checked names in
  // the order picked, offering the `remembered` servers; empty when
  // cancelled.
  virtual QStringList PickComputers(QWidget* owner, const QStringList& remembered) = 0;
};

// The real dialogs.
class DialogPrompts : public Prompts {
 public:
  Answer ShowMessage(QWidget* owner, const QString& text, MessageButtons buttons,
                     MessageIcon icon) override;
  RestoreLocationAnswer AskRestoreLocation(QWidget* owner,
                                           const RestoreLocationRequest& request) override;
  QString PickFolder(QWidget* owner, const QString& title) override;
  bool AskSearchName(QWidget* owner, QString& name) override;
  QStringList PickComputers(QWidget* owner, const QStringList& remembered) override;
};

}  // namespace zov::client
