// CAreYouSureRestoreDlg: the confirmation every restore goes through. It
// shows the caller's question and lets the user restore each version to the
// folder it was deleted from, or to an alternate folder typed relative to
// the root of the volume the versions came from. Answers Yes (6) or No (7);
// Enter means No, and closing the window (Esc) gives Cancel (2), which
// callers treat as No.
//
// The alternate folder uses "/" between its levels. It is refused, with a
// message and the dialog left open, when it holds one of \ : ? < > * | "
// (a Windows-style path typed by habit would otherwise make one folder named
// "a\b"), or a "." or ".." level, and when it is empty (which would
// restore to the original places the user did not choose). The service confines every restore to the
// volume in any case; the check spares the user a confusing result.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include "client/Prompts.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace zov::client {

class CFontStatic;

class CAreYouSureRestoreDlg : public QDialog {
  Q_OBJECT
 public:
  // The message box refusing a folder name.
  static const QString kForbiddenCharactersMessage;
  static const QString kDotFolderMessage;
  static const QString kEmptyFolderMessage;

  CAreYouSureRestoreDlg(const QString& message, const QString& sourcePath,
                        const QString& alternatePath, Prompts& prompts,
                        QWidget* parent = nullptr);

  // The alternate folder when "Alternate location:" was chosen with Yes,
  // else "".
  QString GetAlternatePath() const;

  // The message that refuses `folder`, or "" when it may be used.
  static QString CheckAlternateFolder(const QString& folder);

  // Controls, for tests and screenshots.
  QRadioButton* originalButton() const { return original_; }
  QRadioButton* alternateButton() const { return alternate_; }
  QLineEdit* sourceEdit() const { return sourceEdit_; }
  QLineEdit* alternateEdit() const { return alternateEdit_; }
  QPushButton* yesButton() const { return yes_; }
  QPushButton* noButton() const { return no_; }

 public slots:
  void accept() override;  // does nothing: Enter presses No, never Yes
  void reject() override;  // Esc or close: Cancel

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnYes();

  Prompts& prompts_;
  QString alternatePath_;
  bool alternateChosen_ = false;
  CFontStatic* message_ = nullptr;
  QRadioButton* original_ = nullptr;
  QRadioButton* alternate_ = nullptr;
  QLineEdit* sourceEdit_ = nullptr;
  QLineEdit* alternateEdit_ = nullptr;
  QPushButton* yes_ = nullptr;
  QPushButton* no_ = nullptr;
};

}  // namespace zov::client
