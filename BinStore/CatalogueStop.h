// CatalogueStop: when a catalogue connection's statements must end because
// their owner is stopping (see InterruptWhenStopping in CatalogueDatabase.h).
#pragma once

#include <atomic>

namespace zov {

// The flag that says the owner is stopping, and how long the connection
// otherwise waits for another one's lock. Must outlive the connection it is
// given to.
struct CatalogueStop {
  const std::atomic<bool>* stopping = nullptr;
  int busyTimeoutMs = 60000;
};

}  // namespace zov
