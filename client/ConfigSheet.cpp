/*
 * Builds the per-volume settings dialog: a tabbed sheet with a General page and three list pages.
 * It loads a volume's CSettingsXML through SettingsCalls and shows it on the pages. On OK or Apply
 * it collects the pages' values into a fresh CSettingsXML and sends it back. The expected order is
 * AddPages, then SetVolume, which loads; LoadSettings skips pages not yet added, and SaveSettings
 * refuses until all four exist. The General page keeps a pointer to the sheet's loaded settings
 * for its location choices, and can open a nested sheet for another drive with the same prompts
 * and calls.
 */
#include "client/ConfigSheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "client/DialogHeader.h"
#include "client/FileImageList.h"
#include "client/NumberEdit.h"
#include "client/QtText.h"
#include "client/WaitCursor.h"
#include "client/WholeTextSize.h"
#include "client/calls/ClientCalls.h"
#include "platform/UnixSocket.h"

namespace zov::client {
namespace {

// Both paragraph helpers make word-wrapped plain-text labels, so text is never read as rich text.
// The second takes a Latin-1 C string.
QLabel* Paragraph(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QLabel* InformationParagraph(QWidget* parent, const char* text) {
  auto* row = new QLabel(parent);
  row->setTextFormat(Qt::PlainText);
  row->setWordWrap(true);
  row->setText(QString::fromLatin1(text));
  return row;
}

// A slider over the shares the service accepts.
QSlider* PercentSlider(QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(kPercentRange.lowest, kPercentRange.highest);
  slider->setTickInterval(10);
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setPageStep(10);
  // The tooltip follows the value. It stays empty until the value first changes, for example by
  // Show's setValue when the loaded share differs from the slider's start value.
  QObject::connect(slider, &QSlider::valueChanged, slider,
                   [slider](int value) { slider->setToolTip(QStringLiteral("%1%").arg(value)); });
  return slider;
}

// The ends and the middle of a percent slider's range; enabled with it.
QWidget* SliderScale(QWidget* parent, const QString& name) {
  auto* scale = new QWidget(parent);
  scale->setObjectName(name);
  auto* row = new QHBoxLayout(scale);
  row->setContentsMargins(0, 0, 0, 0);
  // The end marks come from kPercentRange; the middle mark is a fixed 50.
  const auto mark = [scale](int percent) { return new QLabel(QStringLiteral("%1%").arg(percent), scale); };
  row->addWidget(mark(kPercentRange.lowest));
  row->addStretch(1);
  row->addWidget(mark(50));
  row->addStretch(1);
  row->addWidget(mark(kPercentRange.highest));
  return scale;
}

// A field's refusal: "Maximum Versions must be a number from 1 to 2147483647."
QString RangeMessage(const char* field, const LimitRange& range) {
  return QStringLiteral("%1 must be a number from %2 to %3.")
      .arg(QString::fromLatin1(field))
      .arg(range.lowest)
      .arg(range.highest);
}

// Volume names compare ignoring case, so "Volume{AB}" and "volume{ab}" match. Both are converted
// to QString first, so the case folding is Qt's.
bool SameVolume(const std::string& first, const std::string& second) {
  return ToQString(first).compare(ToQString(second), Qt::CaseInsensitive) == 0;
}

QStringList ToQStringList(const std::vector<std::string>& texts) {
  QStringList list;
  for (const std::string& text : texts) list << ToQString(text);
  return list;
}

}  // namespace

// The calls the program uses. A sheet can be given other SettingsCalls with the same get and set
// shapes in their place.
SettingsCalls SettingsCalls::Remote() {
  return SettingsCalls{
      [](const std::string& server, const std::string& volume, CSettingsXML& settings) {
        return RemoteGetSettings(server, volume, settings);
      },
      [](const std::string& server, const std::string& volume, const CSettingsXML& settings) {
        return RemoteSetSettings(server, volume, settings);
      }};
}

// --- CVSListBox ---

CVSListBox::CVSListBox(QWidget* parent) : QWidget(parent) {
  caption_ = new QLabel(this);
  caption_->setTextFormat(Qt::PlainText);
  list_ = new QListWidget(this);
  // Editing starts on double click, the edit key, or a click on an already selected item. These
  // triggers work only on items flagged ItemIsEditable, which AddEntries and OnNew set.
  list_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::SelectedClicked);
  const auto button = [this](const char* icon, QStyle::StandardPixmap fallback, const char* tip) {
    auto* tool = new QToolButton(this);
    tool->setIcon(ThemeIcon(QString::fromLatin1(icon), style()->standardIcon(fallback)));
    tool->setToolTip(QString::fromLatin1(tip));
    tool->setAutoRaise(true);
    return tool;
  };
  QToolButton* add = button("list-add", QStyle::SP_FileDialogNewFolder, "New");
  QToolButton* remove = button("list-remove", QStyle::SP_DialogDiscardButton, "Delete");
  QToolButton* up = button("go-up", QStyle::SP_ArrowUp, "Move Up");
  QToolButton* down = button("go-down", QStyle::SP_ArrowDown, "Move Down");
  connect(add, &QToolButton::clicked, this, &CVSListBox::OnNew);
  connect(remove, &QToolButton::clicked, this, &CVSListBox::OnRemove);
  // Up and Down move the current row by one step in either direction.
  connect(up, &QToolButton::clicked, this, [this] { OnMove(-1); });
  connect(down, &QToolButton::clicked, this, [this] { OnMove(1); });

