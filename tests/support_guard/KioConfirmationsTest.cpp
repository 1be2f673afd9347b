// Reading and setting the delete confirmation in a settings file's text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/KioConfirmations.h"

namespace {

using zov::ReadConfirmDelete;
using zov::WithConfirmDeleteOn;

// The table pins the reading rules. Blanks around the key and '=' and a trailing \r are ignored.
// OFF, No, 0 and false read as false, and 1 and true read as true. The last of several keys wins.
// A [$i] marker on the key or the group still counts. A locale suffix, a commented line, a longer
// key, another group, a key before the group header and a nested group header all give nullopt.
TEST(KioConfirmations, ReadsTheValueOfItsOwnGroupOnly) {
  struct Case {
    const char* text;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"[Confirmations]\nConfirmDelete=false\n", false},
      {"[Confirmations]\nConfirmDelete=true\n", true},
      {"[Confirmations]\n  ConfirmDelete = OFF \r\n", false},
      {"[Confirmations]\nConfirmDelete=No\n", false},
      {"[Confirmations]\nConfirmDelete=0\n", false},
      {"[Confirmations]\nConfirmDelete=1\n", true},
      {"[Confirmations]\nConfirmDelete=false\nConfirmDelete=true\n", true},  // last counts
      {"[Confirmations]\nConfirmDelete[$i]=false\n", false},
      {"[Confirmations][$i]\nConfirmDelete=false\n", false},
      {"[Confirmations]\nConfirmDelete[de]=false\n", std::nullopt},  // a translation
      {"[Confirmations]\n#ConfirmDelete=false\n", std::nullopt},
      {"[Confirmations]\nConfirmDeleteAll=false\nConfirmTrash=false\n", std::nullopt},
      {"[Other]\nConfirmDelete=false\n", std::nullopt},
      {"ConfirmDelete=false\n[Confirmations]\n", std::nullopt},
      {"[Confirmations][Sub]\nConfirmDelete=false\n", std::nullopt},  // a nested group
      {"[Confirmations]\nConfirmDelete=false\n[Other]\nConfirmDelete=true\n", false},
      {"[Confirmations]\nConfirmDelete=false", false},  // no final line break
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadConfirmDelete(c.text), c.expected) << c.text;
  }
}

// The table pins the rewriting rules. An empty text gets the group alone. A text without the group
// gets a line break, a blank line and then the group. Inside an existing group the key is inserted
// as its first line. An existing key keeps its name and blanks before '=', but the blanks after
// '=' go with the old value. Every duplicate is set, and same-named keys in other groups are left
// alone.
TEST(KioConfirmations, SwitchingOnKeepsEveryOtherLine) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", "[Confirmations]\nConfirmDelete=true\n"},
      {"[General]\nA=b", "[General]\nA=b\n\n[Confirmations]\nConfirmDelete=true\n"},
      {"# comment\n[Confirmations]\nConfirmTrash=false\n\n[Other]\nX=1\n",
       "# comment\n[Confirmations]\nConfirmDelete=true\nConfirmTrash=false\n\n[Other]\nX=1\n"},
      {"[Confirmations]\nConfirmTrash=false\nConfirmDelete = false\n[Other]\nConfirmDelete=false\n",
       "[Confirmations]\nConfirmTrash=false\nConfirmDelete =true\n[Other]\nConfirmDelete=false\n"},
      {"[Confirmations]\nConfirmDelete[$i]=false\n", "[Confirmations]\nConfirmDelete[$i]=true\n"},
      {"[Confirmations]\nConfirmDelete=off\nConfirmDelete=no\n",
       "[Confirmations]\nConfirmDelete=true\nConfirmDelete=true\n"},
  };
  for (const Case& c : cases) {
    const std::string switched = WithConfirmDeleteOn(c.text);
    EXPECT_EQ(switched, c.expected) << c.text;
    // Each rewritten text must read back as true, so writer and reader agree on every shape above.
    EXPECT_EQ(ReadConfirmDelete(switched), true) << switched;
    EXPECT_EQ(WithConfirmDeleteOn(switched), switched) << "a second switch changes nothing";
  }
}

}  // namespace
