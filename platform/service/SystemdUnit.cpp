/*
 * Checks the values of a unit definition, renders them into systemd unit-file text, and places or
 * removes that file in the unit folder. RenderUnit runs every check before it builds any text, so
 * a refused value gives an error and no partial unit. WriteUnitFile renders first, then creates
 * the folder chain, writes a temporary file named with the process id, syncs it, and renames it
 * into place only when no file has the unit's name. SplitCommandLine turns a typed command line
 * into the argument list that QuoteExecArgument later quotes for the ExecStart= line.
 */
#include "platform/service/SystemdUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/Errors.h"
#include "platform/WriteAll.h"
#include "platform/Places.h"

namespace zov::platform {
namespace {

// Any byte below 0x20 counts, including tab and line breaks, and so does DEL; bytes from 0x80 up
// pass, so UTF-8 text is accepted.
bool HasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// `what` only names the value in the message; an empty value passes both checks.
Status CheckValue(std::string_view what, std::string_view value) {
  if (HasControlCharacter(value)) {
    return Status::Error(win32::kInvalidParameter, std::string(what) + " holds a control character");
  }
  if (!value.empty() && value.back() == '\\') {
    return Status::Error(win32::kInvalidParameter, std::string(what) + " ends in a backslash");
  }
  return Status::Ok();
}

// '%' starts a specifier in most unit values.
std::string EscapeSpecifiers(std::string_view value) {
  // Each '%' is doubled, so "100% sure" becomes "100%% sure"; in this file only Description= goes
  // through here.
  std::string escaped;
  for (char c : value) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

Status MakeFolders(const std::string& folder) {
  // The search starts at 1 so that the leading '/' gives no empty prefix. For
  // "/etc/systemd/system" it makes "/etc", "/etc/systemd" and then the whole path, because substr
  // with npos takes everything; levels that exist (EEXIST) are passed over.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string prefix = folder.substr(0, slash);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return StatusFromErrno(errno, "creating " + prefix, MissingMeans::kPath);
    }
    if (slash == std::string::npos) return Status::Ok();
  }
}

}  // namespace

Status CheckUnitName(std::string_view name) {
  // Each byte is taken as unsigned char, which keeps std::isalnum defined for bytes above 0x7f.
  // "a/b" fails on '/', and ".x" fails on its first character.
  bool valid = !name.empty() && name.size() <= 200 && name.front() != '.';
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == ':' || c == '-')) valid = false;
  }
  if (valid) return Status::Ok();
  return Status::Error(win32::kInvalidParameter,
                       std::string("\"").append(name).append("\" cannot name a service (letters, digits, _ . : - only)"));
}

std::string QuoteExecArgument(std::string_view argument) {
  // An empty argument is never plain, so it becomes "" and stays an argument of its own.
  bool plain = !argument.empty();
  for (char c : argument) {
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\' || c == ';') plain = false;
  }
  std::string quoted = plain ? "" : "\"";
  for (char c : argument) {
    // '%' and '$' are doubled in both forms; only quoted text escapes '"' and '\'. For example,
    // 50% gives 50%%, and a b"c gives "a b\"c".
    if (c == '%') quoted += "%%";
    else if (c == '$') quoted += "$$";
    else if (!plain && (c == '"' || c == '\\')) quoted += std::string("\\") + c;
    else quoted += c;
  }
  if (!plain) quoted += '"';
  return quoted;
}

Result<std::vector<std::string>> SplitCommandLine(std::string_view text) {
  if (HasControlCharacter(text)) {
    return Status::Error(win32::kInvalidParameter, "the command line holds a control character");
  }
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, inQuotes = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A backslash as the last character fails the bound test and is kept literally by the final
    // branch; inside quotes a backslash still escapes.
    if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      inWord = true;
    } else if (c == '"') {
      // The quote marks themselves are dropped, but inWord is set, so "" yields an empty word.
      inQuotes = !inQuotes;
      inWord = true;
    } else if (c == ' ' && !inQuotes) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inQuotes) return Status::Error(win32::kInvalidParameter, "the command line has an open quote");
  if (inWord) words.push_back(word);
  if (words.empty()) return Status::Error(win32::kInvalidParameter, "the command line is empty");
  return words;
}

