/*
 * Finds and seeds the per-user saved-search file, and implements the name dialog.
 * SavedSearchesPath builds the path, creates the two private folders, and calls SeedFromDefaults
 * only when both exist; that copy opens with create-new, so a list that is already there is left
 * alone. IsUsableSearchName drives the dialog's live OK-button state and is checked again in
 * accept(), so any name that accept() stores passes it.
 */
#include "client/SavedSearches.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "client/QtText.h"
#include "client/WholeTextSize.h"
#include "platform/FileHandle.h"
#include "platform/Places.h"
#include "platform/PrivateFiles.h"
#include "platform/SafePath.h"
#include "platform/SmallFiles.h"

namespace zov::client {
namespace {

// Upper bound handed to ReadSmallFile for the program folder's defaults file (4 MiB).
constexpr size_t kMaxDefaultBytes = 4 * 1024 * 1024;

// Copies the default searches to `path` unless something is there already.
void SeedFromDefaults(const std::string& path) {
  Result<platform::Location> from =
      platform::ResolvePath(platform::ProgramFolder() + "/" + kDefaultSearchesFileName);
  if (!from.ok()) return;
  Result<std::string> text = platform::ReadSmallFile(*from, kMaxDefaultBytes);
  if (!text.ok()) return;
  Result<platform::Location> to = platform::ResolvePath(path);
  if (!to.ok()) return;
  platform::OpenOptions options;
  options.read = false;
  options.write = true;
  // Create-new makes the open fail when the file already exists, so a user's list is never
  // replaced; mode 0600 keeps a newly created file private to its owner.
  options.disposition = platform::OpenOptions::Disposition::kCreateNew;
  options.createMode = 0600;
  Result<platform::UniqueFd> file = platform::OpenFile(*to, options);
  if (!file.ok()) return;  // there already, or not ours to write
  if (!platform::WriteFileData(file->get(), text->data(), text->size()).ok()) {
    // A half-written seed would read as a damaged list: the next start seeds again.
    (void)platform::RemoveFile(path);
  }
}

}  // namespace

QString SavedSearchesPath() {
  const std::string zovrine = platform::UserConfigFolder();
  // Folders are created parent first, one level at a time. Seeding is skipped unless both exist,
  // but the path is returned either way.
  const std::string folder = zovrine + "/SLV";
  const std::string path = folder + "/" + kSavedSearchesFileName;
  if (platform::CreatePrivateFolder(zovrine, 0700).ok() &&
      platform::CreatePrivateFolder(folder, 0700).ok()) {
    SeedFromDefaults(path);
  }
  return ToQString(path);
}

bool IsUsableSearchName(const QString& name) {
  if (name.trimmed().isEmpty()) return false;
  // A bracket would open or close a section header early, and a line break would split it, so
  // either character would make the name unreadable as a section.
  for (QChar c : name) {
    if (c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('\r') ||
        c == QLatin1Char('\n')) {
      return false;
    }
  }
  return true;
}

CSaveSearchDlg::CSaveSearchDlg(const QString& name, QWidget* parent)
    : QDialog(parent), name_(name) {
  setWindowTitle(QStringLiteral("Save Search Criteria"));
  setMinimumWidth(560);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_DialogSaveButton).pixmap(32, 32));
  auto* label = new QLabel(QStringLiteral("Name:"), this);
  edit_ = new QLineEdit(name, this);
  label->setBuddy(edit_);
  auto* hint = new QLabel(
      QStringLiteral("Enter a description of the search criteria - rename to save as new."), this);
  hint->setTextFormat(Qt::PlainText);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // OK follows every edit, so it greys out as soon as the name becomes blank or gains a forbidden
  // character.
  connect(edit_, &QLineEdit::textChanged, this,
          [this](const QString& text) { ok_->setEnabled(IsUsableSearchName(text)); });
  // The connection is made only after the edit already holds its text, so the initial name is
  // checked here.
  ok_->setEnabled(IsUsableSearchName(name));

  auto* grid = new QGridLayout(this);
  grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(label, 0, 1);
  grid->addWidget(edit_, 0, 2);
  grid->addWidget(hint, 1, 2);
  grid->addWidget(buttons, 2, 0, 1, 3);
  grid->setColumnStretch(2, 1);
  OpenShowingAllText(this);
}

void CSaveSearchDlg::accept() {
  // Checked again because an accept() that does not come through the disabled OK button must not
  // store an unusable name; in that case the dialog stays open.
  if (!IsUsableSearchName(edit_->text())) return;
  name_ = edit_->text();
  QDialog::accept();
}

}  // namespace zov::client