  auto* top = new QHBoxLayout;
  top->addWidget(caption_, 1);
  for (QToolButton* tool : {add, remove, up, down}) top->addWidget(tool);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(top);
  layout->addWidget(list_, 1);
}

void CVSListBox::SetCaption(const QString& caption) { caption_->setText(caption); }

QStringList CVSListBox::entries() const {
  QStringList entries;
  for (int row = 0; row < list_->count(); ++row) entries << list_->item(row)->text();
  return entries;
}

void CVSListBox::AddEntries(const QStringList& entries) {
  for (const QString& entry : entries) {
    auto* item = new QListWidgetItem(entry, list_);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
  }
}

void CVSListBox::OnNew() {
  // A new entry starts empty and opens for editing at once. Left empty, it stays in the list and
  // entries() returns it as an empty string.
  auto* item = new QListWidgetItem(QString(), list_);
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  list_->setCurrentItem(item);
  list_->editItem(item);
}

void CVSListBox::OnRemove() {
  const int row = list_->currentRow();
  // takeItem detaches the item and hands it to the caller, so it is deleted here. With no current
  // row nothing happens.
  if (row >= 0) delete list_->takeItem(row);
}

void CVSListBox::OnMove(int step) {
  const int row = list_->currentRow();
  const int target = row + step;
  // Nothing moves without a current row or past either end. For example, step -1 on row 0 gives
  // target -1 and returns.
  if (row < 0 || target < 0 || target >= list_->count()) return;
  QListWidgetItem* item = list_->takeItem(row);
  list_->insertItem(target, item);
  list_->setCurrentRow(target);
}

// --- General page ---

CSLVConfigPageGeneral::CSLVConfigPageGeneral(CSLVConfigSheet& sheet, Prompts& prompts,
                                             QWidget* parent)
    : QWidget(parent), sheet_(sheet), prompts_(prompts) {
  setWindowTitle(QStringLiteral("General"));
  enable_ = new QCheckBox(QStringLiteral(" Enable the Salvora"), this);
  auto* enableNote = InformationParagraph(
      this, "Files deleted from this volume will be saved for future recovery.");

  auto* location = new QGroupBox(QStringLiteral(" Salvora Location "), this);
  local_ = new QRadioButton(QStringLiteral("Store the files on the local drive (default)"), location);
  other_ = new QRadioButton(QStringLiteral("Store the files on the following drive: "), location);
  // The two location buttons get their own group, so checking one unchecks the other.
  auto* locationChoice = new QButtonGroup(this);
  locationChoice->addButton(local_);
  locationChoice->addButton(other_);
  drives_ = new QComboBox(location);
  drives_->setObjectName(QStringLiteral("locationDrives"));
  drives_->setMinimumContentsLength(24);
  configure_ = new QToolButton(location);
  configure_->setIcon(ThemeIcon(QStringLiteral("preferences-system"),
                                style()->standardIcon(QStyle::SP_FileDialogDetailedView)));
  configure_->setToolTip(
      QStringLiteral("Configure the SLV of the drive shown to the left. Use this to verify or set "
                     "the Salvora Size for your alternate drive."));
  auto* locationGrid = new QGridLayout(location);
  locationGrid->addWidget(local_, 0, 0, 1, 3);
  locationGrid->addWidget(other_, 1, 0);
  locationGrid->addWidget(drives_, 1, 1);
  locationGrid->addWidget(configure_, 1, 2);
  locationGrid->setColumnStretch(1, 1);

  auto* size = new QGroupBox(QStringLiteral(" Salvora Size  "), this);
  total_ = new QRadioButton(QStringLiteral("Percent of total drive capacity"), size);
  free_ = new QRadioButton(QStringLiteral("Percent of drive free space"), size);
  auto* sizeChoice = new QButtonGroup(this);
  sizeChoice->addButton(total_);
  sizeChoice->addButton(free_);
  // Every value the service holds can be shown and sent back unchanged, and
  // no value it refuses can be chosen.
  totalSlider_ = PercentSlider(size);
  freeSlider_ = PercentSlider(size);
  totalScale_ = SliderScale(size, QStringLiteral("totalScale"));
  freeScale_ = SliderScale(size, QStringLiteral("freeScale"));
  auto* sizeGrid = new QVBoxLayout(size);
  sizeGrid->addWidget(total_);
  sizeGrid->addWidget(totalSlider_);
  sizeGrid->addWidget(totalScale_);
  sizeGrid->addWidget(free_);
  sizeGrid->addWidget(freeSlider_);
  sizeGrid->addWidget(freeScale_);
  sizeGrid->addWidget(InformationParagraph(
      size,
      "When the bin reaches capacity, files are permanently removed, beginning with the first "
      "deleted file. Also, the bin will never take all of the drive's free space."));

  auto* retention = new QGroupBox(QStringLiteral(" File Retention Rules "), this);
  maxVersions_ = new CNumberEdit(kMaxVersionsRange.lowest, kMaxVersionsRange.highest, retention);
  maxVersions_->setObjectName(QStringLiteral("maxVersions"));
  maxDaysOld_ = new CNumberEdit(kMaxDaysOldRange.lowest, kMaxDaysOldRange.highest, retention);
  maxDaysOld_->setObjectName(QStringLiteral("maxDaysOld"));
  auto* retentionGrid = new QGridLayout(retention);
  retentionGrid->addWidget(
      InformationParagraph(retention,
                           "You can manage the number of versions as well as the age of each file "
                           "in the Salvora. Below, specify the maximum values for each. A version "
                           "is defined as a file with the same name in the same folder. "),
      0, 0, 1, 3);
  retentionGrid->addWidget(new QLabel(QStringLiteral("Maximum Versions:"), retention), 1, 0);
  retentionGrid->addWidget(maxVersions_, 1, 1);
  retentionGrid->addWidget(new QLabel(QStringLiteral("Versions"), retention), 1, 2);
  retentionGrid->addWidget(new QLabel(QStringLiteral("Maximum Age:"), retention), 2, 0);
  retentionGrid->addWidget(maxDaysOld_, 2, 1);
  retentionGrid->addWidget(new QLabel(QStringLiteral("Days Old"), retention), 2, 2);
  retentionGrid->setColumnStretch(2, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(enable_);
  layout->addWidget(enableNote);
  layout->addWidget(location);
  layout->addWidget(size);
  layout->addWidget(retention);
  layout->addStretch(1);

  // The checkbox reaches the whole sheet through EnablePages, so the list pages are switched on
  // and off with it.
  connect(enable_, &QCheckBox::clicked, this, [this](bool on) { sheet_.EnablePages(on); });
  connect(total_, &QRadioButton::clicked, this, &CSLVConfigPageGeneral::OnSizeTypeClicked);
  connect(free_, &QRadioButton::clicked, this, &CSLVConfigPageGeneral::OnSizeTypeClicked);
  // Picking a drive switches the choice to "following drive", so the picked drive is the one
  // SaveToSettings uses.
  connect(drives_, QOverload<int>::of(&QComboBox::activated), this, [this] {
    local_->setChecked(false);
    other_->setChecked(true);
  });
  connect(configure_, &QToolButton::clicked, this, &CSLVConfigPageGeneral::OnConfigureDrive);
}

void CSLVConfigPageGeneral::Show(const CSettingsXML& loaded, const std::string& volume) {
  // Only the pointer is kept. The sheet replaces its settings only after a successful load and
  // then calls Show again with the new object.
  loaded_ = &loaded;
  volume_ = volume;
  enable_->setChecked(loaded.BinEnabled);
  // "Local" is checked exactly when no location volume is stored.
  local_->setChecked(loaded.BinLocationVolume.empty());
  other_->setChecked(!loaded.BinLocationVolume.empty());

  drives_->clear();
  if (loaded.HasBinLocationVolumes) {
    // The drives by display text; the volume itself is never its own location.
    std::vector<std::pair<QString, int>> candidates;
    // The walk stops at the shorter of the two lists, so a GUID without a display name is skipped.
    // Each item's data is its index into the loaded lists, not its row, because sorting reorders
    // the rows.
    for (size_t i = 0; i < loaded.VolumeGUIDs.size() && i < loaded.VolumeDisplayNames.size(); ++i) {
      if (SameVolume(loaded.VolumeGUIDs[i], volume)) continue;
      candidates.emplace_back(ToQString(loaded.VolumeDisplayNames[i]), static_cast<int>(i));
    }
    // Locale-aware order. stable_sort keeps equal display texts in their loaded order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      return QString::localeAwareCompare(a.first, b.first) < 0;
    });
    int selected = -1;
    for (const auto& [text, index] : candidates) {
      drives_->addItem(text, index);
      // The row whose GUID matches the current location is selected. When none matches, as when
      // the location is local, `selected` stays -1 and the combo shows nothing.
      if (SameVolume(loaded.VolumeGUIDs[static_cast<size_t>(index)], loaded.BinLocationVolume)) {
        selected = drives_->count() - 1;
      }
    }
    drives_->setCurrentIndex(selected);
  } else {
    drives_->setCurrentIndex(-1);
  }

