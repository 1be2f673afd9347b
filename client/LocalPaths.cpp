#include "client/LocalPaths.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <vector>

#include "client/QtText.h"
#include "platform/FileInfo.h"
#include "platform/SafePath.h"

namespace zov::client {
namespace {

bool Exists(const std::string& path) { return platform::FileInfoOfPath(path).ok(); }

// The entries of `folder` whose names Qt decodes to `spelled`. A folder
// that cannot be read has none.
std::vector<std::string> EntriesSpelled(const std::string& folder, const QString& spelled) {
  std::vector<std::string> found;
  Result<platform::UniqueFd> opened = platform::OpenFolderPath(folder);
  if (!opened.ok()) return found;
  Result<std::vector<platform::FolderEntry>> entries = platform::ReadFolder(opened->get());
  if (!entries.ok()) return found;
  for (const platform::FolderEntry& entry : *entries) {
    const QByteArray name(entry.name.data(), static_cast<int>(entry.name.size()));
    if (QFile::decodeName(name) == spelled) found.push_back(entry.name);
  }
  return found;
}

}  // namespace

QUrl LocalFileUrl(std::string_view path) {
  const QByteArray bytes(path.data(), static_cast<int>(path.size()));
  return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

std::string PathOfFileUrl(const QUrl& url) {
  if (!url.isLocalFile()) return std::string();
  const QByteArray bytes =
      QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  return bytes.toStdString();
}

std::string FindLocalPath(const QString& path) {
  const std::string asSpelled = FromQString(path);
  if (asSpelled.empty() || asSpelled.front() != '/' || Exists(asSpelled)) return asSpelled;
  std::string found;
  for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    const std::string spelled = found + "/" + FromQString(component);
    if (Exists(spelled)) {
      found = spelled;
      continue;
    }
    const std::vector<std::string> entries =
        EntriesSpelled(found.empty() ? std::string("/") : found, component);
    // Nothing of that spelling: the path names nothing, as it was given.
    if (entries.empty()) return asSpelled;
    // Two names that Qt spells alike: which one was meant is not known.
    if (entries.size() > 1) return std::string();
    found += "/" + entries.front();
  }
  if (asSpelled.back() == '/') found += "/";
  return found;
}

}  // namespace zov::client
