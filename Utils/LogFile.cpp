#include "Utils/LogFile.h"

#include <string>

namespace zov {
namespace {

// Log files are readable by the administrators' group only: they name every
// kept path of every user.
constexpr uint32_t kLogFileMode = 0640;

// Enough for any number of starts within one second.
constexpr int kMaxNameAttempts = 1000;

std::string NumberedName(const std::string& path, int number) {
  std::string suffix = "_" + std::to_string(number);
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return path + suffix;
  }
  return path.substr(0, dot) + suffix + path.substr(dot);
}

}  // namespace

Result<std::unique_ptr<CLogFile>> CLogFile::CreateNew(const std::string& path) {
  std::string candidate = path;
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    if (attempt > 1) candidate = NumberedName(path, attempt);
    Result<platform::PrivateFile> file = platform::PrivateFile::CreateNew(candidate, kLogFileMode);
    if (file.ok()) {
      return std::make_unique<CLogFile>(OpenedFile{candidate, std::move(file).value()});
    }
    // Only an existing name is worth another try; anything else (no folder,
    // no rights, a link in the way) fails every name alike.
    if (file.status().code() != win32::kFileExists) return file.status();
  }
  return Status::Error(win32::kFileExists, "no free log file name for " + path);
}

CLogFile::~CLogFile() {
  file_.Close();
  // An empty log that cannot be removed is only an empty file left behind.
  if (!written_) (void)platform::RemoveFile(path_);
}

Status CLogFile::WriteLine(std::string_view line) {
  written_ = true;
  return file_.Write(line);
}

}  // namespace zov
