/*
 * Builds the restore confirmation dialog and keeps the user's location choice. OnYes checks the
 * alternate folder with CheckAlternateFolder and only then records alternateChosen_ and
 * alternatePath_, which GetAlternatePath reads after the dialog closes. The event filter ties each
 * line edit's focus to its radio button. The dialog ends through done() with Answer values as its
 * result.
 */
#include "client/RestoreLocationDialog.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "client/DialogHeader.h"
#include "client/WholeTextSize.h"

namespace zov::client {
namespace {

// These are passed to done(), so exec() returns the Answer values themselves.
constexpr int kYes = static_cast<int>(Answer::kYes);
constexpr int kNo = static_cast<int>(Answer::kNo);
constexpr int kCancel = static_cast<int>(Answer::kCancel);

// '/' is absent because it separates levels; each character of the folder is looked up in this
// string.
const QString kForbiddenCharacters = QStringLiteral("\\:?<>*|\"");

}  // namespace

// Public so that callers and tests can compare a refusal with these texts.
const QString CAreYouSureRestoreDlg::kForbiddenCharactersMessage =
    QStringLiteral("A folder name cannot contain the following characters: \\:?<>\"| ");
const QString CAreYouSureRestoreDlg::kDotFolderMessage =
    QStringLiteral("A folder name cannot be '.' or '..'.");
const QString CAreYouSureRestoreDlg::kEmptyFolderMessage =
    QStringLiteral("Type the folder to restore to, or choose the original location.");

CAreYouSureRestoreDlg::CAreYouSureRestoreDlg(const QString& message, const QString& sourcePath,
                                             const QString& alternatePath, Prompts& prompts,
                                             QWidget* parent)
    : QDialog(parent), prompts_(prompts), alternatePath_(alternatePath) {
  setWindowTitle(QStringLiteral("Salvora"));
  setMinimumWidth(640);

  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);

  message_ = new CFontStatic(this);
  message_->SetFontStyle(QString(), 15, 0x40);
  message_->setText(message);
  message_->setMinimumHeight(72);

  auto* group = new QGroupBox(QStringLiteral(" Restore to: "), this);
  original_ = new QRadioButton(QStringLiteral("Original location: "), group);
  alternate_ = new QRadioButton(QStringLiteral("Alternate location:"), group);
  auto* choice = new QButtonGroup(this);
  choice->addButton(original_);
  choice->addButton(alternate_);
  sourceEdit_ = new QLineEdit(sourcePath, group);
  // The path is read-only, but clicking into it still selects "Original location" through the
  // event filter.
  sourceEdit_->setReadOnly(true);
  alternateEdit_ = new QLineEdit(alternatePath, group);
  auto* hint = new QLabel(
      QStringLiteral("To specify an alternate location, modify the path above. Enter a relative "
                     "path from the root of the volume where the files originated. Files can "
                     "only be restored back to their original volume."),
      group);
  hint->setTextFormat(Qt::PlainText);
  hint->setWordWrap(true);
  auto* grid = new QGridLayout(group);
  grid->addWidget(original_, 0, 0);
  grid->addWidget(sourceEdit_, 0, 1);
  grid->addWidget(alternate_, 1, 0);
  grid->addWidget(alternateEdit_, 1, 1);
  grid->addWidget(hint, 2, 1);
  grid->setColumnStretch(1, 1);

  yes_ = new QPushButton(QStringLiteral("Yes"), this);
  no_ = new QPushButton(QStringLiteral("No"), this);
  // Yes never becomes the default on focus and No is the default, so Enter ends with No.
  yes_->setAutoDefault(false);
  no_->setDefault(true);
  connect(yes_, &QPushButton::clicked, this, &CAreYouSureRestoreDlg::OnYes);
  // No closes at once, without checking the alternate folder.
  connect(no_, &QPushButton::clicked, this, [this] { done(kNo); });

  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addWidget(message_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(yes_);
  buttons->addWidget(no_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(group);
  layout->addLayout(buttons);

  // The original location starts chosen; alternateChosen_ stays false until Yes succeeds with the
  // alternate location.
  original_->setChecked(true);
  sourceEdit_->installEventFilter(this);
  alternateEdit_->installEventFilter(this);
  OpenShowingAllText(this);
}

QString CAreYouSureRestoreDlg::GetAlternatePath() const {
  // alternatePath_ starts as the caller's path but is returned only after Yes with the alternate
  // location chosen.
  return alternateChosen_ ? alternatePath_ : QString();
}

// Blanks are trimmed, so "   " is refused as empty. The character check runs before the level
// check.
QString CAreYouSureRestoreDlg::CheckAlternateFolder(const QString& folder) {
  // An empty alternate folder would mean "the original places" to the
  // service: the user chose otherwise.
  if (folder.trimmed().isEmpty()) return kEmptyFolderMessage;
  for (QChar c : folder) {
    if (kForbiddenCharacters.contains(c)) return kForbiddenCharactersMessage;
  }
  // Empty levels pass, as in "a//b", but any level that is exactly "." or ".." is refused, so
  // "docs/../x" gets kDotFolderMessage.
  for (const QString& level : folder.split(QLatin1Char('/'))) {
    if (level == QLatin1String(".") || level == QLatin1String("..")) return kDotFolderMessage;
  }
  return QString();
}

bool CAreYouSureRestoreDlg::eventFilter(QObject* watched, QEvent* event) {
  // The event is still passed on, so the edit keeps its focus after its button is checked.
  if (event->type() == QEvent::FocusIn) {
    if (watched == alternateEdit_) alternate_->setChecked(true);
    if (watched == sourceEdit_) original_->setChecked(true);
  }
  return QDialog::eventFilter(watched, event);
}

void CAreYouSureRestoreDlg::OnYes() {
  if (alternate_->isChecked()) {
    const QString folder = alternateEdit_->text();
    const QString refusal = CheckAlternateFolder(folder);
    // On a refusal the dialog stays open and neither the choice nor the stored path changes.
    if (!refusal.isEmpty()) {
      prompts_.ShowMessage(this, refusal, MessageButtons::kOk, MessageIcon::kError);
      return;
    }
    alternateChosen_ = true;
    alternatePath_ = folder;
  } else {
    alternateChosen_ = false;
  }
  done(kYes);
}

// Enter presses the default button (No); an accept of its own changes nothing.
void CAreYouSureRestoreDlg::accept() {}

// Esc and the window's close button end with Cancel (2), not No.
void CAreYouSureRestoreDlg::reject() { done(kCancel); }

}  // namespace zov::client