  totalSlider_->setValue(loaded.BinSizeLimit_PercentTotal);
  freeSlider_->setValue(loaded.BinSizeLimit_PercentFree);
  const bool total = ToQString(loaded.BinSizeLimit_Type).compare(QStringLiteral("Total"),
                                                                  Qt::CaseInsensitive) == 0;
  total_->setChecked(total);
  free_->setChecked(!total);
  maxVersions_->setValue(loaded.BinSizeLimit_MaxVersions);
  maxDaysOld_->setValue(loaded.BinSizeLimit_MaxDaysOld);
  // The slider values and the type are set before EnableControls, which decides from the checked
  // type which slider is live.
  EnableControls(loaded.BinEnabled);
}

void CSLVConfigPageGeneral::EnableControls(bool on) {
  totalSlider_->setEnabled(on);
  total_->setEnabled(on);
  free_->setEnabled(on);
  if (on) {
    // When on, which slider and scale are live follows the checked size type. When off, all four
    // are disabled.
    OnSizeTypeClicked();
  } else {
    for (QWidget* control : {static_cast<QWidget*>(freeSlider_), freeScale_,
                             static_cast<QWidget*>(totalSlider_), totalScale_}) {
      control->setEnabled(false);
    }
  }
  maxVersions_->setEnabled(on);
  maxDaysOld_->setEnabled(on);
  // The location controls need the page on and loaded settings that offer location volumes.
  // loaded_ is null before the first Show.
  const bool locations = on && loaded_ != nullptr && loaded_->HasBinLocationVolumes;
  for (QWidget* control : {static_cast<QWidget*>(local_), static_cast<QWidget*>(other_),
                           static_cast<QWidget*>(drives_), static_cast<QWidget*>(configure_)}) {
    control->setEnabled(locations);
  }
}

