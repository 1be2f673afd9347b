// What a restore or a remove that stopped part way tells the user, for each
// status that can stop it: only the service's refusal says it refused.
#include <gtest/gtest.h>

#include "client/BatchFailureText.h"

namespace zov::client {
namespace {

// Each case fixes the batch kind, how many files went, how many were asked for and the status that
// stopped the batch, with the whole text the user sees, so the verb, the thousands separator and
// the eight-digit hex code are all checked.
TEST(BatchFailureTextTest, SaysWhyTheRestWasNotDoneForEachStatus) {
  struct Case {
    BatchKind kind;
    size_t done, total;
    uint32_t status;
    const char* shown;
  };
  const Case cases[] = {
      {BatchKind::kRestore, 2, 3, 5,
       "2 of 3 files were restored; the service refused the rest.\n\nError code: 0x00000005"},
      {BatchKind::kRemove, 0, 2, 5,
       "0 of 2 files were removed; the service refused the rest.\n\nError code: 0x00000005"},
      {BatchKind::kRestore, 0, 3, 1722,
       "0 of 3 files were restored; the Salvora service could not be reached.\n\n"
       "Error code: 0x000006ba"},
      {BatchKind::kRemove, 1000, 2502, 1727,
       "1,000 of 2,502 files were removed; the Salvora service could not be reached.\n\n"
       "Error code: 0x000006bf"},
      {BatchKind::kRestore, 1000, 2502, 1726,
       "1,000 of 2,502 files were restored; the connection to the Salvora service was lost.\n\n"
       "Error code: 0x000006be"},
      {BatchKind::kRemove, 0, 1, 1726,
       "0 of 1 file were removed; the connection to the Salvora service was lost.\n\n"
       "Error code: 0x000006be"},
      {BatchKind::kRestore, 1, 4, 1783,
       "1 of 4 files were restored; the rest could not be restored.\n\nError code: 0x000006f7"},
      {BatchKind::kRemove, 1, 4, 87,
       "1 of 4 files were removed; the rest could not be removed.\n\nError code: 0x00000057"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The cases show that the status alone picks the reason: 5 reads as a refusal, 1722 and 1727
    // as a service that could not be reached, 1726 as a lost connection, and others such as 1783
    // or 87 fall back to saying the rest could not be restored or removed; 1722 is shown as
    // 0x000006ba.
    EXPECT_EQ(BatchFailureText(c.kind, c.done, c.total, c.status), c.shown);
  }
}

}  // namespace
}  // namespace zov::client
