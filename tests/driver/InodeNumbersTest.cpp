// The inode numbers the filter host answers: the root's device keeps its
// numbers, other devices below it get numbers of their own, stable, and
// numbers beyond the fields still land outside the root's numbers.
#include "platform/filter/InodeNumbers.h"

#include <gtest/gtest.h>

#include <map>

namespace zov::platform::filter {
namespace {

constexpr uint64_t kRoot = 42;
constexpr uint64_t kForeignBit = uint64_t{1} << 63;

TEST(InodeNumbersTest, EachFileBelowTheMountAnswersANumberOfItsOwn) {
  InodeNumbers numbers(kRoot, "/covered");
  struct Case {
    uint64_t device;
    uint64_t inode;
    bool kept;  // the root's own number is answered
  };
  const Case cases[] = {
      {kRoot, 256, true},
      {kRoot, 257, true},
      {kRoot, (uint64_t{1} << 48) + 7, true},
      {43, 256, false},  // a subvolume's top, numbered as the root's
      {43, 257, false},
      {44, 256, false},  // a snapshot of the root
      {44, 257, false},
      {44, (uint64_t{1} << 48) - 1, false},
      {44, uint64_t{1} << 48, false},  // beyond the field: mixed into the foreign range
      {45, ~uint64_t{0}, false},
  };
  std::map<uint64_t, const Case*> answered;
  for (const Case& c : cases) {
    const uint64_t number = numbers.Answered(c.device, c.inode);
    if (c.kept) {
      EXPECT_EQ(number, c.inode);
    } else {
      EXPECT_NE(number & kForeignBit, 0u) << c.device << ":" << c.inode;
    }
    EXPECT_EQ(numbers.Answered(c.device, c.inode), number) << "not stable";
    const auto [at, added] = answered.emplace(number, &c);
    EXPECT_TRUE(added) << c.device << ":" << c.inode << " answers the number of " << at->second->device << ":"
                       << at->second->inode;
  }
}

}  // namespace
}  // namespace zov::platform::filter
