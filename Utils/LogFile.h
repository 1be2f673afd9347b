// CLogFile: one log file of one logger start. It is always a new file (an
// earlier log is never emptied or overwritten), written one whole line at a
// time straight to the file, and removed again when it is closed with nothing
// written into it.
//
// Used only by the logger (Utils/Logger.cpp), under its file lock.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Status.h"
#include "platform/PrivateFiles.h"

namespace zov {

class CLogFile {
 public:
  // Creates a new file at `path`; when that name exists, at the first free
  // name of `path` with "_2", "_3", ... before its last '.' (or at its end).
  // The file is 0640.
  static Result<std::unique_ptr<CLogFile>> CreateNew(const std::string& path);

  // Closes the file and removes it when nothing was written.
  ~CLogFile();

  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Writes `line` (already ending in CR LF) and marks the file as written,
  // also when the write fails: the line is then lost.
  Status WriteLine(std::string_view line);

  const std::string& path() const { return path_; }

 private:
  struct OpenedFile {  // only CreateNew can make one
    std::string path;
    platform::PrivateFile file;
  };

 public:
  explicit CLogFile(OpenedFile opened)
      : path_(std::move(opened.path)), file_(std::move(opened.file)) {}

 private:

  std::string path_;
  platform::PrivateFile file_;
  bool written_ = false;
};

}  // namespace zov