void CSLVConfigPageGeneral::OnSizeTypeClicked() {
  // Each slider and its scale are enabled unless the other type is checked. If neither button is
  // checked, both stay enabled.
  freeSlider_->setEnabled(!total_->isChecked());
  freeScale_->setEnabled(!total_->isChecked());
  totalSlider_->setEnabled(!free_->isChecked());
  totalScale_->setEnabled(!free_->isChecked());
}

bool CSLVConfigPageGeneral::SaveToSettings(CSettingsXML& target) {
  // Without loaded settings there is no current location to compare against.
  if (loaded_ == nullptr) return false;
  // A field the user emptied or filled with something else is never sent as
  // a limit: 0 versions or 0 days would empty the bin.
  const struct {
    CNumberEdit* field;
    QString message;
  } numbers[] = {{maxVersions_, RangeMessage("Maximum Versions", kMaxVersionsRange)},
                 {maxDaysOld_, RangeMessage("Maximum Age", kMaxDaysOldRange)}};
  for (const auto& number : numbers) {
    // The fields are checked in order. The first that does not commit stops the save with its
    // range message and takes focus. `target` is untouched at that point, because the writes come
    // after this loop.
    if (!number.field->CommitText()) {
      prompts_.ShowMessage(this, number.message, MessageButtons::kOk, MessageIcon::kError);
      number.field->setFocus();
      return false;
    }
  }

  target.BinEnabled = enable_->isChecked();
  // Written as "Total" or "Free". On load, "Total" in any case counts as Total and anything else
  // as Free.
  target.BinSizeLimit_Type = total_->isChecked() ? "Total" : "Free";
  target.BinSizeLimit_PercentTotal = totalSlider_->value();
  target.BinSizeLimit_PercentFree = freeSlider_->value();
  target.BinSizeLimit_MaxVersions = maxVersions_->value();
  target.BinSizeLimit_MaxDaysOld = maxDaysOld_->value();

  // Moving to local asks only when the loaded location is another drive. Any answer other than Yes
  // returns false, so SaveSettings sends nothing.
  if (local_->isChecked()) {
    if (!loaded_->BinLocationVolume.empty() &&
        prompts_.ShowMessage(
            this,
            QStringLiteral("You have selected to move the Salvora Location to the local drive. "
                           "All future deleted and modified files will be stored on the local "
                           "drive. Previously deleted and modified files will still be available "
                           "to be restored.\n\nAre you sure you would like to make this change?"),
            MessageButtons::kYesNo, MessageIcon::kQuestion) != Answer::kYes) {
      return false;
    }
    target.BinLocationVolume.clear();
    return true;
  }
  // Choosing "following drive" with no drive picked is refused.
  if (drives_->currentIndex() < 0) {
    prompts_.ShowMessage(
        this,
        QStringLiteral("Error setting the Salvora Location.\nPlease select a drive and try again."),
        MessageButtons::kOk, MessageIcon::kError);
    return false;
  }
  // The combo data is the index into the loaded lists set by Show, so the GUID and the name are
  // read from loaded_ at that index.
  const auto index = static_cast<size_t>(drives_->currentData().toInt());
  const std::string& guid = loaded_->VolumeGUIDs[index];
  const std::string& name = loaded_->VolumeDisplayNames[index];
  // The question is asked only when the picked drive differs, ignoring case, from the current
  // location. The display name is stored alongside the GUID either way.
  if (!SameVolume(guid, loaded_->BinLocationVolume) &&
      prompts_.ShowMessage(
          this,
          QStringLiteral("You have selected to move the Salvora Location to drive %1. All future "
                         "deleted and modified files will be stored on this drive. Previously "
                         "deleted and modified files will still be available to be restored.\n\n"
                         "Are you sure you would like to make this change?")
              .arg(ToQString(name)),
          MessageButtons::kYesNo, MessageIcon::kQuestion) != Answer::kYes) {
    return false;
  }
  target.BinLocationVolume = guid;
  target.BinLocationVolume_DisplayName = name;
  return true;
}

