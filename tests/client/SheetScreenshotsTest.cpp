// Screenshots of the search sheet, the settings sheet, the folder properties
// sheet and the computer picker at the size they open at, in the default and
// the black look, written into the build tree (screenshots/) for a person to
// look at; the test only checks that they are not blank. At a scale factor
// of 2 (a test of its own, see tests/CMakeLists.txt) the files get "-x2" in
// their names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabWidget>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <set>

#include "ScriptedPrompts.h"
#include "client/ComputerPicker.h"
#include "client/ConfigSheet.h"
#include "client/FolderProperties.h"
#include "client/Looks.h"
#include "client/SavedSearches.h"
#include "client/SearchSheet.h"

namespace zov::client {
namespace {

int DistinctColours(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 5) {
    for (int x = 0; x < image.width(); x += 5) colours.insert(image.pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

void SaveScreenshot(QWidget& widget, const QString& name) {
  widget.show();
  QApplication::processEvents();
  QDir().mkpath("screenshots");
  const QImage image = widget.grab().toImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(DistinctColours(image), 8) << name.toStdString() << " looks blank";
  EXPECT_TRUE(image.save("screenshots/" + name + ".png")) << name.toStdString();
  widget.hide();
}

SettingsCalls ShownSettings() {
  return SettingsCalls{
      [](const std::string&, const std::string&, CSettingsXML& settings) -> uint32_t {
        CSettingsXML shown;
        shown.BinEnabled = true;
        shown.HasBinLocationVolumes = true;
        shown.VolumeGUIDs = {"Volume{22222222-2222-2222-2222-222222222222}"};
        shown.VolumeDisplayNames = {"Archive (/srv/archive/)"};
        shown.BinSizeLimit_Type = "Total";
        shown.BinSizeLimit_PercentTotal = 20;
        shown.BinSizeLimit_PercentFree = 50;
        shown.BinSizeLimit_MaxVersions = 25;
        shown.BinSizeLimit_MaxDaysOld = 180;
        shown.IncludedFolders = {"*"};
        shown.ExcludedFolders = {"tmp/*", ".cache/*"};
        shown.ExcludedFileTypesGlobal = {"*.tmp", "~*"};
        shown.IncludedVersionFileTypes = {"*.odt", "*.ods"};
        return settings.LoadFromXml(*shown.ToXml()).code();
      },
      [](const std::string&, const std::string&, const CSettingsXML&) -> uint32_t { return 0; }};
}

TEST(SheetScreenshotsTest, EachSheetInTheDefaultAndTheBlackLook) {
  testing::ScriptedPrompts prompts;
  QFile::remove(SavedSearchesPath());
  LookManager looks;
  const QString scale = qApp->devicePixelRatio() > 1.5 ? QStringLiteral("-x2") : QString();
  for (int look : {215, 216}) {
    SCOPED_TRACE(look);
    looks.Apply(look, nullptr);
    const QString suffix =
        (look == 215 ? QStringLiteral("default") : QStringLiteral("black")) + scale;

    CSearchSLVSheet search("FileName:*.odt;*.ods;|UserName:alice;|FileSize:1048576;0|DaysOld:0;14|",
                           "/srv/data/docs/", prompts, DeleteTimes::kUtc);
    SaveScreenshot(search, "search-sheet-" + suffix);

    CSLVConfigSheet settings(prompts, ShownSettings());
    settings.AddPages();
    settings.SetVolume("", "Volume{11111111-1111-1111-1111-111111111111}", "Data (/srv/data/)");
    SaveScreenshot(settings, "settings-sheet-" + suffix);
    // The list pages, whose notes name the lists' defaults.
    for (int page = 1; page < settings.tabs()->count(); ++page) {
      settings.tabs()->setCurrentIndex(page);
      SaveScreenshot(settings, QStringLiteral("settings-sheet-page%1-").arg(page) + suffix);
    }

    CSLVPropertySheet properties(prompts, [](const FolderTarget&, BinFolderSummary& summary) {
      summary.FileCount = 1482;
      summary.FolderCount = 37;
      summary.TotalFileSize = 734003200;
      summary.OldestFile = "2024-01-05 08:12:00.000";
      summary.YoungestFile = "2024-07-15 17:45:30.000";
      return 0u;
    });
    properties.SetTarget({"", "V", "/docs/reports/", "", "/srv/data/docs/reports/"});
    SaveScreenshot(properties, "folder-properties-" + suffix);

    CComputerPickerDialog picker("workstation", {"fs1.example.org", "backup", "10.0.0.5"});
    // With its error text, which must read on every look.
    picker.namesEdit()->setText("fs2.example.org; not a name!");
    picker.accept();
    SaveScreenshot(picker, "computer-picker-" + suffix);
  }
  looks.Apply(215, nullptr);
  EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join(' ').toStdString();
  QFile::remove(SavedSearchesPath());
}

}  // namespace
}  // namespace zov::client
