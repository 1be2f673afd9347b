#include "client/Prompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "client/RestoreLocationDialog.h"

namespace zov::client {
namespace {

QMessageBox::Icon IconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation: return QMessageBox::Information;
    case MessageIcon::kQuestion: return QMessageBox::Question;
    case MessageIcon::kWarning: return QMessageBox::Warning;
    case MessageIcon::kError: return QMessageBox::Critical;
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
    box.setDefaultButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  switch (box.exec()) {
    case QMessageBox::Yes: return Answer::kYes;
    case QMessageBox::No: return Answer::kNo;
    case QMessageBox::Ok: return Answer::kOk;
    default: return buttons == MessageButtons::kYesNo ? Answer::kNo : Answer::kCancel;
  }
}

RestoreLocationAnswer DialogPrompts::AskRestoreLocation(QWidget* owner,
                                                        const RestoreLocationRequest& request) {
  CAreYouSureRestoreDlg dialog(request.message, request.sourcePath, request.alternatePath,
                               *this, owner);
  RestoreLocationAnswer answer;
  answer.answer = static_cast<Answer>(dialog.exec());
  if (answer.answer == Answer::kYes) answer.alternatePath = dialog.GetAlternatePath();
  return answer;
}

QString DialogPrompts::PickFolder(QWidget* owner, const QString& title) {
  return QFileDialog::getExistingDirectory(owner, title);
}

}  // namespace zov::client
