// The user's saved searches: where their file lies, how it is first filled,
// and the small dialog that asks for a search's name.
//
// The file is $XDG_CONFIG_HOME/Zovrine/SLV/SLVSavedSearches.ini, one per
// user (a CIniFile, one section per search, key "SearchQuery"). When it is
// missing it is seeded with a copy of "DefaultSearches.ini" from the program
// folder; an existing file is never overwritten.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace zov::client {

inline constexpr char kSearchQueryKey[] = "SearchQuery";
inline constexpr char kSavedSearchesFileName[] = "SLVSavedSearches.ini";
inline constexpr char kDefaultSearchesFileName[] = "DefaultSearches.ini";

// The saved-search file's path. Creates its folders (private to the user)
// and seeds the file when it is missing; a failure of either is left for
// the file's first read or write to report.
QString SavedSearchesPath();

// True for a name that can head a section of the saved-search file: not
// empty or blank, and without "[", "]", a carriage return or a line feed.
bool IsUsableSearchName(const QString& name);

// "Save Search Criteria": the name under which the current search is saved.
// OK stays disabled while the name is not usable.
class CSaveSearchDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CSaveSearchDlg(const QString& name, QWidget* parent = nullptr);

  // The name as typed when OK was pressed; the initial name otherwise.
  const QString& name() const { return name_; }
  QLineEdit* nameEdit() const { return edit_; }
  QPushButton* okButton() const { return ok_; }

  void accept() override;

 private:
  QString name_;
  QLineEdit* edit_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace zov::client