void CSLVConfigPageGeneral::OnConfigureDrive() {
  // The same refusal applies without loaded settings, since the drive lists come from them.
  if (loaded_ == nullptr || drives_->currentIndex() < 0) {
    prompts_.ShowMessage(this, QStringLiteral("Please select a drive and try again."),
                         MessageButtons::kOk, MessageIcon::kError);
    return;
  }
  const auto index = static_cast<size_t>(drives_->currentData().toInt());
  // A second sheet for the picked drive, on the same server with the same prompts and calls, runs
  // modally over this one. It sends its own changes through its OK or Apply and leaves this
  // sheet's edits as they are.
  CSLVConfigSheet drive(prompts_, sheet_.calls(), this);
  drive.AddPages();
  drive.SetVolume(sheet_.server(), loaded_->VolumeGUIDs[index],
                  ToQString(loaded_->VolumeDisplayNames[index]));
  drive.exec();
}

// --- List pages ---

CSLVConfigListPage::CSLVConfigListPage(const QString& title, std::vector<ListSpec> lists,
                                       const QString& note, QWidget* parent)
    : QWidget(parent), specs_(std::move(lists)) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  // One box per spec, in spec order, so boxes_[i] always belongs to specs_[i].
  for (const ListSpec& spec : specs_) {
    auto* box = new CVSListBox(this);
    box->SetCaption(QString::fromLatin1(spec.caption));
    boxes_.push_back(box);
    row->addWidget(box, 1);
  }
  layout->addLayout(row, 1);
  if (!note.isEmpty()) layout->addWidget(Paragraph(this, note));
}

