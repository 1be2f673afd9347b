// Object ids: every kept object is named by a fresh id, "{" + the high 32 bits
// of a 64-bit counter in lower-case hex without leading zeros + the low 32 bits
// as exactly 8 lower-case hex digits + "}". The counter starts at the current
// time (100-ns units since 1601) or, when higher, at the floor kept from the
// last run, so ids never repeat after a restart with a clock that went back.
// Ids are handed out only from a block whose floor reached the disk: when the
// floor cannot be written (the data folder is full or gone) the failure is
// logged and no id is given until a later write succeeds: deletes of covered
// files fail meanwhile, and overwrites and replacing renames go on unkept.
//
// Threads: Next may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zov {

// The id text of a counter value.
std::string FormatObjectId(uint64_t counter);

// The current time in 100-ns units since 1601-01-01 UTC.
uint64_t CurrentSystemTime();

class ObjectCounter {
 public:
  // Starts at max(seed, floor read from `floorFile`); "" keeps no floor.
  void Seed(uint64_t seed, std::string floorFile);

  // The next id: the counter plus one. Every 2^20 ids a new floor above the
  // ids handed out is written to the floor file first; "" when that write
  // failed (nothing may be kept under an id that could come again).
  std::string NextObjectId();

  uint64_t Current() const { return counter_.load(); }

 private:
  bool ReserveLocked(uint64_t upTo);

  std::atomic<uint64_t> counter_{0};
  std::mutex reserveLock_;
  std::atomic<uint64_t> reservedUntil_{0};
  std::string floorFile_;
  bool floorFailing_ = false;  // guarded by reserveLock_; logged once per failure
};

}  // namespace zov
