/*
 * Implements the computer picker. ParseComputerNames splits the typed text and sorts each piece
 * into accepted names (host-name syntax or an IP literal) or refused ones. The dialog's accept
 * uses it: any refused name keeps the dialog open. Otherwise accept joins the selected remembered
 * servers with the typed names, each once, and stores them as the choice. ZOVADObjectPicker builds
 * the dialog from the host name and the remembered list taken by InitDefaults, and after OK
 * replaces its items with one per chosen name.
 */
#include "client/ComputerPicker.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "client/Looks.h"
#include "client/QtText.h"
#include "client/WholeTextSize.h"
#include "platform/Accounts.h"
#include "platform/NetworkNames.h"

namespace zov::client {
namespace {

// A name passes when the platform check accepts it either as host-name syntax or as an IP address
// literal. The same test screens typed names and remembered profile entries.
bool IsComputerName(const QString& name) {
  const std::string text = FromQString(name);
  return platform::IsHostNameSyntax(text) || platform::IsIpAddressLiteral(text);
}

// Case-insensitive linear check: "Server1" then "SERVER1" keeps only the first spelling.
void AppendOnce(QStringList& names, const QString& name) {
  for (const QString& known : names) {
    if (known.compare(name, Qt::CaseInsensitive) == 0) return;
  }
  names << name;
}

}  // namespace

QStringList ParseComputerNames(const QString& typed, QStringList* refused) {
  // Any run of semicolons, commas and whitespace (blanks, tabs, new lines) counts as one
  // separator, and SkipEmptyParts drops the empty pieces at the ends. For example " a; b,,c\n"
  // gives a, b, c. Duplicates are kept here and removed in accept.
  static const QRegularExpression separators(QStringLiteral("[;,\\s]+"));
  QStringList names;
  for (const QString& entry : typed.split(separators, Qt::SkipEmptyParts)) {
    if (IsComputerName(entry)) {
      names << entry;
    } else if (refused != nullptr) {
      *refused << entry;
    }
  }
  return names;
}

CComputerPickerDialog::CComputerPickerDialog(const QString& localComputer,
                                             const QStringList& remembered, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Select Computers"));
  setMinimumWidth(460);
  auto* intro = new QLabel(
      QStringLiteral("Enter the names of the computers running the Salvora (separated by "
                     "semicolons), or choose remembered servers below. This computer: %1")
          .arg(localComputer),
      this);
  // Plain text, so a host name holding "<" or "&" is shown as written.
  intro->setTextFormat(Qt::PlainText);
  intro->setWordWrap(true);
  auto* namesLabel = new QLabel(QStringLiteral("Enter the computer names:"), this);
  names_ = new QLineEdit(this);
  names_->setObjectName(QStringLiteral("computerNames"));
  namesLabel->setBuddy(names_);
  auto* rememberedLabel = new QLabel(QStringLiteral("Remembered servers:"), this);
  remembered_ = new QListWidget(this);
  remembered_->setObjectName(QStringLiteral("rememberedServers"));
  remembered_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (const QString& server : remembered) {
    // A damaged profile entry is not offered.
    if (IsComputerName(server)) remembered_->addItem(server);
  }
  error_ = new QLabel(this);
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  // Red, as light or as dark as the look's window needs to read it.
  QPalette warning = error_->palette();
  warning.setColor(QPalette::WindowText,
                   ReadableShadeOn(warning.color(QPalette::Window), QColor(180, 0, 0)));
  error_->setPalette(warning);
  // Hidden until accept has something to refuse.
  error_->hide();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(namesLabel);
  layout->addWidget(names_);
  layout->addWidget(rememberedLabel);
  layout->addWidget(remembered_, 1);
  layout->addWidget(error_);
  layout->addWidget(buttons);
  OpenShowingAllText(this);
}

void CComputerPickerDialog::accept() {
  QStringList refused;
  // Typed names are checked first. A bad name blocks OK even when remembered servers are selected,
  // and the focus goes back to the field.
  const QStringList typed = ParseComputerNames(names_->text(), &refused);
  if (!refused.isEmpty()) {
    error_->setText(QStringLiteral("Not a computer name: %1").arg(refused.join(QStringLiteral(", "))));
    error_->show();
    names_->setFocus();
    return;
  }
  QStringList chosen;
  // Selected remembered servers come first, in list order. A typed name equal to one of them,
  // ignoring case, is then dropped by AppendOnce.
  for (int row = 0; row < remembered_->count(); ++row) {
    if (remembered_->item(row)->isSelected()) AppendOnce(chosen, remembered_->item(row)->text());
  }
  for (const QString& name : typed) AppendOnce(chosen, name);
  if (chosen.isEmpty()) {
    error_->setText(QStringLiteral("Enter or choose at least one computer."));
    error_->show();
    return;
  }
  // chosen_ changes only when OK succeeds; a refused OK leaves the previous choice.
  chosen_ = chosen;
  QDialog::accept();
}

void ZOVADObjectPicker::InitDefaults(const QStringList& remembered) {
  // The host name is read here, once, not each time the dialog opens.
  localComputer_ = ToQString(platform::HostName());
  remembered_ = remembered;
}

int32_t ZOVADObjectPicker::Pick(QWidget* parent) {
  CComputerPickerDialog dialog(localComputer_, remembered_, parent);
  // A cancelled dialog returns before items_ is cleared, so the earlier pick stays.
  if (dialog.exec() != QDialog::Accepted) return kEPointer;
  items_.clear();
  // Only the name is set; the other three fields stay empty.
  for (const QString& name : dialog.chosen()) items_.push_back(ZOVADObjectPickerItem{name, {}, {}, {}});
  return 0;
}

}  // namespace zov::client
