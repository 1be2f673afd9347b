/*
 * Builds the search page and the dialog around it, and moves data between the page's widgets and
 * its criteria. Criteria texts come in through ApplyQuery, which parses them into criteria_ and
 * shows them with SetForm. The user's edits go out through ReadControls, which turns form() into
 * criteria_, and GetQueryString formats whatever criteria_ last held. Handlers couple the fields:
 * editing days or dates turns on the date filter and its mode, and a size value ticks its box.
 * SetForm blocks these handlers so a whole form is shown as given. Saved searches are INI sections
 * listed behind a placeholder at index 0, reloaded from the file on every save or delete.
 */
#include "client/SearchSheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>

#include "client/DialogHeader.h"
#include "client/FileImageList.h"
#include "client/IniFile.h"
#include "client/MessageTexts.h"
#include "client/NumberEdit.h"
#include "client/QtText.h"
#include "client/SavedSearches.h"
#include "client/WholeTextSize.h"

namespace zov::client {
namespace {

// The message, a blank line, then the failure's code as HexCode formats it.
QString ErrorText(const char* what, const Status& failure) {
  return QStringLiteral("%1\n\nError code: %2")
      .arg(QString::fromLatin1(what), HexCode(failure.code()));
}

// A section heading: its icon and bold text.
QWidget* Heading(QWidget* parent, const char* icon, const char* text) {
  // The icon comes from the theme, falling back to the style's file icon, and is drawn at 16 by
  // 16. The 6-pixel top margin separates sections, and the stretch keeps icon and text at the
  // left.
  auto* heading = new QWidget(parent);
  auto* row = new QHBoxLayout(heading);
  row->setContentsMargins(0, 6, 0, 0);
  auto* picture = new QLabel(heading);
  picture->setPixmap(ThemeIcon(QString::fromLatin1(icon),
                               parent->style()->standardIcon(QStyle::SP_FileIcon))
                         .pixmap(16, 16));
  auto* label = new QLabel(QString::fromLatin1(text), heading);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  row->addWidget(picture);
  row->addWidget(label);
  row->addStretch(1);
  return heading;
}

// Plain text format shows the examples' characters literally instead of letting the label read
// them as rich text; italics and word wrap set the hint apart under its field.
QLabel* Hint(QWidget* parent, const char* text) {
  auto* hint = new QLabel(QString::fromLatin1(text), parent);
  hint->setTextFormat(Qt::PlainText);
  hint->setWordWrap(true);
  QFont small = hint->font();
  small.setItalic(true);
  hint->setFont(small);
  return hint;
}

QSpinBox* NumberEdit(QWidget* parent, int maximum) { return new CNumberEdit(0, maximum, parent); }

// Starts on today's date with a calendar popup and shows dates in the system locale's short
// format.
QDateEdit* DatePicker(QWidget* parent) {
  auto* picker = new QDateEdit(QDate::currentDate(), parent);
  picker->setCalendarPopup(true);
  picker->setDisplayFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
  return picker;
}

}  // namespace

// Builds the controls, lays them out on a six-column grid and shows the initial criteria; only
// then are the handlers connected.
CSearchSLVDlg::CSearchSLVDlg(const QString& initialCriteria, DeleteTimes times, Prompts& prompts,
                             QWidget* parent)
    : QWidget(parent), prompts_(prompts), savedSearchesPath_(SavedSearchesPath()) {
  setWindowTitle(QStringLiteral("Search Salvora"));

  savedSearches_ = new QComboBox(this);
  savedSearches_->setObjectName(QStringLiteral("savedSearches"));
  savedSearches_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  saveSearch_ = new QToolButton(this);
  saveSearch_->setIcon(ThemeIcon(QStringLiteral("document-save"),
                                 style()->standardIcon(QStyle::SP_DialogSaveButton)));
  saveSearch_->setToolTip(QStringLiteral("Save search query\nSave"));
  deleteSearch_ = new QToolButton(this);
  deleteSearch_->setIcon(ThemeIcon(QStringLiteral("edit-delete"),
                                   style()->standardIcon(QStyle::SP_TrashIcon)));
  deleteSearch_->setToolTip(QStringLiteral("Delete Search Query"));

  fileNames_ = new QLineEdit(this);
  dateFilter_ = new QCheckBox(QStringLiteral("Filter by date deleted:"), this);
  daysMode_ = new QRadioButton(QStringLiteral("File was deleted between"), this);
  // The maximums, 365 days and INT_MAX kilobytes, match the ranges SearchForm gives for these
  // fields.
  daysOldMin_ = NumberEdit(this, 365);
  daysOldMax_ = NumberEdit(this, 365);
  datesMode_ = new QRadioButton(QStringLiteral("File was deleted between"), this);
  // One button group makes the two mode buttons exclusive: checking one unchecks the other.
  auto* modes = new QButtonGroup(this);
  modes->addButton(daysMode_);
  modes->addButton(datesMode_);
  deleteFrom_ = DatePicker(this);
  deleteTo_ = DatePicker(this);
  minSizeOn_ = new QCheckBox(QStringLiteral("File was larger than "), this);
  minSize_ = NumberEdit(this, INT_MAX);
  maxSizeOn_ = new QCheckBox(QStringLiteral("File was smaller than"), this);
  maxSize_ = NumberEdit(this, INT_MAX);
  userNames_ = new QLineEdit(this);
  processNames_ = new QLineEdit(this);

  // Column 0 holds labels and mode buttons, columns 2 and 4 hold the number and date fields, and
  // headings and text rows span all six columns.
  auto* grid = new QGridLayout(this);
  int row = 0;
  auto* savedRow = new QHBoxLayout;
  savedRow->addWidget(new QLabel(QStringLiteral("Saved search:"), this));
  savedRow->addWidget(savedSearches_, 1);
  savedRow->addWidget(saveSearch_);
  savedRow->addWidget(deleteSearch_);
  grid->addLayout(savedRow, row++, 0, 1, 6);

  grid->addWidget(Heading(this, "text-x-generic", "File:"), row++, 0, 1, 6);
  grid->addWidget(new QLabel(QStringLiteral("Wildcard:"), this), row, 0);
  grid->addWidget(fileNames_, row++, 1, 1, 5);
  grid->addWidget(Hint(this, "Enter file name wildcards above separated by semicolons. Eg: "
                             "(*.docx;*.xlsx;*salary*;)"),
                  row++, 1, 1, 5);

  grid->addWidget(Heading(this, "x-office-calendar", "Date:"), row++, 0, 1, 6);
  grid->addWidget(dateFilter_, row++, 0, 1, 6);
  grid->addWidget(daysMode_, row, 0, 1, 2);
  grid->addWidget(daysOldMin_, row, 2);
  grid->addWidget(new QLabel(QStringLiteral("days ago and"), this), row, 3);
  grid->addWidget(daysOldMax_, row, 4);
  grid->addWidget(new QLabel(QStringLiteral("days ago."), this), row++, 5);
  grid->addWidget(datesMode_, row, 0, 1, 2);
  grid->addWidget(deleteFrom_, row, 2);
  grid->addWidget(new QLabel(QStringLiteral("and"), this), row, 3);
  grid->addWidget(deleteTo_, row++, 4);

  grid->addWidget(Heading(this, "drive-harddisk", "Size:"), row++, 0, 1, 6);
  grid->addWidget(minSizeOn_, row, 0, 1, 2);
  grid->addWidget(minSize_, row, 2);
  grid->addWidget(new QLabel(QStringLiteral("kilobytes"), this), row++, 3);
  grid->addWidget(maxSizeOn_, row, 0, 1, 2);
  grid->addWidget(maxSize_, row, 2);
  grid->addWidget(new QLabel(QStringLiteral("kilobytes"), this), row++, 3);

  grid->addWidget(Heading(this, "system-users", "User:"), row++, 0, 1, 6);
  grid->addWidget(new QLabel(QStringLiteral("User contains:"), this), row, 0);
  grid->addWidget(userNames_, row++, 1, 1, 5);
  grid->addWidget(Hint(this, "Separate by semicolons. Eg. (John Smith; jsmith; *@example.org;)"),
                  row++, 1, 1, 5);

  grid->addWidget(Heading(this, "system-run", "Process:"), row++, 0, 1, 6);
  grid->addWidget(new QLabel(QStringLiteral("Process contains:"), this), row, 0);
  grid->addWidget(processNames_, row++, 1, 1, 5);
  grid->addWidget(Hint(this, "Separate by semicolons. Eg. (dolphin; rm;)"), row++, 1,
                  1, 5);
  // Only the last column and the row below the sections stretch, so extra space goes to the right
  // and bottom rather than between controls.
  grid->setColumnStretch(5, 1);
  grid->setRowStretch(row, 1);

  // Days mode is the starting mode; an empty initial text leaves the page this way, with today's
  // date in both pickers.
  daysMode_->setChecked(true);
  FillSavedSearches();
  if (!initialCriteria.isEmpty()) ApplyQuery(initialCriteria, times);

  // The handlers are connected after the initial criteria are shown, so building the page fires
  // none of them.
  connect(savedSearches_, QOverload<int>::of(&QComboBox::activated), this,
          &CSearchSLVDlg::OnSavedSearchChanged);
  connect(saveSearch_, &QToolButton::clicked, this, &CSearchSLVDlg::OnSaveSearch);
  connect(deleteSearch_, &QToolButton::clicked, this, &CSearchSLVDlg::OnDeleteSearch);
  connect(daysOldMin_, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &CSearchSLVDlg::OnDaysChanged);
  connect(daysOldMax_, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &CSearchSLVDlg::OnDaysChanged);
  connect(deleteFrom_, &QDateEdit::dateChanged, this, &CSearchSLVDlg::OnDateChanged);
  connect(deleteTo_, &QDateEdit::dateChanged, this, &CSearchSLVDlg::OnDateChanged);
  // A size box is checked unless its field reads exactly "0".
  connect(minSize_, &QSpinBox::textChanged, this,
          [this](const QString& text) { minSizeOn_->setChecked(text != QLatin1String("0")); });
  connect(maxSize_, &QSpinBox::textChanged, this,
          [this](const QString& text) { maxSizeOn_->setChecked(text != QLatin1String("0")); });
}

// Reads each control as it stands, without committing text still being typed in a number field;
// ReadControls does that first.
SearchForm CSearchSLVDlg::form() const {
  SearchForm form;
  form.fileNames = fileNames_->text();
  form.dateFilter = dateFilter_->isChecked();
  form.daysMode = daysMode_->isChecked();
  form.daysOldMin = daysOldMin_->value();
  form.daysOldMax = daysOldMax_->value();
  form.deleteFrom = deleteFrom_->date();
  form.deleteTo = deleteTo_->date();
  form.minSizeOn = minSizeOn_->isChecked();
  form.minSizeKiB = minSize_->value();
  form.maxSizeOn = maxSizeOn_->isChecked();
  form.maxSizeKiB = maxSize_->value();
  form.userNames = userNames_->text();
  form.processNames = processNames_->text();
  return form;
}

// Without the blockers, setting daysOldMin_ to 5 would run OnDaysChanged and turn dateFilter_ on,
// even for a form whose filter is off. Likewise, setting a date would switch to dates mode, and
// setting a size would tick its box.
void CSearchSLVDlg::SetForm(const SearchForm& form) {
  // The form is whole already: the fields' own coupling must not run.
  const QList<QWidget*> fields = {fileNames_, dateFilter_, daysMode_, datesMode_, daysOldMin_,
                                  daysOldMax_, deleteFrom_, deleteTo_, minSizeOn_, minSize_,
                                  maxSizeOn_, maxSize_, userNames_, processNames_};
  std::vector<std::unique_ptr<QSignalBlocker>> blockers;
  for (QWidget* field : fields) blockers.push_back(std::make_unique<QSignalBlocker>(field));
  fileNames_->setText(form.fileNames);
  dateFilter_->setChecked(form.dateFilter);
  // Both mode buttons are set, so the wanted one ends up checked whichever button was checked
  // before.
  daysMode_->setChecked(form.daysMode);
  datesMode_->setChecked(!form.daysMode);
  daysOldMin_->setValue(form.daysOldMin);
  daysOldMax_->setValue(form.daysOldMax);
  // An invalid date leaves the picker on the date it already shows.
  if (form.deleteFrom.isValid()) deleteFrom_->setDate(form.deleteFrom);
  if (form.deleteTo.isValid()) deleteTo_->setDate(form.deleteTo);
  minSizeOn_->setChecked(form.minSizeOn);
  minSize_->setValue(form.minSizeKiB);
  maxSizeOn_->setChecked(form.maxSizeOn);
  maxSize_->setValue(form.maxSizeKiB);
  userNames_->setText(form.userNames);
  processNames_->setText(form.processNames);
}

// criteria_ takes the text's own parse, so GetQueryString returns the applied criteria even before
// ReadControls. The controls take the form built from the current one, so a picker keeps its date
// when the text names none.
void CSearchSLVDlg::ApplyQuery(const QString& text, DeleteTimes times) {
  criteria_.Parse(FromQString(text));
  SetForm(FormFromQuery(text, times, form()));
}

void CSearchSLVDlg::ReadControls() {
  // Pending typing in a number field counts as what it shows.
  for (QSpinBox* edit : {daysOldMin_, daysOldMax_, minSize_, maxSize_}) edit->interpretText();
  // criteria_ is rebuilt from the form, replacing whatever ApplyQuery parsed.
  criteria_ = CriteriaFromForm(form());
}

// Formats criteria_ as ApplyQuery or ReadControls last stored it; nothing is read from the
// controls here.
std::string CSearchSLVDlg::GetQueryString(bool localToUtc) const {
  return criteria_.Format(localToUtc);
}

// Editing either day count turns the date filter on in days mode; the button group unchecks dates
// mode.
void CSearchSLVDlg::OnDaysChanged() {
  dateFilter_->setChecked(true);
  daysMode_->setChecked(true);
}

// Editing either picker turns the date filter on in dates mode.
void CSearchSLVDlg::OnDateChanged() {
  dateFilter_->setChecked(true);
  datesMode_->setChecked(true);
}

// Index 0 is the placeholder with an empty query text, and entry i+1 is the file's section i with
// its query text as item data. When the file can't be loaded, only the placeholder remains,
// selected.
void CSearchSLVDlg::FillSavedSearches() {
  savedSearches_->clear();
  savedSearches_->addItem(QString::fromLatin1(kSavedSearchPlaceholder), QString());
  savedSearches_->setCurrentIndex(0);
  CIniFile file;
  if (!file.Load(savedSearchesPath_).ok()) return;
  // By index: two searches of one name each show their own criteria.
  for (int i = 0; i < file.sectionCount(); ++i) {
    savedSearches_->addItem(file.GetSectionName(i),
                            file.GetValueAt(i, QString::fromLatin1(kSearchQueryKey)));
  }
}

int CSearchSLVDlg::SelectedSection(const CIniFile& file) const {
  const int selected = savedSearches_->currentIndex();
  // The placeholder (index 0) and no selection (-1) both give -1.
  if (selected <= 0) return -1;
  // The how-many-th search of its name: the file may have changed since the
  // list was filled, but the entry still means that one.
  const QString name = savedSearches_->itemText(selected);
  // Example: with entries placeholder, "Work", "Home", "work" and index 3 selected, one earlier
  // entry matches case-blind. So occurrence is 1, and the file is asked for the second section of
  // that name.
  int occurrence = 0;
  for (int i = 1; i < selected; ++i) {
    if (savedSearches_->itemText(i).compare(name, Qt::CaseInsensitive) == 0) ++occurrence;
  }
  return file.FindSection(name, occurrence);
}

// Saved texts are read as local times because OnSaveSearch stores them with GetQueryString(false).
void CSearchSLVDlg::OnSavedSearchChanged(int index) {
  // The placeholder carries an empty text: choosing it clears the page.
  ApplyQuery(savedSearches_->itemData(index).toString(), DeleteTimes::kLocal);
}

// One message for every failure to load or save the saved-search file, with the failure's code.
void CSearchSLVDlg::ShowSavedSearchError(const Status& failure) {
  prompts_.ShowMessage(this, ErrorText("The saved searches could not be changed.", failure),
                       MessageButtons::kOk, MessageIcon::kError);
}

// Asks for a name, prefilled with the selected entry's name (empty for the placeholder). A
// cancelled prompt, or a name IsUsableSearchName rejects, ends here with nothing changed.
void CSearchSLVDlg::OnSaveSearch() {
  const int selected = savedSearches_->currentIndex();
  const QString oldName = selected > 0 ? savedSearches_->itemText(selected) : QString();
  QString newName = oldName;
  if (!prompts_.AskSearchName(this, newName) || !IsUsableSearchName(newName)) return;

  CIniFile file;
  if (Status loaded = file.Load(savedSearchesPath_); !loaded) {
    // Saving over a file that could not be read would lose its searches.
    ShowSavedSearchError(loaded);
    return;
  }
  // The controls are read only once the file has loaded, and the query is stored with local delete
  // times.
  ReadControls();
  // A search saved again under its own name replaces itself at the end of
  // the list; under another search's name it replaces that search's criteria.
  int section = -1;
  // The names are compared case-blind. For another name, FindSection picks an existing section of
  // that name to overwrite, or a new section is appended.
  if (!oldName.isEmpty() && newName.compare(oldName, Qt::CaseInsensitive) == 0) {
    file.DeleteSectionAt(SelectedSection(file));
    section = file.AppendSection(newName);
  } else {
    section = file.FindSection(newName);
    if (section < 0) section = file.AppendSection(newName);
  }
  file.SetValueAt(section, QString::fromLatin1(kSearchQueryKey), ToQString(GetQueryString(false)));
  const Status saved = file.Save();
  // The list is reloaded from the file whether or not saving worked, so it shows what the file
  // holds.
  FillSavedSearches();
  if (!saved) {
    ShowSavedSearchError(saved);
    return;
  }
  // Entries are sections shifted by one for the placeholder, so section 2 is entry 3; the bound
  // covers a reload that gave fewer entries.
  if (section + 1 < savedSearches_->count()) savedSearches_->setCurrentIndex(section + 1);
}

void CSearchSLVDlg::OnDeleteSearch() {
  // The placeholder can't be deleted, and nothing happens without a Yes.
  if (savedSearches_->currentIndex() <= 0) return;
  if (prompts_.ShowMessage(this,
                           QStringLiteral("Are you sure you would like to delete the saved search "
                                          "criteria?"),
                           MessageButtons::kYesNo, MessageIcon::kQuestion) != Answer::kYes) {
    return;
  }
  CIniFile file;
  if (Status loaded = file.Load(savedSearchesPath_); !loaded) {
    ShowSavedSearchError(loaded);
    return;
  }
  // The file is written only when a section was removed; the list is refilled either way, which
  // also reselects the placeholder.
  if (file.DeleteSectionAt(SelectedSection(file))) {
    if (Status saved = file.Save(); !saved) ShowSavedSearchError(saved);
  }
  FillSavedSearches();
}

// The page sits in the only tab, titled with the page's window title. The box's OK button becomes
// "Search" and goes through the accept override below.
CSearchSLVSheet::CSearchSLVSheet(const QString& initialCriteria, const QString& location,
                                 Prompts& prompts, DeleteTimes times, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setWindowTitle(QStringLiteral("Search..."));
  auto* layout = new QVBoxLayout(this);
  auto* tabs = new QTabWidget(this);
  page_ = new CSearchSLVDlg(initialCriteria, times, prompts, tabs);
  tabs->addTab(page_, page_->windowTitle());
  layout->addWidget(tabs, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  search_ = buttons->button(QDialogButtonBox::Ok);
  search_->setText(QStringLiteral("Search"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  header_ = CDialogHeaderCtrl::AddToSheet(this);
  // The header's title names the location searched.
  header_->SetTitle(QStringLiteral("Search for Files (%1)").arg(location));
  header_->SetIcon(ThemeIcon(QStringLiteral("system-search"), ProgramIcon()));
  header_->SetDescription(
      QStringLiteral("Find deleted and previous versions of file using the search criteria "
                     "below. Load and save search criteria using the drop down."));
  OpenShowingAllText(this);
}

std::string CSearchSLVSheet::GetQueryString(bool localToUtc) const {
  // Without a page, the result is an empty string.
  return page_ != nullptr ? page_->GetQueryString(localToUtc) : std::string();
}

void CSearchSLVSheet::accept() {
  // The page is read first, so the check sees the current controls. An empty query keeps the
  // dialog open after the message; the local-time format here decides only whether the query is
  // empty.
  page_->ReadControls();
  if (page_->GetQueryString(false).empty()) {
    prompts_.ShowMessage(this,
                         QStringLiteral("Please select some search criteria or cancel this dialog."),
                         MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  QDialog::accept();
}

}  // namespace zov::client
