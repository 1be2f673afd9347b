/*
 * Turns a selected path into the folder the client should open, and starts the installed client
 * there through a replaceable starter. FolderToOpen refuses relative or vanished paths before
 * FolderOfPath picks the folder. LaunchClient then requires the client to be an executable file
 * and passes the folder as its one argument.
 */
#include "shell/ClientLauncher.h"

#include <QFileInfo>

#include "client/QtText.h"
#include "platform/FileInfo.h"
#include "platform/Places.h"
#include "platform/ProgramStart.h"

namespace zov::shell {

const char kClientNotFoundMessage[] =
    "The Salvora client could not be found.\n\n"
    "Reinstall Salvora, or ask your system administrator to contact Zovrine support.";

bool StartDetachedProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> commandLine{program};
  commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
  // The program becomes the first word of the command line; any failure status is reduced to
  // false.
  return platform::StartDetached(commandLine).ok();
}

namespace {

bool IsFolder(const QString& path) { return platform::IsFolderPath(client::FromQString(path)); }

// The name itself, a symbolic link counting as there.
bool Exists(const QString& path) { return platform::FileInfoOfPath(client::FromQString(path)).ok(); }

}  // namespace

QString FolderOfPath(const QString& path) {
  if (!path.startsWith(QLatin1Char('/'))) return QString();
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
  if (IsFolder(trimmed)) return trimmed;
  // The folder part of the text itself: no symbolic link of the name is
  // followed, and ".." levels are never folded away.
  const int slash = trimmed.lastIndexOf(QLatin1Char('/'));
  // For a non-folder, "/a/b.txt" gives "/a", and "/a" gives "/", since its only slash is at index
  // 0.
  return slash <= 0 ? QStringLiteral("/") : trimmed.left(slash);
}

QString FolderToOpen(const QString& path) {
  // Exists does not follow links, so a dangling link passes and FolderOfPath returns its folder
  // part.
  if (!path.startsWith(QLatin1Char('/')) || !Exists(path)) return QString();
  return FolderOfPath(path);
}

QString PathNotFoundMessage(const QString& path) {
  return QStringLiteral("\"%1\" could not be found, so the Salvora client was not started.")
      .arg(path);
}

QString ClientProgramPath() {
  return client::ToQString(platform::InstalledProgramFolder()) + QStringLiteral("/SLVClient");
}

bool LaunchClient(const QString& folder, const ProgramStarter& start) {
  // An empty folder is what FolderToOpen returns for a refused path, so nothing is started for it.
  if (folder.isEmpty()) return false;
  const QString program = ClientProgramPath();
  const QFileInfo client(program);
  if (!client.isFile() || !client.isExecutable()) return false;
  return start(client::FromQString(program), {client::FromQString(folder)});
}

}  // namespace zov::shell
