/*
 * Implements the prompts with real Qt dialogs. Each method builds a modal dialog, runs it with
 * exec, and turns its result into the interface's own answer types, so callers never handle Qt's
 * button codes.
 */
#include "client/Prompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "client/ComputerPicker.h"
#include "client/RestoreLocationDialog.h"
#include "client/SavedSearches.h"

namespace zov::client {
namespace {

QMessageBox::Icon IconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation: return QMessageBox::Information;
    case MessageIcon::kQuestion: return QMessageBox::Question;
    case MessageIcon::kWarning: return QMessageBox::Warning;
    case MessageIcon::kError: return QMessageBox::Critical;
    // kNone, and any value not listed, falls through to NoIcon.
    case MessageIcon::kNone: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

Answer DialogPrompts::ShowMessage(QWidget* owner, const QString& text, MessageButtons buttons,
                                  MessageIcon icon) {
  QMessageBox box(owner);
  box.setWindowTitle(QStringLiteral("Salvora"));
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setIcon(IconOf(icon));
  if (buttons == MessageButtons::kYesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is the default button, so pressing Enter on a yes/no question gives the non-committal
    // answer.
    box.setDefaultButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  switch (box.exec()) {
    case QMessageBox::Yes: return Answer::kYes;
    case QMessageBox::No: return Answer::kNo;
    case QMessageBox::Ok: return Answer::kOk;
    // Closing the box without a button matches none of the cases: a yes/no box then answers kNo
    // and an OK box kCancel.
    default: return buttons == MessageButtons::kYesNo ? Answer::kNo : Answer::kCancel;
  }
}

RestoreLocationAnswer DialogPrompts::AskRestoreLocation(QWidget* owner,
                                                        const RestoreLocationRequest& request) {
  CAreYouSureRestoreDlg dialog(request.message, request.sourcePath, request.alternatePath,
                               *this, owner);
  RestoreLocationAnswer answer;
  // The exec result is cast straight to Answer, so it is read as one of the enum's values 1, 2, 6
  // or 7.
  answer.answer = static_cast<Answer>(dialog.exec());
  // The alternate path is read only on a yes; otherwise it stays empty, which means each file goes
  // back where it was deleted from.
  if (answer.answer == Answer::kYes) answer.alternatePath = dialog.GetAlternatePath();
  return answer;
}

QString DialogPrompts::PickFolder(QWidget* owner, const QString& title) {
  return QFileDialog::getExistingDirectory(owner, title);
}

bool DialogPrompts::AskSearchName(QWidget* owner, QString& name) {
  CSaveSearchDlg dialog(name, owner);
  // On cancel the caller's name is left untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  name = dialog.name();
  return true;
}

QStringList DialogPrompts::PickComputers(QWidget* owner, const QStringList& remembered) {
  ZOVADObjectPicker picker;
  picker.InitDefaults(remembered);
  QStringList names;
  // A negative return from Pick counts as cancelled and gives an empty list.
  if (picker.Pick(owner) < 0) return names;
  for (const ZOVADObjectPickerItem& item : picker.items()) names << item.name;
  return names;
}

}  // namespace zov::client
