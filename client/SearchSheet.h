// The search sheet: the modal dialog in which the user says what to look for
// in a bin (file-name patterns, a delete-date window as days ago or as
// dates, a size window in kilobytes, user and process names) and which makes
// the criteria text of a search from it. Its one page also loads, saves and
// deletes the user's saved searches.
//
//  - CSearchSLVSheet: the dialog, a header band over one page, "Search" and
//    "Cancel". Search with no criteria says so and keeps the dialog open.
//  - CSearchSLVDlg: the page; its fields are a SearchForm (SearchForm.h,
//    where the rules between fields live).
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <string>

#include "Common/SearchCriteria.h"
#include "client/Prompts.h"
#include "client/SearchForm.h"
#include "platform/Status.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace zov::client {

class CDialogHeaderCtrl;
class CIniFile;

inline constexpr char kSavedSearchPlaceholder[] =
    "<Select a saved query or enter the information below>";

class CSearchSLVDlg : public QWidget {
  Q_OBJECT
 public:
  // `initialCriteria` is shown at start (its delete times of kind `times`);
  // the saved-search file is seeded when missing.
  CSearchSLVDlg(const QString& initialCriteria, DeleteTimes times, Prompts& prompts,
                QWidget* parent = nullptr);

  // The criteria text of what ReadControls last stored; `localToUtc` turns
  // the delete dates from local time into UTC.
  std::string GetQueryString(bool localToUtc) const;
  // Stores the controls into the page's criteria.
  void ReadControls();
  // Sets the controls from a criteria text.
  void ApplyQuery(const QString& text, DeleteTimes times);

  // The controls' state, and setting it (as the user would, field by field).
  SearchForm form() const;
  void SetForm(const SearchForm& form);

  // Refills the saved-search list from the file.
  void FillSavedSearches();
  void OnSaveSearch();
  void OnDeleteSearch();

  const QString& savedSearchesPath() const { return savedSearchesPath_; }
  QComboBox* savedSearches() const { return savedSearches_; }
  QSpinBox* daysOldMinEdit() const { return daysOldMin_; }
  QDateEdit* deleteFromEdit() const { return deleteFrom_; }
  QSpinBox* minSizeEdit() const { return minSize_; }

 private:
  void OnSavedSearchChanged(int index);
  void OnDaysChanged();
  void OnDateChanged();
  void ShowSavedSearchError(const Status& failure);
  // The file's section of the selected entry; -1 for the placeholder or
  // when the file no longer holds it.
  int SelectedSection(const CIniFile& file) const;

  Prompts& prompts_;
  QString savedSearchesPath_;
  CSearchCriteria criteria_;
  QComboBox* savedSearches_ = nullptr;
  QToolButton* saveSearch_ = nullptr;
  QToolButton* deleteSearch_ = nullptr;
  QLineEdit* fileNames_ = nullptr;
  QCheckBox* dateFilter_ = nullptr;
  QRadioButton* daysMode_ = nullptr;
  QSpinBox* daysOldMin_ = nullptr;
  QSpinBox* daysOldMax_ = nullptr;
  QRadioButton* datesMode_ = nullptr;
  QDateEdit* deleteFrom_ = nullptr;
  QDateEdit* deleteTo_ = nullptr;
  QCheckBox* minSizeOn_ = nullptr;
  QSpinBox* minSize_ = nullptr;
  QCheckBox* maxSizeOn_ = nullptr;
  QSpinBox* maxSize_ = nullptr;
  QLineEdit* userNames_ = nullptr;
  QLineEdit* processNames_ = nullptr;
};

class CSearchSLVSheet : public QDialog {
  Q_OBJECT
 public:
  // `initialCriteria`: the criteria of the place searched from (its delete
  // times of kind `times`); `location`: the place, shown in the header.
  CSearchSLVSheet(const QString& initialCriteria, const QString& location, Prompts& prompts,
                  DeleteTimes times = DeleteTimes::kUtc, QWidget* parent = nullptr);

  // The page's query text ("" without a page).
  std::string GetQueryString(bool localToUtc) const;

  CSearchSLVDlg* page() const { return page_; }
  CDialogHeaderCtrl* header() const { return header_; }
  QPushButton* searchButton() const { return search_; }

  // Search: reads the page; with no criteria says so and stays open.
  void accept() override;

 private:
  Prompts& prompts_;
  CDialogHeaderCtrl* header_ = nullptr;
  CSearchSLVDlg* page_ = nullptr;
  QPushButton* search_ = nullptr;
};

}  // namespace zov::client
