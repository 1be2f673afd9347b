// A whole engine system in a temporary folder: ZOV_ROOT with its data
// folder, covered roots registered in volumes.conf whose raw views are plain
// folders holding both bin folders, and a program folder with a seed of
// known list rows (included "docs", excluded "docs/private", versioned
// "*.txt", excluded types "*.tmp").
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Common/Volumes.h"
#include "tests/fixtures/TempRoot.h"

namespace zov::testing_engine {

class EngineTest : public ::testing::Test {
 protected:
  // Makes the system with `rootCount` covered roots; skips when not root
  // (the bin folders must be root's own).
  void SetUpSystem(size_t rootCount);
  void SetUp() override { SetUpSystem(2); }
  void TearDown() override;

  const CVolumes::CVolume& Volume(size_t index) const { return *volumes_.Volumes[index]; }
  // <raw view>/$ZOV.Recycle.Temp and <raw view>/$ZOV.Recycle.Bin of volume `index`.
  std::string TempBin(size_t index = 0) const;
  std::string BinFolder(size_t index = 0) const;

  std::optional<testing::TempRoot> root_;
  std::string top_;
  std::string programFolder_;
  std::vector<std::string> roots_;
  CVolumes volumes_;
};

}  // namespace zov::testing_engine
