/*
 * Lists one folder in full, keeps the entries whose names match the wildcard pattern of the last
 * path component, and hands them out one at a time. FindFile splits the pattern into folder and
 * name, reads every entry at once and moves the first match into next_. Each FindNextFile shifts
 * next_ into current_ and the following match into next_, so the getters read only current_. root_
 * and current_ survive CloseContext, which drops only the pending matches.
 */
#include "BinStore/MKFileFind.h"

#include <string_view>

#include "platform/Errors.h"
#include "platform/FileTime.h"
#include "platform/SafePath.h"

namespace zov {
namespace {

constexpr size_t kMaxTitleCharacters = 256;

// "*" any run, "?" one character (one UTF-8 sequence); everything else
// literal. Iterative with one backtrack point, so no pattern is slow.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  auto charLength = [](std::string_view text, size_t at) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    // The length comes from the lead byte: for example 0xC3 gives 2, and a stray continuation byte
    // (0x80..0xBF) counts as one.
    size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    for (size_t i = 1; i < length; ++i) {
      if (at + i >= text.size() || (static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
        return size_t{1};  // not valid UTF-8: one byte is one character
      }
    }
    return length;
  };
  size_t p = 0, n = 0;
  // starP is the pattern position of the last '*' seen and starN the name position up to which
  // that '*' currently swallows; npos means no '*' yet.
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += charLength(name, n);
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      // On a mismatch after a '*', that '*' swallows one more character and the rest is retried.
      // Example: "a*c" against "abbc" retries at name positions 2 and 3 before 'c' matches at 3.
      p = starP + 1;
      starN += charLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  // Shortcut: both patterns match every name, including names without a dot, which the matcher
  // alone would reject for "*.*".
  if (pattern == "*.*" || pattern == "*") return true;
  return WildcardMatch(pattern, name);
}

std::time_t InstantOf(uint64_t fileTime) {
  if (fileTime < platform::kUnixEpochFileTime) return 0;
  return static_cast<std::time_t>(platform::UnixTimeFromFileTime(fileTime).seconds);
}

// The absolute form of `path`: relative paths are taken from the current
// folder. Nothing is looked up.
std::string Absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string current = platform::CurrentFolder();
  // An empty current folder makes the result empty, which FindFile reports as a malformed path.
  if (current.empty()) return std::string();
  if (current.back() != '/') current += '/';
  return current + std::string(path);
}

}  // namespace

std::string CMKFileFind::GetFileName() const {
  return current_ ? current_->fileName : std::string();
}

std::string CMKFileFind::GetFilePath() const {
  if (!current_) return std::string();
  std::string path = root_;
  // After a successful FindFile, root_ already ends in '/', so no second separator is added.
  if (path.empty() || path.back() != separator_) path += separator_;
  return path + current_->fileName;
}

std::string CMKFileFind::GetFileTitle() const {
  std::string name = GetFileName();
  size_t dot = name.rfind('.');
  // Example: "a.tar.gz" gives "a.tar", and ".profile" gives an empty title.
  if (dot != std::string::npos) name.erase(dot);
  // At most 256 characters, counted as UTF-8 sequences.
  size_t characters = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    // Continuation bytes are skipped, so only lead bytes are counted; the name is cut at the 257th
    // lead byte, which keeps whole sequences.
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    if (++characters > kMaxTitleCharacters) {
      name.erase(i);
      break;
    }
  }
  return name;
}

std::string CMKFileFind::GetFileURL() const { return "file://" + GetFilePath(); }

std::string CMKFileFind::GetRoot() const { return root_; }

bool CMKFileFind::GetLastWriteTime(std::time_t& time) const {
  if (!current_) return false;
  time = InstantOf(current_->lastWriteTime);
  return true;
}

bool CMKFileFind::GetLastWriteTime(uint64_t& fileTime) const {
  if (!current_) return false;
  fileTime = current_->lastWriteTime;
  return true;
}

bool CMKFileFind::GetLastAccessTime(std::time_t& time) const {
  if (!current_) return false;
  time = InstantOf(current_->lastAccessTime);
  return true;
}

bool CMKFileFind::GetLastAccessTime(uint64_t& fileTime) const {
  if (!current_) return false;
  fileTime = current_->lastAccessTime;
  return true;
}

bool CMKFileFind::GetCreationTime(std::time_t& time) const {
  if (!current_) return false;
  time = InstantOf(current_->creationTime);
  return true;
}

bool CMKFileFind::GetCreationTime(uint64_t& fileTime) const {
  if (!current_) return false;
  fileTime = current_->creationTime;
  return true;
}

bool CMKFileFind::MatchesMask(uint32_t mask) const {
  return current_ && (current_->attributes & mask) != 0;
}

bool CMKFileFind::IsDots() const {
  return current_ && current_->IsFolder() &&
         (current_->fileName == "." || current_->fileName == "..");
}

bool CMKFileFind::FindFile(const char* pattern) {
  CloseContext();
  current_.reset();
  root_.clear();

  std::string full = Absolute(pattern ? pattern : "*.*");
  if (full.empty()) {
    platform::SetLastError(win32::kInvalidName);
    return false;
  }
  size_t slash = full.rfind('/');
  std::string folder = full.substr(0, slash + 1);
  std::string namePattern = full.substr(slash + 1);

  // A failed open is carried into listed, so both kinds of failure take the single error path
  // below.
  Result<platform::UniqueFd> folderFd = platform::OpenFolderPath(folder);
  Result<std::vector<platform::FindData>> listed =
      folderFd ? platform::ReadFolderFindData(folderFd->get())
               : Result<std::vector<platform::FindData>>(folderFd.status());
  if (!listed) {
    platform::SetLastError(listed.status().code());
    return false;
  }
  for (platform::FindData& data : *listed) {
    if (MatchesPattern(namePattern, data.fileName)) pending_.push_back(std::move(data));
  }
  if (pending_.empty()) {
    platform::SetLastError(win32::kFileNotFound);
    return false;
  }
  // pending_ keeps its moved-from front slot; pendingIndex_ 1 makes FindNextFile start from the
  // second match.
  next_ = std::move(pending_.front());
  pendingIndex_ = 1;
  searching_ = true;
  root_ = folder;
  return true;
}

bool CMKFileFind::FindNextFile() {
  if (!searching_) return false;
  // current_ takes the match that was next even when no further match exists, so the last match
  // stays readable after the false return.
  current_ = std::move(next_);
  next_.reset();
  if (pendingIndex_ >= pending_.size()) {
    platform::SetLastError(win32::kNoMoreFiles);
    return false;
  }
  next_ = std::move(pending_[pendingIndex_++]);
  return true;
}

void CMKFileFind::CloseContext() {
  searching_ = false;
  next_.reset();
  pending_.clear();
  pendingIndex_ = 0;
}

}  // namespace zov