void CSLVConfigListPage::Show(const CSettingsXML& loaded) {
  for (size_t i = 0; i < specs_.size(); ++i) {
    // Cleared first, so showing again replaces the entries instead of adding to them.
    boxes_[i]->list()->clear();
    boxes_[i]->AddEntries(ToQStringList(loaded.*(specs_[i].setting)));
  }
}

void CSLVConfigListPage::EnableLists(bool on) {
  for (CVSListBox* box : boxes_) box->setEnabled(on);
}

bool CSLVConfigListPage::SaveToSettings(CSettingsXML& target) const {
  for (size_t i = 0; i < specs_.size(); ++i) {
    for (const QString& entry : boxes_[i]->entries()) {
      (target.*(specs_[i].setting)).push_back(FromQString(entry));
    }
  }
  // List pages never refuse a save.
  return true;
}

// Each list page is the generic page with a title, captions paired with CSettingsXML list members,
// and a note. The defaults the notes name are only text here.
CSLVConfigPageFolders::CSLVConfigPageFolders(QWidget* parent)
    : CSLVConfigListPage(
          QStringLiteral("Include/Exclude Folders"),
          {{"Included Folders", &CSettingsXML::IncludedFolders},
           {"Excluded Folders", &CSettingsXML::ExcludedFolders}},
          QStringLiteral(
              "Add wildcard relative paths to include. Paths are relative to the root of the "
              "volume, without the volume's own path. Examples: * for all folders and files, "
              "Data/* for all folders under the root folder Data.\n"
              "Add wildcard relative paths to exclude. By default caches, the desktop trash and "
              "rebuilt data are excluded: */.cache/*, */.local/share/Trash/*, */.thumbnails/*, "
              "*/node_modules/* and */.git/objects/*."),
          parent) {}

CSLVConfigPageFileTypes::CSLVConfigPageFileTypes(QWidget* parent)
    : CSLVConfigListPage(
          QStringLiteral("Excluded File Types"),
          {{"Excluded Files (Global)", &CSettingsXML::ExcludedFileTypesGlobal},
           {"Excluded Files", &CSettingsXML::ExcludedFileTypesLocal}},
          QStringLiteral(
              "Add file types above you would NOT like to be saved when deleted. The list on the "
              "left is a global list for all drives. The list on the right is for additional "
              "excluded file types only for the selected drive. By default temporary, lock, swap "
              "and partial-download files are excluded: *.tmp, *.temp, *~, ~*, .~lock.*, *.swp, "
              "*.swx, *.part and *.crdownload."),
          parent) {}

