// EventLog: the service's event messages, written to the journal with their
// numeric ids, so "journalctl MESSAGE_ID=<id>" or "ZOV_EVENT_ID=0x40000001"
// finds them. Where there is no journal they go to syslog. Unless the
// program's standard error already is the journal, each message is also
// echoed there (a console run, or a test that reads the program's output).
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace zov::platform {

struct ServiceEvent {
  uint32_t id = 0;          // 0x40000001, ...
  std::string messageId;    // 32 hex digits, fixed for each id
  std::string text;         // MESSAGE=
  std::string source;       // the event source, e.g. the display name
  std::string identifier;   // SYSLOG_IDENTIFIER=, e.g. the service name
};

// Writes an information-level event. `echo` false keeps the console quiet.
void WriteServiceEvent(const ServiceEvent& event, bool echo);

}  // namespace zov::platform
