// A desktop opener that records what the client asked it to open and
// reports every request as taken, so no test starts a desktop program.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "client/KeptFileOperations.h"
#include "client/QtText.h"

namespace zov::client::testing {

class RecordingOpener : public DesktopOpener {
 public:
  // Paths are recorded as the client's texts of their bytes (QtText.h).
  bool OpenFile(const std::string& path) override {
    files << ToQString(path);
    return true;
  }
  bool OpenFolder(const std::string& path) override {
    folders << ToQString(path);
    return true;
  }
  bool HasApplicationFor(const QString&) override { return hasApplications; }
  // Records the file the user would have chosen a program for.
  bool OpenWith(const std::string& path, QWidget*) override {
    chosen << ToQString(path);
    return true;
  }
  // Records the page a browser would have shown.
  bool ShowPage(const QUrl& page, const QString&,
                std::function<void(const QString&)>) override {
    if (!hasApplications) return false;
    pages << page;
    return true;
  }
  QStringList files, folders, chosen;
  QList<QUrl> pages;
  bool hasApplications = true;  // false: a desktop without programs for any type
};

}  // namespace zov::client::testing
