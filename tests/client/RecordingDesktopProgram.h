// A desktop program that records the command line it was started with: a
// script named by a desktop entry in the test's XDG_DATA_HOME, set by the
// test's mimeapps.list (XDG_CONFIG_HOME) as the desktop's program for text
// files, files of any type and folders. The desktop's own association
// database is rebuilt to see it, so the client and the plugins choose and
// start it exactly as they would a user's viewer or file manager. The
// arguments reach the record byte for byte (ArgumentRecorder).
#pragma once

#include <KService>
#include <KSycoca>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/ArgumentRecorder.h"

namespace zov::client::testing {

class RecordingDesktopProgram {
 public:
  static constexpr char kDesktopName[] = "zov-test-recorder";

  RecordingDesktopProgram() {
    namespace fs = std::filesystem;
    const std::string folder = dir_.path().toStdString();
    record_ = folder + "/argv";
    const std::string program = folder + "/record";
    zov::testing::WriteArgumentRecorder(program, record_);
    program_ = program;

    const std::string applications = Home("XDG_DATA_HOME") + "/applications";
    fs::create_directories(applications);
    std::ofstream(applications + "/" + kDesktopName + ".desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << program
        << " %f\nMimeType=text/plain;application/octet-stream;inode/directory;\n";
    const std::string config = Home("XDG_CONFIG_HOME");
    fs::create_directories(config);
    std::ofstream(config + "/mimeapps.list")
        << "[Default Applications]\n"
        << "text/plain=" << kDesktopName << ".desktop\n"
        << "application/octet-stream=" << kDesktopName << ".desktop\n"
        << "inode/directory=" << kDesktopName << ".desktop\n";
    KSycoca::self()->ensureCacheValid();
  }

  // The desktop's service of the program, as its chooser would give it.
  static KService::Ptr Service() { return KService::serviceByDesktopName(kDesktopName); }

  // Takes the execute permission from the program: starting it fails.
  void MakeUnstartable() {
    std::filesystem::permissions(program_, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
  }

  // Forgets the last start; the next one is recorded anew.
  void Clear() { std::filesystem::remove(record_); }
  bool started() const { return std::filesystem::exists(record_); }
  // The arguments of the last start, as bytes.
  std::vector<std::string> arguments() const {
    return zov::testing::ReadRecordedArguments(record_);
  }

 private:
  static std::string Home(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? value : "";
  }

  QTemporaryDir dir_;
  std::string program_;
  std::string record_;
};

}  // namespace zov::client::testing
