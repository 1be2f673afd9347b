// The columns the kept-item lists share: each list's titles, alignment and
// icons from its column table, and the text and order of single versions
// by field.
#include <gtest/gtest.h>

#include <QIcon>
#include <memory>
#include <string>
#include <vector>

#include "client/DeletedFileModel.h"
#include "client/FileVersionsList.h"
#include "client/KeptItemModel.h"

namespace zov::client {
namespace {

// Given to CFileImageList as its type lookup; it answers every name with a default-constructed
// FileTypeInfo.
FileTypeInfo NoDesktop(const QString&) { return {}; }

// Builds a kept item whose UniqueName joins name and delete time in braces, e.g. Item("a.txt",
// "2024-01-02 00:00:00.000", ...) gives "{a.txt2024-01-02 00:00:00.000}"; every item gets the same
// folder and process, so comparisons on those fields tie.
SharedItem Item(const char* name, const char* deleted, int64_t size, const char* user) {
  auto item = std::make_shared<CBinListItem>();
  item->UniqueName = std::string("{") + name + deleted + "}";
  item->FileName = name;
  item->DeleteTime = deleted;
  item->FileSize = size;
  item->ParentFolder = "/docs/";
  item->UserDisplay = user;
  item->ProcessName = "/usr/bin/rm";
  return item;
}

// One expected column: its header title, whether header and cells align right, and whether its
// cells carry an icon.
struct ColumnCase {
  const char* title;
  bool right;  // the header and the cells stand at the right
  bool icon;   // the cells show an icon
};

// Checks every column of `model`, whose first row exists, against `expected`.
void ExpectColumns(const KeptItemModel& model, const std::vector<ColumnCase>& expected) {
  // ASSERT stops here on a count mismatch, because the loop below indexes `expected` by model
  // column.
  ASSERT_EQ(model.columnCount(), static_cast<int>(expected.size()));
  for (int column = 0; column < model.columnCount(); ++column) {
    SCOPED_TRACE(expected[column].title);
    EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
              expected[column].title);
    // Headers are always vertically centred; only the horizontal side differs from column to
    // column.
    const int side = expected[column].right ? Qt::AlignRight : Qt::AlignLeft;
    EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
              side | Qt::AlignVCenter);
    const QModelIndex cell = model.index(0, column);
    // Left-aligned cells give no alignment value at all; only right-aligned ones answer
    // TextAlignmentRole.
    EXPECT_EQ(cell.data(Qt::TextAlignmentRole).isValid(), expected[column].right);
    EXPECT_EQ(!cell.data(Qt::DecorationRole).value<QIcon>().isNull(), expected[column].icon);
    EXPECT_GT(model.DefaultWidth(column), 0);
  }
  // Vertical headers, and a column one past the last, give an invalid QVariant rather than an
  // empty title.
  EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
  EXPECT_FALSE(model.headerData(model.columnCount(), Qt::Horizontal, Qt::DisplayRole).isValid());
}

TEST(KeptItemModelTest,
     EachListShowsItsOwnTitlesWithNumbersRightAndIconsBesideNamesDatesUsersAndPrograms) {
  CFileImageList images(NoDesktop);
  DeletedFileModel deleted(images);
  // One row is loaded because ExpectColumns reads the cells of row 0.
  deleted.Load({Item("a.txt", "2024-01-02 00:00:00.000", 10, "alice")});
  // The deleted-file list has a Versions count column that the versions list below lacks; number
  // columns stand right, and Type and Parent Folder show no icon.
  ExpectColumns(deleted, {{"File Name", false, true},
                          {"Versions", true, false},
                          {"Date Deleted", false, true},
                          {"Size", true, false},
                          {"Deleted By User", false, true},
                          {"Deleted By Process", false, true},
                          {"Type", false, false},
                          {"Parent Folder", false, false}});

  FileVersionsModel versions(images);
  versions.SetVersions({Item("a.txt", "2024-01-02 00:00:00.000", 10, "alice")});
  ExpectColumns(versions, {{"File Name", false, true},
                           {"Date Deleted", false, true},
                           {"Size", true, false},
                           {"Deleted By User", false, true},
                           {"Deleted By Process", false, true},
                           {"Type", false, false},
                           {"Parent Folder", false, false}});
}

TEST(KeptItemModelTest, VersionsCompareByFieldAscending) {
  // The two items are chosen so the fields disagree: early comes first by name and date, but it is
  // larger and its user sorts after, so Size and user compare as 1.
  const SharedItem early = Item("alpha.txt", "2024-01-01 00:00:00.000", 2048, "Bob");
  const SharedItem late = Item("Beta.txt", "2024-01-02 00:00:00.000", 100, "alice");
  // Differs from early only in the letter case of name and user, so it must tie with early on
  // every field.
  const SharedItem sameAsEarly = Item("ALPHA.TXT", "2024-01-01 00:00:00.000", 2048, "BOB");
  struct Case {
    KeptItemField field;
    int earlyToLate;
  };
  // "alpha.txt" against "Beta.txt" gives -1 only if case is ignored, since byte order puts 'B'
  // before 'a'; likewise "Bob" against "alice" gives 1. Process and folder tie because both items
  // share them, and Versions, Type and kNone compare as equal here.
  const Case cases[] = {
      {KeptItemField::kFileName, -1},
      {KeptItemField::kDateDeleted, -1},
      {KeptItemField::kSize, 1},
      {KeptItemField::kDeletedByUser, 1},
      {KeptItemField::kDeletedByProcess, 0},
      {KeptItemField::kParentFolder, 0},
      {KeptItemField::kVersions, 0},
      {KeptItemField::kType, 0},
      {KeptItemField::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.field));
    EXPECT_EQ(CompareKeptItems(*early, *late, c.field), c.earlyToLate);
    // Swapping the arguments must negate the result.
    EXPECT_EQ(CompareKeptItems(*late, *early, c.field), -c.earlyToLate);
    EXPECT_EQ(CompareKeptItems(*early, *sameAsEarly, c.field), 0);  // case-blind
  }
}

TEST(KeptItemModelTest, VersionTextsComeFromTheItemAndListFieldsAreLeftToTheList) {
  const SharedItem item = Item("report.txt", "2024-01-02 00:00:00.000", -5, "alice");
  EXPECT_EQ(KeptItemText(*item, KeptItemField::kFileName), "report.txt");
  EXPECT_FALSE(KeptItemText(*item, KeptItemField::kDateDeleted).isEmpty());
  // The -5 case is compared with the text of a size-0 item rather than with a literal, so the
  // check does not tie the size format down.
  EXPECT_EQ(KeptItemText(*item, KeptItemField::kSize),
            KeptItemText(*Item("x", "", 0, ""), KeptItemField::kSize))
      << "a negative size shows as 0";
  EXPECT_EQ(KeptItemText(*item, KeptItemField::kDeletedByUser), "alice");
  // The process shows only the last part of "/usr/bin/rm".
  EXPECT_EQ(KeptItemText(*item, KeptItemField::kDeletedByProcess), "rm");
  EXPECT_EQ(KeptItemText(*item, KeptItemField::kParentFolder), "/docs/");
  // Versions and Type give no text from a single item; the test name leaves those fields to the
  // list.
  EXPECT_TRUE(KeptItemText(*item, KeptItemField::kVersions).isEmpty());
  EXPECT_TRUE(KeptItemText(*item, KeptItemField::kType).isEmpty());
  EXPECT_TRUE(KeptItemText(*item, KeptItemField::kNone).isEmpty());
}

}  // namespace
}  // namespace zov::client
