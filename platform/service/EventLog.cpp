/*
 * Writes one service event to the systemd journal as structured fields. If the journal refuses it,
 * the event goes to syslog instead. When asked, it is also echoed to standard error, unless
 * standard error is itself the journal stream, which would log it twice.
 */
#include "platform/service/EventLog.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zov::platform {
namespace {

// systemd names the journal stream it connected to standard error as
// "<device>:<inode>" in JOURNAL_STREAM.
bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat info;
  // Standard error is the journal only if descriptor 2 is the very stream (same device and inode)
  // that systemd named.
  return fstat(2, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

int PriorityOf(EventLevel level) {
  switch (level) {
    case EventLevel::kWarning: return LOG_WARNING;
    case EventLevel::kError: return LOG_ERR;
    case EventLevel::kInformation: break;
  }
  // kInformation and any value outside the switch map to LOG_INFO.
  return LOG_INFO;
}

}  // namespace

void WriteServiceEvent(const ServiceEvent& given, bool echo) {
  ServiceEvent event = given;
  // An event of the engine names the program that hosts it.
  if (event.identifier.empty()) event.identifier = program_invocation_short_name;
  if (event.source.empty()) event.source = event.identifier;
  char idText[16];
  // For example, id 5 becomes "0x00000005"; eight digits and the prefix fit in 16 bytes.
  std::snprintf(idText, sizeof idText, "0x%08x", event.id);
  const int priority = PriorityOf(event.level);
  int sent = sd_journal_send("MESSAGE=%s", event.text.c_str(), "PRIORITY=%d", priority,
                             "SYSLOG_IDENTIFIER=%s", event.identifier.c_str(), "MESSAGE_ID=%s",
                             event.messageId.c_str(), "ZOV_EVENT_ID=%s", idText,
                             "ZOV_EVENT_SOURCE=%s", event.source.c_str(), nullptr);
  // sd_journal_send returns a negative errno on failure.
  if (sent < 0) {
    openlog(event.identifier.c_str(), LOG_PID, LOG_DAEMON);
    syslog(priority, "%s (event %s)", event.text.c_str(), idText);
    closelog();
  }
  if (echo && !StandardErrorIsJournal()) {
    std::fprintf(stderr, "%s: event %s: %s\n", event.identifier.c_str(), idText, event.text.c_str());
    // Flushed at once, so the echo appears even if the process ends soon after.
    std::fflush(stderr);
  }
}

}  // namespace zov::platform
