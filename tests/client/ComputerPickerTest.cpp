// The computer picker: which typed names pass as computers, and what the
// dialog returns.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "client/ComputerPicker.h"
#include "platform/NetworkNames.h"

namespace zov::client {
namespace {

// Each case gives the typed text, the names ParseComputerNames returns in order, and the pieces it
// puts in the refused list; semicolons, commas, spaces and newlines all separate names, and empty
// pieces between them are dropped.
TEST(ComputerPickerTest, OnlyHostNamesAndAddressesPass) {
  struct Case {
    const char* typed;
    QStringList names;
    QStringList refused;
  };
  const Case cases[] = {
      {"fs1", {"fs1"}, {}},
      {"fs1.example.org; 10.0.0.5, ::1\nfe80::1", {"fs1.example.org", "10.0.0.5", "::1", "fe80::1"}, {}},
      {"  fs1  ;; ;", {"fs1"}, {}},
      {"a|b", {}, {"a|b"}},
      {"bad_name x-", {}, {"bad_name", "x-"}},
      {"10.0.0.256 -lead trail. a..b", {}, {"10.0.0.256", "-lead", "trail.", "a..b"}},
      {"ldap/fs1 fs1@REALM", {}, {"ldap/fs1", "fs1@REALM"}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    QStringList refused;
    EXPECT_EQ(ParseComputerNames(QString::fromLatin1(c.typed), &refused), c.names);
    EXPECT_EQ(refused, c.refused);
  }
  // A host-name label may be at most 63 characters long, so 63 letters pass and 64 fail.
  EXPECT_FALSE(platform::IsHostNameSyntax(std::string(64, 'a')));
  EXPECT_TRUE(platform::IsHostNameSyntax(std::string(63, 'a')));
  // The view's length of five counts the NUL and the x, so all five bytes are judged rather than
  // just "::1", and the text is not an address.
  EXPECT_FALSE(platform::IsIpAddressLiteral(std::string_view("::1\0x", 5)));
}

TEST(ComputerPickerTest, TheDialogReturnsCheckedNamesInOrderOrRefuses) {
  CComputerPickerDialog dialog("here", {"fs2", "bad|entry", "fs3"});
  ASSERT_EQ(dialog.rememberedList()->count(), 2) << "a damaged remembered entry is not offered";
  dialog.show();
  dialog.namesEdit()->setText("fs1; not a|name");
  dialog.accept();
  // The first accept is refused because of "a|name", so the dialog stays open and nothing is
  // chosen.
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.errorLabel()->text(), "Not a computer name: a|name");
  EXPECT_TRUE(dialog.chosen().isEmpty());

  dialog.namesEdit()->setText("FS3 fs1");
  // Row 1 is fs3 because the damaged "bad|entry" was never listed.
  dialog.rememberedList()->item(1)->setSelected(true);  // fs3
  dialog.accept();
  EXPECT_FALSE(dialog.isVisible());
  // Typed FS3 and selected fs3 count as one computer, so the match ignores case.
  EXPECT_EQ(dialog.chosen(), (QStringList{"fs3", "fs1"})) << "each computer once";
}

}  // namespace
}  // namespace zov::client