CSLVConfigPageVersionFileTypes::CSLVConfigPageVersionFileTypes(QWidget* parent)
    : CSLVConfigListPage(
          QStringLiteral("File Versioning"),
          {{"Included Version File Types", &CSettingsXML::IncludedVersionFileTypes}},
          QStringLiteral(
              "Add file types above if you would like to enable file versioning on this volume. "
              "This allows you to save files that may be overwritten otherwise. Office programs, "
              "such as word processors and spreadsheets, overwrite files when you save - the "
              "Salvora will save a version of the file every time you save the document as well "
              "as when it is deleted. By default office documents and plain texts are versioned: "
              "*.odt, *.ods, *.odp, *.odg, *.doc, *.docx, *.xls, *.xlsx, *.ppt, *.pptx, *.txt and "
              "*.md."),
          parent) {}

// --- The sheet ---

CSLVConfigSheet::CSLVConfigSheet(Prompts& prompts, SettingsCalls calls, QWidget* parent)
    : QDialog(parent),
      prompts_(prompts),
      calls_(std::move(calls)),
      mayChange_([](const std::string& server) {
        // A non-empty server may always be changed. The local volume (empty server) may be changed
        // only when the process is privileged.
        return !server.empty() || platform::ProcessIsPrivileged();
      }) {
  setWindowTitle(QStringLiteral("Salvora Settings"));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_, 1);
  auto* buttons = new QDialogButtonBox(
      QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  apply_ = buttons->button(QDialogButtonBox::Apply);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Apply saves and keeps the dialog open. Its result is ignored because the dialog stays open
  // whether or not the save went through.
  connect(apply_, &QPushButton::clicked, this, [this] { (void)SaveSettings(); });
  administratorsOnly_ = new QLabel(
      QStringLiteral("Only administrators can change these settings. They are shown here as "
                     "they are; to change them, start Salvora as root."),
      this);
  administratorsOnly_->setObjectName(QStringLiteral("administratorsOnly"));
  administratorsOnly_->setTextFormat(Qt::PlainText);
  administratorsOnly_->setWordWrap(true);
  administratorsOnly_->hide();
  layout->addWidget(administratorsOnly_);
  layout->addWidget(buttons);
  header_ = CDialogHeaderCtrl::AddToSheet(this);
  header_->SetDescription(QStringLiteral(
      "Change the settings below to configure the volume above. Please note that any changes "
      "made will take effect immediately and can cause files in the Salvora to be permanently "
      "deleted."));
  // OK and Apply stay off until LoadSettings succeeds for a user who may change the settings.
  ok_->setEnabled(false);
  apply_->setEnabled(false);
  OpenShowingAllText(this);
}

void CSLVConfigSheet::AddPages() {
  // Each page is created once. A repeated AddPages adds nothing and only selects the first tab
  // again.
  if (general_ == nullptr) {
    general_ = new CSLVConfigPageGeneral(*this, prompts_, tabs_);
    tabs_->addTab(general_, general_->windowTitle());
  }
  if (folders_ == nullptr) {
    folders_ = new CSLVConfigPageFolders(tabs_);
    tabs_->addTab(folders_, folders_->windowTitle());
  }
  if (fileTypes_ == nullptr) {
    fileTypes_ = new CSLVConfigPageFileTypes(tabs_);
    tabs_->addTab(fileTypes_, fileTypes_->windowTitle());
  }
  if (versionFileTypes_ == nullptr) {
    versionFileTypes_ = new CSLVConfigPageVersionFileTypes(tabs_);
    tabs_->addTab(versionFileTypes_, versionFileTypes_->windowTitle());
  }
  tabs_->setCurrentIndex(0);
}

void CSLVConfigSheet::SetVolume(const std::string& server, const std::string& volume,
                                const QString& displayText) {
  server_ = server;
  volume_ = volume;
  displayText_ = displayText;
  header_->SetTitle(QStringLiteral("Volume: ") + displayText);
  // An empty server shows a local-drive icon, any other a server icon.
  header_->SetIcon(server.empty() ? ThemeIcon(QStringLiteral("drive-harddisk"), ProgramIcon())
                                  : ThemeIcon(QStringLiteral("network-server"), ProgramIcon()));
  // SetVolume loads at once, so pages added after it stay empty until the next load.
  LoadSettings();
}

