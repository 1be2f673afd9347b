// The restore-location dialog's answers, driven through its own controls.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "ScriptedPrompts.h"
#include "client/RestoreLocationDialog.h"

namespace zov::client {
namespace {

// Each test gets a new dialog for two selected files, with /srv/data/docs/ as the original folder
// and /docs/ as the starting alternate; prompts_ collects the error messages the dialog raises.
class RestoreDialogTest : public ::testing::Test {
 protected:
  RestoreDialogTest()
      : dialog_("Are you sure you want to restore the 2 selected files?", "/srv/data/docs/",
                "/docs/", prompts_) {
    // Showing and activating the dialog lets mouse clicks and keyboard focus reach its controls.
    dialog_.show();
    QApplication::setActiveWindow(&dialog_);
  }

  // Chooses the alternate location by clicking into its edit, types `text`,
  // presses Yes.
  void AnswerAlternate(const QString& text) {
    // The click comes first because focus in the edit is what selects the alternate radio button.
    QTest::mouseClick(dialog_.alternateEdit(), Qt::LeftButton);
    dialog_.alternateEdit()->setFocus();
    dialog_.alternateEdit()->setText(text);
    QTest::mouseClick(dialog_.yesButton(), Qt::LeftButton);
  }

  // Declared before dialog_ so it is built first and is still alive whenever the dialog uses it.
  testing::ScriptedPrompts prompts_;
  CAreYouSureRestoreDlg dialog_;
};

TEST_F(RestoreDialogTest, StartsOnTheOriginalLocationWithBothPathsShown) {
  EXPECT_TRUE(dialog_.originalButton()->isChecked());
  EXPECT_EQ(dialog_.sourceEdit()->text(), "/srv/data/docs/");
  EXPECT_TRUE(dialog_.sourceEdit()->isReadOnly());
  EXPECT_EQ(dialog_.alternateEdit()->text(), "/docs/");
  EXPECT_TRUE(dialog_.noButton()->isDefault());
}

TEST_F(RestoreDialogTest, FocusInAnEditChoosesItsLocation) {
  QTest::mouseClick(dialog_.alternateEdit(), Qt::LeftButton);
  EXPECT_TRUE(dialog_.alternateButton()->isChecked());
  QTest::mouseClick(dialog_.sourceEdit(), Qt::LeftButton);
  EXPECT_TRUE(dialog_.originalButton()->isChecked());
}

TEST_F(RestoreDialogTest, YesWithTheOriginalLocationGivesNoAlternate) {
  QTest::mouseClick(dialog_.yesButton(), Qt::LeftButton);
  // In these tests result() is 6 after Yes, 7 after No and 2 after Escape.
  EXPECT_EQ(dialog_.result(), 6);
  EXPECT_EQ(dialog_.GetAlternatePath(), "");
}

TEST_F(RestoreDialogTest, YesWithAnAlternateFolderReturnsIt) {
  AnswerAlternate("Users/user1/Restored");
  EXPECT_EQ(dialog_.result(), 6);
  EXPECT_EQ(dialog_.GetAlternatePath(), "Users/user1/Restored");
  EXPECT_TRUE(prompts_.messages.isEmpty());
}

TEST_F(RestoreDialogTest, RefusedFoldersKeepTheDialogOpen) {
  const QString& characters = CAreYouSureRestoreDlg::kForbiddenCharactersMessage;
  const QString& dots = CAreYouSureRestoreDlg::kDotFolderMessage;
  const QString& empty = CAreYouSureRestoreDlg::kEmptyFolderMessage;
  const std::pair<const char*, QString> cases[] = {
      {"", empty}, {"   ", empty},
      {"a\\b", characters}, {"c:", characters},  {"x?", characters},     {"<x", characters},
      {"x>", characters},   {"a*", characters},  {"a|b", characters},    {"say\"x", characters},
      {"../up", dots},      {"a/../b", dots},    {".", dots},
  };
  for (const auto& [folder, message] : cases) {
    SCOPED_TRACE(folder);
    prompts_.messages.clear();
    AnswerAlternate(QString::fromLatin1(folder));
    // Each refusal raises exactly one message, shown as an error, and leaves the dialog open.
    ASSERT_EQ(prompts_.messages.size(), 1);
    EXPECT_EQ(prompts_.messages.front(), message);
    EXPECT_EQ(prompts_.icons.back(), MessageIcon::kError);
    EXPECT_TRUE(dialog_.isVisible()) << "the dialog stays open";
  }
  // Back to the original location: Yes restores where the files were.
  QTest::mouseClick(dialog_.originalButton(), Qt::LeftButton);
  QTest::mouseClick(dialog_.yesButton(), Qt::LeftButton);
  EXPECT_EQ(dialog_.result(), 6);
  EXPECT_EQ(dialog_.GetAlternatePath(), "");
}

TEST_F(RestoreDialogTest, NoEnterAndEscapeNeverMeanYes) {
  QTest::mouseClick(dialog_.noButton(), Qt::LeftButton);
  EXPECT_EQ(dialog_.result(), 7);

  dialog_.show();
  dialog_.alternateEdit()->setFocus();
  // Enter with focus in the alternate edit still triggers No, the default button.
  QTest::keyClick(&dialog_, Qt::Key_Return);
  EXPECT_EQ(dialog_.result(), 7) << "Enter presses No, the default button";

  dialog_.show();
  // A direct call to accept() leaves the dialog open.
  dialog_.accept();
  EXPECT_TRUE(dialog_.isVisible()) << "an accept of its own changes nothing";

  QTest::keyClick(&dialog_, Qt::Key_Escape);
  // Escape also gives no alternate path.
  EXPECT_EQ(dialog_.result(), 2);
  EXPECT_EQ(dialog_.GetAlternatePath(), "");
}

}  // namespace
}  // namespace zov::client