Result<std::string> RenderUnit(const UnitDefinition& unit) {
  Status named = CheckUnitName(unit.name);
  if (!named.ok()) return named;
  if (unit.type != "simple" && unit.type != "notify") {
    return Status::Error(win32::kInvalidParameter, "unknown service type \"" + unit.type + "\"");
  }
  // Only the first argument must be absolute; the rest are checked for control characters alone,
  // since quoting handles a trailing backslash.
  if (unit.execStart.empty() || unit.execStart.front().empty() || unit.execStart.front().front() != '/') {
    return Status::Error(win32::kInvalidParameter, "the service program must be an absolute path");
  }
  // The pairs hold references to the unit's own strings, so no value is copied for the check.
  for (const auto& [what, value] : {std::pair<const char*, const std::string&>{"the description", unit.description},
                                    {"the long description", unit.longDescription},
                                    {"the restart rule", unit.restart},
                                    {"the wanted-by target", unit.wantedBy}}) {
    Status checked = CheckValue(what, value);
    if (!checked.ok()) return checked;
  }
  for (const std::string& argument : unit.execStart) {
    if (HasControlCharacter(argument)) {
      return Status::Error(win32::kInvalidParameter, "the command line holds a control character");
    }
  }
  for (const std::string& name : unit.after) {
    Status checked = CheckUnitName(name);
    if (!checked.ok()) return checked;
  }
  for (const auto* lines : {&unit.unitLines, &unit.serviceLines}) {
    for (const std::string& line : *lines) {
      Status checked = CheckValue("a unit line", line);
      if (!checked.ok()) return checked;
    }
  }
  for (const std::string& entry : unit.environment) {
    size_t equals = entry.find('=');
    // "=x" and "NAME" are refused, while "NAME=" passes with an empty value.
    if (equals == 0 || equals == std::string::npos || HasControlCharacter(entry)) {
      return Status::Error(win32::kInvalidParameter, "bad environment entry");
    }
  }

  std::string text;
  if (!unit.longDescription.empty()) text += "# " + unit.longDescription + "\n";
  text += "[Unit]\n";
  if (!unit.description.empty()) text += "Description=" + EscapeSpecifiers(unit.description) + "\n";
  if (!unit.after.empty()) {
    text += "After=";
    // After= names were checked as unit names, so they join with single blanks and need no
    // quoting.
    for (size_t i = 0; i < unit.after.size(); ++i) text += (i ? " " : "") + unit.after[i];
    text += "\n";
  }
  for (const std::string& line : unit.unitLines) text += line + "\n";
  text += "\n[Service]\nType=" + unit.type + "\nExecStart=";
  for (size_t i = 0; i < unit.execStart.size(); ++i) {
    if (i != 0) text += " ";
    text += QuoteExecArgument(unit.execStart[i]);
  }
  text += "\n";
  // The whole entry is one quoted argument: PATH=/a b becomes Environment="PATH=/a b".
  for (const std::string& entry : unit.environment) text += "Environment=" + QuoteExecArgument(entry) + "\n";
  text += "Restart=" + unit.restart + "\n";
  // Restart= is always written; TimeoutStopSec= appears only when it is above zero.
  if (unit.timeoutStopSec > 0) text += "TimeoutStopSec=" + std::to_string(unit.timeoutStopSec) + "\n";
  for (const std::string& line : unit.serviceLines) text += line + "\n";
  if (!unit.wantedBy.empty()) text += "\n[Install]\nWantedBy=" + unit.wantedBy + "\n";
  return text;
}

std::string UnitFilePath(std::string_view name) {
  return SystemdUnitFolder() + "/" + std::string(name) + ".service";
}

bool UnitFileExists(std::string_view name) {
  struct stat info;
  // lstat makes a symbolic link count as an existing unit, even when its target is gone.
  return lstat(UnitFilePath(name).c_str(), &info) == 0;
}

Status WriteUnitFile(const UnitDefinition& unit) {
  Result<std::string> text = RenderUnit(unit);
  if (!text.ok()) return text.status();
  Status folder = MakeFolders(SystemdUnitFolder());
  if (!folder.ok()) return folder;
  const std::string path = UnitFilePath(unit.name);
  const std::string temporary = path + ".new-" + std::to_string(getpid());
  // O_EXCL with O_NOFOLLOW makes open fail on any existing file or link of the temporary name
  // instead of writing through it.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return StatusFromErrno(errno, "creating " + temporary);
  fchmod(fd, 0644);  // whatever the umask
  int savedError = WriteAll(fd, text->data(), text->size());
  bool complete = savedError == 0 && fsync(fd) == 0;
  // savedError holds WriteAll's error, or fsync's errno when the write succeeded and the sync
  // failed; EIO is reported when neither gave a number.
  if (!complete && savedError == 0) savedError = errno;
  close(fd);
  if (!complete) {
    unlink(temporary.c_str());
    return StatusFromErrno(savedError ? savedError : EIO, "writing " + temporary);
  }
  // RENAME_NOREPLACE makes the existence check and the placing one step. When a unit already
  // exists, the temporary is removed and kServiceExists is returned.
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    if (error == EEXIST) return Status::Error(kServiceExists, path + " exists already");
    return StatusFromErrno(error, "placing " + path);
  }
  return Status::Ok();
}

Status RemoveUnitFile(std::string_view name) {
  const std::string path = UnitFilePath(name);
  // unlink removes a symbolic link itself, never its target.
  if (unlink(path.c_str()) == 0) return Status::Ok();
  if (errno == ENOENT) return Status::Error(kServiceDoesNotExist, path + " does not exist");
  return StatusFromErrno(errno, "removing " + path);
}

}  // namespace zov::platform
