// The driver configuration worker: every ProcessFiltersInterval_Sec (30 s,
// read again after each pass) it sends the filter host, in this order, the
// excluded folders, the included folders and the versioned file types of
// every volume whose bin is enabled, then the machine-wide maximum versioned
// and maximum deleted file sizes. A change of the settings reaches the host
// at the next pass. While gathering the excluded folders the bin folders of
// every volume are made sure of.
//
// Between passes the worker looks at the link every second: a host that has
// gone (crashed, killed) is started again (its unit, or the program) and
// connected, and a host newly connected gets the configuration at once, so
// keeping resumes within seconds. Sends are made only while connected; a
// lost link and its return are each logged once.
//
// Threads: the body runs on its worker's thread and alone uses the port
// client while it runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/FilterPortClient.h"
#include "support/WorkerThread.h"

namespace zov {

// The text of a pattern list: each entry followed by ";". Entries that would
// break the host's list are left out and logged once, when first refused (a
// configuration pass logs when a refusal ends): an empty entry (an empty
// pattern ends a list), an entry that does not start with a covered root of
// `roots` followed by "/" and a pattern, and an entry of a root whose path
// holds a wildcard ('*' or '?'), which would cover other folders too.
std::string BuildPatternListText(const std::vector<std::string>& entries, const std::vector<std::string>& roots);

// One configuration pass: the five messages through `port`, each failure
// logged; a pass never stops at a failed send.
void SendFilterConfiguration(CFilterPortClient& port);

// The worker's body: passes until the worker is stopped.
void ProcessFilters(EngineWorker& worker, CFilterPortClient& port);

// Builds the worker and starts it; `port` must outlive it. nullptr (logged)
// when its thread cannot be started.
std::unique_ptr<EngineWorker> StartProcessFiltersWorker(CFilterPortClient& port);

}  // namespace zov
