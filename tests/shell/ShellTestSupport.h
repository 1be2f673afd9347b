// Helpers of the plugin tests: a stand-in client program that records the
// arguments it was started with, and finding our objects among KIO's.
#pragma once

#include <QAction>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/ArgumentRecorder.h"

namespace zov::shell::testing {

// A program folder (ZOV_PROGRAM_DIR, for the life of the object) whose
// SLVClient records the arguments it was started with (ArgumentRecorder).
class StandInClient {
 public:
  StandInClient() {
    folder_ = dir_.path().toStdString();
    record_ = folder_ + "/argv";
    zov::testing::WriteArgumentRecorder(folder_ + "/SLVClient", record_);
    setenv("ZOV_PROGRAM_DIR", folder_.c_str(), 1);
  }
  ~StandInClient() { unsetenv("ZOV_PROGRAM_DIR"); }

  // Removes the program, as on a machine where the client is not installed.
  void Remove() { std::filesystem::remove(folder_ + "/SLVClient"); }

  bool started() const { return std::filesystem::exists(record_); }
  // The arguments it was started with.
  QStringList arguments() const {
    QStringList list;
    for (const std::string& argument : argumentBytes()) list << QString::fromStdString(argument);
    return list;
  }
  // The same, as the bytes the program got.
  std::vector<std::string> argumentBytes() const {
    return zov::testing::ReadRecordedArguments(record_);
  }
  const std::string& folder() const { return folder_; }

 private:
  QTemporaryDir dir_;
  std::string folder_;
  std::string record_;
};

// The action named `objectName` in `menu` or its submenus, or null.
inline QAction* FindAction(QMenu* menu, const QString& objectName) {
  for (QAction* action : menu->actions()) {
    if (action->objectName() == objectName) return action;
    if (action->menu() != nullptr) {
      if (QAction* found = FindAction(action->menu(), objectName)) return found;
    }
  }
  return nullptr;
}

}  // namespace zov::shell::testing
