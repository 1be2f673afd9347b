// ReportedConditions: the conditions the engine has logged and that still
// hold, so that a lasting condition (a refused line of volumes.conf, a bin
// folder that is not root's, a record that waits, a volume not protected) is
// logged once when it begins and once when it ends, never again at every
// pass that finds it still there.
//
// A condition is a kind, a scope (the volume or list it belongs to; "" for
// none) and a subject (the line, folder, entry, record or root). The text of
// a condition is kept too: a condition whose text changes (another reason)
// is logged again.
//
// The engine keeps one set (EngineConditions), forgotten whenever its logger
// opens a new log file, so that every log file tells of each condition that
// holds while it is written. Both begin and end lines are written at the
// error level, so an administrator who sees the one also sees the other.
//
// Thread-safe: workers and RPC call threads report into the one set.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace zov {

enum class Condition {
  kVolumesConfLine,     // a line of volumes.conf that is refused
  kVolumeLeftOut,       // a root that is listed but cannot be a volume
  kBinFolderRefused,    // a bin folder that is not root's own real folder
  kVolumeUnreachable,   // a volume whose raw view cannot be opened
  kListEntryRefused,    // an entry left out of a list sent to the filter host
  kRecordDeferred,      // a record of the temporary bin left for a later pass
  kVolumeNotProtected,  // a configured root whose changes are not kept
};

class ReportedConditions {
 public:
  // Notes that the condition holds, described by `text`. True when it was
  // not noted yet, or with another text: the caller tells of it now.
  bool Begin(Condition kind, const std::string& scope, const std::string& subject, const std::string& text);

  // Notes that the condition no longer holds. True when it was noted: the
  // caller tells of its end now.
  bool End(Condition kind, const std::string& scope, const std::string& subject);

  // Ends every condition of `kind` in `scope` whose subject is not in
  // `holding` (a pass that looked at all of them); returns the subjects
  // ended, for the caller to tell of.
  std::vector<std::string> EndAllExcept(Condition kind, const std::string& scope,
                                        const std::set<std::string>& holding);

  // True while the condition is noted.
  bool Holds(Condition kind, const std::string& scope, const std::string& subject);

  // Forgets everything: each condition is told of anew.
  void Forget();

 private:
  using Key = std::tuple<Condition, std::string, std::string>;
  std::mutex lock_;
  std::map<Key, std::string> reported_;  // guarded by lock_; the text told
};

// The engine's conditions; forgotten by StartLogger when it opens a file.
ReportedConditions& EngineConditions();

// Logs `text` as an error when the condition begins (or its text changed);
// nothing while it lasts. True when it logged.
bool LogConditionBegins(Condition kind, const std::string& scope, const std::string& subject,
                        const std::string& text);

// Logs `text` as an error when the condition was logged and now ends. True
// when it logged.
bool LogConditionEnds(Condition kind, const std::string& scope, const std::string& subject,
                      const std::string& text);

}  // namespace zov
