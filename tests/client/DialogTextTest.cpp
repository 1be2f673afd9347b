// Every dialog opens at a size that shows all its text: each label, button
// and check box as wide and as tall as its text needs, inside the window,
// and the header band's description whole. Also run at a scale factor of 2
// (see tests/CMakeLists.txt), where fonts round differently.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <functional>
#include <memory>

#include "ScriptedPrompts.h"
#include "client/ComputerPicker.h"
#include "client/ConfigSheet.h"
#include "client/DialogHeader.h"
#include "client/FolderProperties.h"
#include "client/Looks.h"
#include "client/MainFrame.h"
#include "client/RestoreLocationDialog.h"
#include "client/SavedSearches.h"
#include "client/SearchSheet.h"

namespace zov::client {
namespace {

SettingsCalls LoadedSettings() {
  return SettingsCalls{
      [](const std::string&, const std::string&, CSettingsXML& settings) -> uint32_t {
        CSettingsXML shown;
        shown.BinEnabled = true;
        shown.HasBinLocationVolumes = true;
        shown.VolumeGUIDs = {"Volume{22222222-2222-2222-2222-222222222222}"};
        shown.VolumeDisplayNames = {"Archive (/srv/archive/)"};
        shown.BinSizeLimit_Type = "Free";
        shown.BinSizeLimit_PercentTotal = 20;
        shown.BinSizeLimit_PercentFree = 50;
        shown.BinSizeLimit_MaxVersions = 25;
        shown.BinSizeLimit_MaxDaysOld = 180;
        // The filled settings go through ToXml and LoadFromXml, so the sheet gets them as a load
        // would give them. The load's status is what the get call returns.
        return settings.LoadFromXml(*shown.ToXml()).code();
      },
      [](const std::string&, const std::string&, const CSettingsXML&) -> uint32_t { return 0; }};
}

// What of `widget`'s own text does not show at its current size; "" when
// all of it does.
QString CutText(QWidget* widget, QWidget* window) {
  QString text;
  QSize needed;
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (label->text().isEmpty()) return {};
    text = label->text();
    // A word-wrapped label can fold to its width, so only its height at the current width is
    // checked. Other widgets must match their full size hint.
    needed = label->wordWrap() ? QSize(0, label->heightForWidth(label->width()))
                               : label->sizeHint();
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    if (button->text().isEmpty()) return {};
    text = button->text();
    needed = button->sizeHint();
  } else if (auto* header = qobject_cast<CDialogHeaderCtrl*>(widget)) {
    // The header draws its own description, so it reports through DescriptionFits instead of a
    // size hint.
    if (!header->DescriptionFits(header->size())) return header->title() + " (its description)";
    return {};
  } else {
    return {};
  }
  // The widget's rectangle in window coordinates must also lie wholly inside the window, or part
  // of it is clipped.
  const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
  if (needed.width() > widget->width() || needed.height() > widget->height() ||
      !window->rect().contains(inWindow)) {
    return QStringLiteral("'%1' needs %2x%3, has %4x%5 at %6,%7 in %8x%9")
        .arg(text)
        .arg(needed.width())
        .arg(needed.height())
        .arg(widget->width())
        .arg(widget->height())
        .arg(inWindow.x())
        .arg(inWindow.y())
        .arg(window->width())
        .arg(window->height());
  }
  return {};
}

// The texts of `window` that are cut, on each page of each tab widget.
QStringList CutTexts(QWidget* window) {
  QStringList cut;
  const auto visit = [&] {
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      // Skips widgets on tab pages that are not current and widgets that are hidden themselves.
      if (!widget->isVisibleTo(window) || !widget->isVisible()) continue;
      const QString what = CutText(widget, window);
      if (!what.isEmpty()) cut << what;
    }
  };
  const QList<QTabWidget*> tabs = window->findChildren<QTabWidget*>();
  // The first pass covers the pages shown at opening. Each tab is then moved through pages 1
  // onward and set back to page 0.
  visit();
  for (QTabWidget* tab : tabs) {
    for (int page = 1; page < tab->count(); ++page) {
      tab->setCurrentIndex(page);
      // Lets the newly shown page lay out before its widgets are measured.
      QApplication::processEvents();
      visit();
    }
    tab->setCurrentIndex(0);
  }
  // Widgets outside the tabs are visited once per page, so the same cut would otherwise be listed
  // several times.
  cut.removeDuplicates();
  return cut;
}

TEST(DialogTextTest, EveryDialogOpensShowingAllItsText) {
  testing::ScriptedPrompts prompts;
  // Removed before and after, so the dialogs start with no saved searches and the test leaves none
  // behind.
  QFile::remove(SavedSearchesPath());
  struct Case {
    const char* dialog;
    std::function<std::unique_ptr<QDialog>()> open;
  };
  const Case cases[] = {
      {"settings sheet",
       [&] {
         auto sheet = std::make_unique<CSLVConfigSheet>(prompts, LoadedSettings());
         sheet->AddPages();
         sheet->SetVolume("", "Volume{11111111-1111-1111-1111-111111111111}", "Data (/srv/data/)");
         return sheet;
       }},
      {"search sheet",
       [&] {
         return std::make_unique<CSearchSLVSheet>("FileName:*.odt;|DaysOld:0;14|",
                                                  "/srv/data/docs/", prompts, DeleteTimes::kUtc);
       }},
      {"folder properties",
       [&] {
         auto sheet = std::make_unique<CSLVPropertySheet>(
             prompts, [](const FolderTarget&, BinFolderSummary& summary) {
               summary.FileCount = 1482;
               summary.FolderCount = 37;
               summary.TotalFileSize = 734003200;
               summary.OldestFile = "2024-01-05 08:12:00.000";
               summary.YoungestFile = "2024-07-15 17:45:30.000";
               return 0u;
             });
         sheet->SetTarget({"", "V", "/docs/reports/", "", "/srv/data/docs/reports/"});
         return sheet;
       }},
      {"computer picker, refusing a name",
       [&] {
         auto picker = std::make_unique<CComputerPickerDialog>(
             "workstation", QStringList{"fs1.example.org", "backup"});
         picker->namesEdit()->setText("not a name!");
         // Accepting an invalid name makes the picker show its refusal text, which must fit too.
         picker->accept();
         return picker;
       }},
      {"restore question",
       [&] {
         return std::make_unique<CAreYouSureRestoreDlg>(
             "Are you sure you would like to restore 3 file(s) totaling 137 KB?\n\nIf multiple "
             "versions of the same file are restored, they will be renamed and not overwritten. "
             "This operation cannot be undone.",
             "/srv/data/docs/", "/docs/", prompts);
       }},
      {"search name", [] { return std::make_unique<CSaveSearchDlg>("Office files"); }},
      {"about", [] { return std::make_unique<CAboutDlg>(); }},
  };
  LookManager looks;
  // Every dialog is opened again in each of the two looks, since a look changes fonts and style.
  for (int look : {215, 216}) {
    looks.Apply(look, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.dialog << " in look " << look);
      std::unique_ptr<QDialog> dialog = c.open();
      dialog->show();
      // Processes the events so that showing the dialog has laid it out before it is measured.
      QApplication::processEvents();
      const QStringList cut = CutTexts(dialog.get());
      EXPECT_TRUE(cut.isEmpty()) << "at " << dialog->width() << "x" << dialog->height() << ":\n"
                                 << cut.join('\n').toStdString();
    }
  }
  looks.Apply(215, nullptr);
  // None of the dialogs may raise a prompt while opening.
  EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join(' ').toStdString();
  QFile::remove(SavedSearchesPath());
}

}  // namespace
}  // namespace zov::client
