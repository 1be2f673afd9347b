/*
 * Properties dialog for a folder of the bin. CSLVPropertySheet builds a tabbed dialog topped by a
 * header band; SetTarget adds one "General" page and loads it. The page's Load runs its
 * SummaryCall, remote by default, under a wait cursor, and FormatFolderProperties turns the
 * summary into six texts for read-only fields. A nonzero result shows an error with the code in
 * hex and leaves the fields as they were.
 */
#include "client/FolderProperties.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Common/DateText.h"
#include "client/ClientDates.h"
#include "client/DialogHeader.h"
#include "client/FileImageList.h"
#include "client/MessageTexts.h"
#include "client/QtText.h"
#include "client/WaitCursor.h"
#include "client/calls/ClientCalls.h"
#include "client/WholeTextSize.h"

namespace zov::client {
namespace {

// Empty date text shows "n/a"; any other is parsed as file-time text and shown in local time.
QString DateField(const std::string& dateText) {
  if (dateText.empty()) return QStringLiteral("n/a");
  return FormatLocalDateTime(ParseFileTimeText(dateText));
}

// Frameless read-only edits look like labels while keeping their text selectable.
QLineEdit* ReadOnlyField(QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setReadOnly(true);
  field->setFrame(false);
  return field;
}

QFrame* Line(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

// The returned function captures nothing: it passes the target's server, volume, folder and
// criteria on and returns the call's code, which Load treats as an error when nonzero.
SummaryCall RemoteSummaryCall() {
  return [](const FolderTarget& target, BinFolderSummary& summary) {
    return RemoteGetBinListProperties(target.server, target.volume, target.folder, target.criteria,
                                      summary);
  };
}

FolderPropertyFields FormatFolderProperties(const FolderTarget& target,
                                            const BinFolderSummary& summary) {
  FolderPropertyFields fields;
  // A trailing slash is dropped before the last part is taken: "/srv/data/docs/" gives "docs",
  // "docs" gives "docs" (lastIndexOf is -1, so mid starts at 0), and "/" gives "".
  QString folder = ToQString(target.folder);
  if (folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  fields.name = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
  fields.location = target.location;
  fields.size = QStringLiteral("%1 (%2 bytes)")
                    .arg(SizeText(summary.TotalFileSize), CountText(summary.TotalFileSize));
  fields.contains = QStringLiteral("%1 in %2")
                        .arg(CountedText(summary.FileCount, "Deleted File", "Deleted Files"),
                             CountedText(summary.FolderCount, "Folder", "Folders"));
  // Non-empty search criteria mark the counts as limited to the search.
  if (!target.criteria.empty()) fields.contains += QStringLiteral(" - filtered by search");
  fields.firstDeleted = DateField(summary.OldestFile);
  fields.lastDeleted = DateField(summary.YoungestFile);
  return fields;
}

CBinListProperyPage::CBinListProperyPage(FolderTarget target, Prompts& prompts,
                                         SummaryCall summary, QWidget* parent)
    : QWidget(parent), target_(std::move(target)), prompts_(prompts), summary_(std::move(summary)) {
  setWindowTitle(QStringLiteral("General"));
  name_ = ReadOnlyField(this);
  location_ = ReadOnlyField(this);
  contains_ = ReadOnlyField(this);
  size_ = ReadOnlyField(this);
  firstDeleted_ = ReadOnlyField(this);
  lastDeleted_ = ReadOnlyField(this);

  auto* icon = new QLabel(this);
  icon->setPixmap(
      ThemeIcon(QStringLiteral("folder"), style()->standardIcon(QStyle::SP_DirIcon)).pixmap(32, 32));
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addWidget(name_, 1);
  auto* counts = new QFormLayout;
  counts->addRow(QStringLiteral("Location:"), location_);
  counts->addRow(QStringLiteral("Contains:"), contains_);
  counts->addRow(QStringLiteral("Size:"), size_);
  auto* dates = new QFormLayout;
  dates->addRow(QStringLiteral("First Deleted:"), firstDeleted_);
  dates->addRow(QStringLiteral("Last Deleted:"), lastDeleted_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(Line(this));
  layout->addLayout(counts);
  layout->addWidget(Line(this));
  layout->addLayout(dates);
  layout->addStretch(1);
}

void CBinListProperyPage::Load() {
  BinFolderSummary summary;
  uint32_t result = 0;
  {
    // The wait cursor is scoped to the call, so it is gone before any error box shows.
    WaitCursor wait;
    result = summary_(target_, summary);
  }
  if (result != 0) {
    prompts_.ShowMessage(this,
                         QStringLiteral("An error occurred when attempting to retrieve properties "
                                        "from the Salvora.\n\nError code: %1")
                             .arg(HexCode(result)),
                         MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  const FolderPropertyFields fields = FormatFolderProperties(target_, summary);
  name_->setText(fields.name);
  location_->setText(fields.location);
  contains_->setText(fields.contains);
  size_->setText(fields.size);
  firstDeleted_->setText(fields.firstDeleted);
  lastDeleted_->setText(fields.lastDeleted);
  // The cursor goes to the start so that a long text shows its beginning.
  for (QLineEdit* field : {name_, location_, contains_, size_, firstDeleted_, lastDeleted_}) {
    field->setCursorPosition(0);
  }
}

// Reads back the texts shown: empty before a successful Load.
FolderPropertyFields CBinListProperyPage::fields() const {
  return FolderPropertyFields{name_->text(),    location_->text(),     contains_->text(),
                              size_->text(),    firstDeleted_->text(), lastDeleted_->text()};
}

CSLVPropertySheet::CSLVPropertySheet(Prompts& prompts, SummaryCall summary, QWidget* parent)
    : QDialog(parent), prompts_(prompts), summary_(std::move(summary)) {
  setWindowTitle(QStringLiteral("Properties"));
  setMinimumWidth(520);
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // The band is created after the tabs and buttons; AddToSheet places it at the top of this
  // layout.
  header_ = CDialogHeaderCtrl::AddToSheet(this);
  header_->SetTitle(QStringLiteral("Modified and Deleted Files"));
  header_->SetIcon(ProgramIcon());
  header_->SetDescription(
      QStringLiteral("Below is a summary which includes all files which have either been "
                     "modified or deleted and stored in the Salvora."));
  OpenShowingAllText(this);
}

void CSLVPropertySheet::SetTarget(const FolderTarget& target) {
  // Only the first call adds and loads a page; later calls do nothing.
  if (page_ != nullptr) return;
  page_ = new CBinListProperyPage(target, prompts_, summary_, tabs_);
  tabs_->addTab(page_, page_->windowTitle());
  page_->Load();
}

}  // namespace zov::client
