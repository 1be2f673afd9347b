// EngineVolumes: covered roots for engine tests in a temporary system root,
// each with its raw view made as a plain folder (no filter host), and bins
// only where a test asks for one.
//
// Tests only; one thread; one object at a time (it owns ZOV_ROOT).
#pragma once

#include <string>
#include <vector>

#include "tests/fixtures/TempRoot.h"

namespace zov::test {

class EngineVolumes {
 public:
  // Covered roots "roots/<name>" for each of `names`, in that order.
  explicit EngineVolumes(const std::vector<std::string>& names);

  // The GUID name of root `index`.
  const std::string& Guid(size_t index) const { return guids_.at(index); }
  std::string RawView(size_t index) const;
  // Makes the bin folder of root `index` (root-only, as the engine makes it).
  void MakeBin(size_t index) const;
  std::string CataloguePath(size_t index) const;
  const std::string& Top() const { return root_.Top(); }

  // Writes a catalogue row of `folder` + `name` for root `index`, deleted
  // `ageDays` days before now, and (unless `withCopy` is false) its stored
  // copy of 10 bytes.
  void AddRow(size_t index, const std::string& folder, const std::string& name, int ageDays,
              bool withCopy = true) const;
  // The names of the catalogue's rows of root `index`, sorted.
  std::vector<std::string> RowNames(size_t index) const;

 private:
  testing::TempRoot root_;
  std::vector<std::string> guids_;
};

}  // namespace zov::test
