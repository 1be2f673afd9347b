// DriverData: the filter's driver-wide state, one instance for the life of
// the filter host: the port's client count, the object counter, the three
// pattern lists and the wait for them at the start, the user deny list, the
// two size limits and the callers' programs as last read. Everything in
// it may be read and changed from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/CallerIdentity.h"
#include "driver/ListsWait.h"
#include "driver/ObjectId.h"
#include "driver/PatternList.h"
#include "platform/filter/ProcessImages.h"

namespace zov {

inline constexpr uint64_t kDefaultMaxVersionedFileSize = 104857600;      // 100 MiB
inline constexpr uint64_t kDefaultMaxDeletedFileSize = 107374182400ull;  // 100 GiB

struct DriverData {
  std::atomic<int> ClientCount{0};
  zov::ObjectCounter ObjectCounter;
  PatternList InclusionList;
  PatternList ExclusionList;
  PatternList VersionedTypesList;
  // Ended once the engine has sent the three lists (or the bound passed).
  ListsWait ListsAtStart;
  UserDenyList DenyList;
  // Stored as sent; files whose size is not below it are not copied.
  std::atomic<uint64_t> MaxVersionedFileSize{kDefaultMaxVersionedFileSize};
  // Stored as sent; no operation depends on it.
  std::atomic<uint64_t> MaxDeletedFileSize{kDefaultMaxDeletedFileSize};
  // The programs of the callers, read once a second per thread.
  platform::filter::ProcessImages ProcessImageCache;
};

}  // namespace zov
