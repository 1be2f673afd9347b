/*
 * Keeps, under one mutex, a map from kind, scope and subject to the text last logged, so that a
 * lasting condition is logged only when it begins, when its text changes and when it ends. Begin
 * and End only answer whether a line is due; LogConditionBegins and LogConditionEnds pair that
 * answer with an error record, using the shared EngineConditions set. Forget clears the map, so
 * every condition is told again.
 */
#include "Utils/ReportedConditions.h"

#include "Utils/LogData.h"

namespace zov {

bool ReportedConditions::Begin(Condition kind, const std::string& scope, const std::string& subject,
                               const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  // try_emplace inserts only a new key and leaves an existing entry's text untouched for the
  // comparison below. Begin twice with "no rights" returns true, then false; a third call with
  // "not root's" stores that text and returns true.
  auto [at, added] = reported_.try_emplace(Key{kind, scope, subject}, text);
  if (added) return true;
  if (at->second == text) return false;
  at->second = text;
  return true;
}

bool ReportedConditions::End(Condition kind, const std::string& scope, const std::string& subject) {
  std::lock_guard<std::mutex> hold(lock_);
  return reported_.erase(Key{kind, scope, subject}) > 0;
}

std::vector<std::string> ReportedConditions::EndAllExcept(Condition kind, const std::string& scope,
                                                          const std::set<std::string>& holding) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> ended;
  // The keys of one kind and scope lie together, ordered by subject.
  for (auto at = reported_.lower_bound(Key{kind, scope, std::string()});
       at != reported_.end() && std::get<0>(at->first) == kind && std::get<1>(at->first) == scope;) {
    const std::string& subject = std::get<2>(at->first);
    if (holding.count(subject) > 0) {
      ++at;
      continue;
    }
    ended.push_back(subject);
    // erase returns the entry after the erased one, so the walk goes on without using an
    // invalidated iterator.
    at = reported_.erase(at);
  }
  return ended;
}

bool ReportedConditions::Holds(Condition kind, const std::string& scope, const std::string& subject) {
  std::lock_guard<std::mutex> hold(lock_);
  return reported_.count(Key{kind, scope, subject}) > 0;
}

void ReportedConditions::Forget() {
  std::lock_guard<std::mutex> hold(lock_);
  reported_.clear();
}

ReportedConditions& EngineConditions() {
  static ReportedConditions conditions;
  return conditions;
}

bool LogConditionBegins(Condition kind, const std::string& scope, const std::string& subject,
                        const std::string& text) {
  if (!EngineConditions().Begin(kind, scope, subject, text)) return false;
  // The text goes in as a "%s" argument, so a '%' inside it is never read as a format.
  ZOV_LOG_ERROR("%s", text.c_str());
  return true;
}

bool LogConditionEnds(Condition kind, const std::string& scope, const std::string& subject,
                      const std::string& text) {
  // Only a noted condition logs an end, so no end line is written for a condition whose begin was
  // never noted since the last Forget.
  if (!EngineConditions().End(kind, scope, subject)) return false;
  ZOV_LOG_ERROR("%s", text.c_str());
  return true;
}

}  // namespace zov
