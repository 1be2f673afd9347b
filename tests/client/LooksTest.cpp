// The looks: every text a look colours reads on its background at a contrast
// of at least 4.5:1, disabled controls look disabled, and the widgets that
// colour text of their own (the computer picker's error, the panes' title
// buttons) read in every look too.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>

#include "ScriptedPrompts.h"
#include "client/ClientProfile.h"
#include "client/ComputerPicker.h"
#include "client/Looks.h"
#include "client/MainFrame.h"

namespace zov::client {
namespace {

// The lowest contrast ratio that any text must reach against its background.
constexpr double kReadable = 4.5;

// Every look id, and each of the looks 211..214 after each office look.
std::vector<std::pair<int, int>> EveryLook() {
  std::vector<std::pair<int, int>> looks;
  for (int id = kFirstLook; id <= kLastLook; ++id) {
    // Looks 211 to 214 are paired with each of 215 to 218, four pairs apiece; every other id gets
    // one pair, with 215.
    if (id >= 211 && id <= 214) {
      for (int office = 215; office <= 218; ++office) looks.emplace_back(id, office);
    } else {
      looks.emplace_back(id, 215);
    }
  }
  return looks;
}

TEST(LooksTest, EveryTextReadsOnItsBackgroundAndDisabledControlsLookDisabled) {
  struct Pair {
    QPalette::ColorRole text;
    QPalette::ColorRole background;
  };
  // Each text role with the background it is drawn on; Text is checked on both Base and
  // AlternateBase.
  const Pair pairs[] = {
      {QPalette::WindowText, QPalette::Window},   {QPalette::Text, QPalette::Base},
      {QPalette::Text, QPalette::AlternateBase},  {QPalette::ButtonText, QPalette::Button},
      {QPalette::HighlightedText, QPalette::Highlight},
      {QPalette::ToolTipText, QPalette::ToolTipBase},
  };
  for (const auto& [id, office] : EveryLook()) {
    SCOPED_TRACE(::testing::Message() << "look " << id << " after " << office);
    const Look look = LookFor(id, office);
    // Only Active and Inactive must read at 4.5; the Disabled group is checked below for standing
    // apart from Active instead.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      for (const Pair& pair : pairs) {
        const QColor text = look.palette.color(group, pair.text);
        const QColor background = look.palette.color(group, pair.background);
        EXPECT_GE(ContrastRatio(text, background), kReadable)
            << "group " << group << ": " << text.name().toStdString() << " on "
            << background.name().toStdString() << " (roles " << pair.text << ", "
            << pair.background << ")";
      }
    }
    // Ribbon colours are checked only for looks that define a ribbon.
    if (look.ribbon) {
      EXPECT_GE(ContrastRatio(look.ribbon->text, look.ribbon->band), kReadable) << "ribbon panels";
      EXPECT_GE(ContrastRatio(look.ribbon->text, look.ribbon->tab), kReadable) << "ribbon tabs";
    }
    // Disabled text and a disabled slider's fill stand apart from enabled ones.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                     QPalette::Highlight}) {
      // A ratio of 1.5 between a role's Active and Disabled colours is the least difference
      // allowed; Highlight stands for the fill of a disabled slider.
      EXPECT_GE(ContrastRatio(look.palette.color(QPalette::Active, role),
                              look.palette.color(QPalette::Disabled, role)),
                1.5)
          << "disabled looks like enabled, role " << role;
    }
  }
  // Anchors ContrastRatio itself: black on white gives the maximum of 21, and the dark red on mid
  // grey from the first shade case gives only about 1.08, far below 4.5.
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);
  EXPECT_NEAR(ContrastRatio(QColor(180, 0, 0), QColor(83, 83, 83)), 1.08, 0.01);
}

TEST(LooksTest, AShadeKeepsItsColourAndReadsOnAnyBackground) {
  struct Case {
    QColor background;
    QColor colour;
  };
  // The first two cases need a change in opposite directions; the third already reads and must
  // come back unchanged; the last puts a grey one step away from its grey background.
  const Case cases[] = {
      {QColor(83, 83, 83), QColor(180, 0, 0)},     // lightened
      {QColor(223, 235, 250), QColor(255, 80, 80)},  // darkened
      {Qt::white, QColor(180, 0, 0)},              // already reads: unchanged
      {QColor(119, 119, 119), QColor(118, 118, 118)},  // the middle grey: to an end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour.name().toStdString() + " on " + c.background.name().toStdString());
    const QColor shade = ReadableShadeOn(c.background, c.colour);
    EXPECT_GE(ContrastRatio(shade, c.background), kReadable);
    if (ContrastRatio(c.colour, c.background) >= kReadable) {
      EXPECT_EQ(shade, c.colour);
    }
    // Hue is compared only for clearly saturated colours, because QColor gives greys no defined
    // hue.
    if (c.colour.saturation() > 100) {
      EXPECT_EQ(shade.hue(), c.colour.hue()) << shade.name().toStdString();
    }
  }
}

// The strongest contrast any pixel of `widget` has with `background`.
double StrongestContrast(QWidget* widget, const QColor& background) {
  // grab() renders the widget to a pixmap; the loops keep the highest contrast over all pixels, so
  // one readable glyph is enough, and an empty grab returns the starting 1.0 and fails.
  const QImage image = widget->grab().toImage();
  double strongest = 1.0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      strongest = std::max(strongest, ContrastRatio(image.pixelColor(x, y), background));
    }
  }
  return strongest;
}

TEST(LooksTest, TheErrorTextAndThePanesButtonsReadInEveryLook) {
  // The profile file is removed before and after, so no saved setting enters or leaves this test.
  QFile::remove(ClientProfile::FilePath());
  testing::ScriptedPrompts prompts;
  {
    ClientProfile profile;
    CMainFrame frame(profile, prompts);
    frame.show();
    QApplication::processEvents();
    for (const auto& [id, office] : EveryLook()) {
      // For looks 211 to 214 the paired look is applied first, so each is seen after each of 215
      // to 218.
      if (id >= 211 && id <= 214) frame.OnApplicationLook(office);
      frame.OnApplicationLook(id);
      SCOPED_TRACE(::testing::Message() << "look " << id << " after " << office);

      // A new picker is made for each look; accepting a name that fails its check must make its
      // error label visible instead of closing it.
      CComputerPickerDialog picker("workstation", {});
      picker.namesEdit()->setText("not a name!");
      picker.accept();
      ASSERT_TRUE(picker.errorLabel()->isVisibleTo(&picker));
      EXPECT_GE(ContrastRatio(picker.errorLabel()->palette().color(QPalette::WindowText),
                              picker.palette().color(QPalette::Window)),
                kReadable)
          << "the computer picker's error";

      for (QDockWidget* pane : {frame.navigationBar(), frame.versionsPane()}) {
        // Only the pane's direct children count as its buttons; hidden ones are skipped, and each
        // pane must show at least one, so the check never passes on an empty set.
        const auto buttons = pane->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
        int shown = 0;
        for (QAbstractButton* button : buttons) {
          if (!button->isVisible()) continue;
          ++shown;
          EXPECT_GE(StrongestContrast(button, pane->palette().color(QPalette::Window)), kReadable)
              << pane->windowTitle().toStdString() << "'s button " << button->objectName().toStdString();
        }
        EXPECT_GT(shown, 0) << pane->windowTitle().toStdString();
      }
    }
    // The default look is put back so later tests start from it.
    frame.OnApplicationLook(kDefaultApplicationLook);
  }
  QFile::remove(ClientProfile::FilePath());
}

}  // namespace
}  // namespace zov::client
