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

enum class EventLevel { kInformation, kWarning, kError };

struct ServiceEvent {
  uint32_t id = 0;          // 0x40000001, ...
  std::string messageId;    // 32 hex digits, fixed for each id
  std::string text;         // MESSAGE=
  std::string source;       // the event source, e.g. the display name ("": the identifier)
  std::string identifier;   // SYSLOG_IDENTIFIER=, e.g. the service name ("": this program's name)
  EventLevel level = EventLevel::kInformation;  // PRIORITY=
};

// Writes an event at its level. `echo` false keeps the console quiet.
void WriteServiceEvent(const ServiceEvent& event, bool echo);

}  // namespace zov::platform
