// CMKFileFind: a search of one folder for the names that match a pattern,
// one match at a time (FindFile, then FindNextFile), with no limit on the
// pattern's length. The pattern is a path whose last component may hold the
// wildcards "*" (any run of characters) and "?" (one character); names are
// matched exactly as they are (case-sensitive, no short names), and "*.*"
// matches every name. Entries are reported without following links.
//
// Use: if (find.FindFile(pattern)) { bool more = true; while (more) {
// more = find.FindNextFile(); ...use the current match... } } — the first
// match becomes current with the first FindNextFile, and the last match is
// current after FindNextFile has returned false.
//
// One object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/FindData.h"

namespace zov {

class CMKFileFind {
 public:
  CMKFileFind() = default;
  virtual ~CMKFileFind() = default;

  // Name of the current match; empty when there is none.
  virtual std::string GetFileName() const;
  // Root, a "/" when the root does not end in one, and the name.
  virtual std::string GetFilePath() const;
  // The name without its extension (the text from its last "."), at most
  // 256 characters.
  virtual std::string GetFileTitle() const;
  // "file://" followed by the file path.
  virtual std::string GetFileURL() const;
  // The folder of the search, with its trailing "/".
  virtual std::string GetRoot() const;

  // The current match's times: as an instant (0 when the time lies before
  // 1970) or as FILETIME ticks. False when there is no current match.
  virtual bool GetLastWriteTime(std::time_t& time) const;
  virtual bool GetLastWriteTime(uint64_t& fileTime) const;
  virtual bool GetLastAccessTime(std::time_t& time) const;
  virtual bool GetLastAccessTime(uint64_t& fileTime) const;
  virtual bool GetCreationTime(std::time_t& time) const;
  virtual bool GetCreationTime(uint64_t& fileTime) const;

  // True when the current match has any of the attribute bits in `mask`.
  virtual bool MatchesMask(uint32_t mask) const;
  // True for a folder named "." or "..".
  virtual bool IsDots() const;

  // Starts a search for `pattern` (null: every name in the current folder).
  // Closes a search still open. False when nothing matches or the folder
  // cannot be searched, with the thread's last error set (2 no match, 3 no
  // such folder, 123 a malformed path).
  virtual bool FindFile(const char* pattern = nullptr);
  // Makes the next match current; returns whether another match follows.
  // False when no search is open.
  virtual bool FindNextFile();
  // Ends the search; the current match stays readable.
  virtual void CloseContext();

 private:
  std::optional<platform::FindData> current_;
  std::optional<platform::FindData> next_;
  bool searching_ = false;
  std::vector<platform::FindData> pending_;  // matches after next_, in order
  size_t pendingIndex_ = 0;
  std::string root_;
  char separator_ = '/';
};

}  // namespace zov