bool CSLVConfigSheet::LoadSettings() {
  // loaded_ is false during the load, and stays false on failure, which disables the tabs, OK and
  // Apply below.
  loaded_ = false;
  uint32_t result = 0;
  // Read into a fresh object: the pages keep pointing at what they show
  // until a load succeeds.
  auto fetched = std::make_unique<CSettingsXML>();
  {
    WaitCursor wait;
    result = calls_.get(server_, volume_, *fetched);
    // A text cut short loads without error but lacks values: sending it
    // back would write blanks for them.
    if (result == 0 && fetched->GivenValues != CSettingsXML::kGivenAllScalars) {
      result = win32::kInvalidData;
    }
  }
  // On failure the old settings object, and what the pages show from it, are kept.
  if (result == 0) settings_ = std::move(fetched);
  if (result != 0) {
    prompts_.ShowMessage(this,
                         QStringLiteral("An error occurred loading the settings for the Salvora. "),
                         MessageButtons::kOk, MessageIcon::kError);
  } else {
    loaded_ = true;
    if (general_ != nullptr) general_->Show(*settings_, volume_);
    for (CSLVConfigListPage* page : {static_cast<CSLVConfigListPage*>(folders_),
                                     static_cast<CSLVConfigListPage*>(fileTypes_),
                                     static_cast<CSLVConfigListPage*>(versionFileTypes_)}) {
      if (page != nullptr) page->Show(*settings_);
    }
    // The General controls and the lists follow the loaded enable flag.
    EnablePages(settings_->BinEnabled);
  }
  tabs_->setEnabled(loaded_);
  // A user who may not change the settings still sees them, and learns
  // before any Apply that only administrators change them.
  const bool mayChange = mayChange_(server_);
  administratorsOnly_->setVisible(loaded_ && !mayChange);
  // The tab widget follows loaded_ and each page follows mayChange. For example, a local volume
  // without privilege shows the values on disabled pages, with OK and Apply off and the note
  // visible.
  for (int page = 0; page < tabs_->count(); ++page) tabs_->widget(page)->setEnabled(mayChange);
  ok_->setEnabled(loaded_ && mayChange);
  apply_->setEnabled(loaded_ && mayChange);
  return loaded_;
}

void CSLVConfigSheet::EnablePages(bool on) {
  if (general_ != nullptr) general_->EnableControls(on);
  for (CSLVConfigListPage* page : {static_cast<CSLVConfigListPage*>(folders_),
                                   static_cast<CSLVConfigListPage*>(fileTypes_),
                                   static_cast<CSLVConfigListPage*>(versionFileTypes_)}) {
    if (page != nullptr) page->EnableLists(on);
  }
}

bool CSLVConfigSheet::SaveSettings() {
  // Refused without a successful load, or before all four pages exist.
  if (!loaded_ || general_ == nullptr || folders_ == nullptr || fileTypes_ == nullptr ||
      versionFileTypes_ == nullptr) {
    return false;
  }
  CSettingsXML changed;
  // The pages are collected in order and stop at the first refusal. Only the General page can
  // refuse or ask a question; the list pages always succeed.
  if (!general_->SaveToSettings(changed) || !folders_->SaveToSettings(changed) ||
      !fileTypes_->SaveToSettings(changed) || !versionFileTypes_->SaveToSettings(changed)) {
    return false;
  }
  uint32_t result = 0;
  {
    WaitCursor wait;
    result = calls_.set(server_, volume_, changed);
  }
  if (result != 0) {
    // The sheet stays open with the user's edits, as the message asks.
    const QString refused =
        result == win32::kAccessDenied
            ? QStringLiteral("Only administrators can change these settings.\n")
            : QString();
    prompts_.ShowMessage(
        this,
        refused +
            QStringLiteral("Error saving settings, please try again.\nError code = %1").arg(result),
        MessageButtons::kOk, MessageIcon::kError);
    return false;
  }
  // What was sent is what the volume holds now: a later Apply asks about
  // the location against it.
  settings_->BinLocationVolume = changed.BinLocationVolume;
  settings_->BinLocationVolume_DisplayName = changed.BinLocationVolume_DisplayName;
  return true;
}

void CSLVConfigSheet::accept() {
  // OK closes only after a successful save. On failure the dialog stays open with the edits.
  if (SaveSettings()) QDialog::accept();
}

}  // namespace zov::client
