#include "client/DesktopLaunch.h"

#include <KApplicationTrader>
#include <KIO/DesktopExecParser>
#include <KOpenWithDialog>
#include <QMimeDatabase>
#include <QUuid>
#include <fstream>

#include "client/LocalPaths.h"
#include "client/QtText.h"
#include "platform/FileInfo.h"
#include "platform/ProgramStart.h"

namespace zov::client {
namespace {

// Enough of a file's start for its type by content.
constexpr std::streamsize kTypeSniffBytes = 4096;
// No program is associated with the type.
constexpr uint32_t kNoAssociation = 1155;

}  // namespace

QString FileTypeOf(const std::string& path) {
  const QMimeDatabase types;
  if (platform::IsFolderPath(path)) return QStringLiteral("inode/directory");
  const size_t slash = path.rfind('/');
  const QString name = ToQString(slash == std::string::npos ? path : path.substr(slash + 1));
  std::ifstream file(path, std::ios::binary);
  QByteArray start(static_cast<int>(kTypeSniffBytes), '\0');
  file.read(start.data(), kTypeSniffBytes);
  start.resize(static_cast<int>(file.gcount()));
  // An unreadable file is typed by its name alone.
  return types.mimeTypeForFileNameAndData(name, start).name();
}

namespace {

// `argument` with each `stand` in it replaced by `bytes`, the rest of it
// in its own UTF-8.
std::string Replaced(const QString& argument, const QString& stand, const std::string& bytes) {
  std::string out;
  const QStringList pieces = argument.split(stand);
  for (int i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += bytes;
    out += FromQString(pieces[i]);
  }
  return out;
}

}  // namespace

KService::Ptr PreferredProgramFor(const std::string& path) {
  return KApplicationTrader::preferredService(FileTypeOf(path));
}

Result<std::vector<std::string>> ProgramCommandLine(const KService& program,
                                                    const std::string& path) {
  // The desktop builds the command line from a plain ASCII stand-in path,
  // which no text encoding changes; the real bytes then take its place,
  // whether the entry asked for the path or for its URL.
  const QString stand =
      QStringLiteral("/zov-launch-") + QUuid::createUuid().toString(QUuid::Id128) +
      QStringLiteral("/file");
  const QUrl standUrl = QUrl::fromLocalFile(stand);
  KIO::DesktopExecParser parser(program, {standUrl});
  const QStringList arguments = parser.resultingArguments();
  if (arguments.isEmpty()) {
    return Status::Error(win32::kFileNotFound, FromQString(parser.errorMessage()));
  }
  const QString standUrlText = standUrl.toString();
  const std::string urlBytes = LocalFileUrl(path).toEncoded().toStdString();
  std::vector<std::string> commandLine;
  for (const QString& argument : arguments) {
    // The URL form holds the path form: it goes first.
    std::string bytes;
    const QStringList aroundUrls = argument.split(standUrlText);
    for (int i = 0; i < aroundUrls.size(); ++i) {
      if (i > 0) bytes += urlBytes;
      bytes += Replaced(aroundUrls[i], stand, path);
    }
    commandLine.push_back(std::move(bytes));
  }
  return commandLine;
}

Status LaunchProgramOn(const KService& program, const std::string& path) {
  Result<std::vector<std::string>> commandLine = ProgramCommandLine(program, path);
  if (!commandLine.ok()) return commandLine.status();
  return platform::StartDetached(*commandLine);
}

Status OpenWithPreferredProgram(const std::string& path) {
  const KService::Ptr program = PreferredProgramFor(path);
  if (!program) {
    return Status::Error(kNoAssociation, "no program is set up to open files of this type");
  }
  return LaunchProgramOn(*program, path);
}

Status ChooseProgramAndOpen(const std::string& path, QWidget* parent) {
  KOpenWithDialog chooser(QList<QUrl>{LocalFileUrl(path)}, parent);
  if (chooser.exec() != QDialog::Accepted) return Status::Ok();
  // The dialog makes a program of a typed command too; none: nothing chosen.
  const KService::Ptr program = chooser.service();
  if (!program) return Status::Ok();
  return LaunchProgramOn(*program, path);
}

QString LaunchFailureText(const QString& what, const Status& failure) {
  return what + QStringLiteral("\n\n") + ToQString(failure.message());
}

}  // namespace zov::client
