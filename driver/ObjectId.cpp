// Object ids and the counter with its kept floor.
#include "driver/ObjectId.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "driver/DbgPrint.h"
#include "platform/FileTime.h"
#include "platform/filter/HostSystem.h"

namespace zov {

namespace {

// The ids handed out between floor writes: 2^20, that is 1048576.
constexpr uint64_t kReserveBlock = 1u << 20;

// A missing file, or text that is not a number, reads as 0, so the seed alone decides where the
// counter starts.
uint64_t ReadFloor(const std::string& file) {
  std::ifstream in(file);
  uint64_t floor = 0;
  if (in) in >> floor;
  return in ? floor : 0;
}

}  // namespace

// Example: counter 5 gives "{000000005}" (high part "0", low part "00000005"), and
// 0x1d9a0b2c3d4e5f60 gives "{1d9a0b2c3d4e5f60}".
std::string FormatObjectId(uint64_t counter) {
  char text[24];
  std::snprintf(text, sizeof text, "{%0x%08x}", static_cast<unsigned>(counter >> 32),
                static_cast<unsigned>(counter & 0xFFFFFFFFu));
  return text;
}

uint64_t CurrentSystemTime() { return platform::CurrentFileTime(); }

void ObjectCounter::Seed(uint64_t seed, std::string floorFile) {
  floorFile_ = std::move(floorFile);
  uint64_t floor = floorFile_.empty() ? 0 : ReadFloor(floorFile_);
  counter_ = std::max(seed, floor);
  std::lock_guard lock(reserveLock_);
  // This is reset before the write. If the write fails, reservedUntil_ stays 0, so every
  // NextObjectId tries the write again until one succeeds.
  reservedUntil_ = 0;
  ReserveLocked(counter_ + kReserveBlock);
}

bool ObjectCounter::ReserveLocked(uint64_t upTo) {
  if (!floorFile_.empty()) {
    // Root's own file, readable by nobody else: whoever could write it could
    // make ids repeat.
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64 "\n", upTo);
    Status written = platform::filter::ReplaceFileContents(floorFile_, text, 0600);
    if (!written.ok()) {
      if (!floorFailing_) {
        DbgPrint("[ZOV]: the object-id floor could not be kept (%s); until it can, deletes of covered files "
                 "fail (EIO) and overwritten or replaced files go on without a kept version\n",
                 written.ToString().c_str());
      }
      floorFailing_ = true;
      return false;
    }
    if (floorFailing_) DbgPrint("[ZOV]: the object-id floor is kept again\n");
    floorFailing_ = false;
  }
  // This is raised only after the write succeeded, so every id handed out lies below a floor that
  // is on disk.
  reservedUntil_ = upTo;
  return true;
}

std::string ObjectCounter::NextObjectId() {
  uint64_t value = counter_.fetch_add(1) + 1;
  // The value is checked again under the lock because another thread may have reserved in the
  // meantime. Example: seeded at 1000, ids up to 1049575 pass with no write, and id 1049576 first
  // writes the floor 2098152.
  if (value >= reservedUntil_.load()) {
    std::lock_guard lock(reserveLock_);
    if (value >= reservedUntil_.load() && !ReserveLocked(value + kReserveBlock)) return "";
  }
  return FormatObjectId(value);
}

}  // namespace zov
