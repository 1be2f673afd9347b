#include "client/IniFile.h"

#include "client/QtText.h"
#include "platform/SafePath.h"
#include "platform/SmallFiles.h"

namespace zov::client {
namespace {

constexpr platform::FileMode kNewFileMode = 0600;

// The file's text: UTF-16LE after FF FE, else UTF-8 (its mark dropped).
// Invalid UTF-8 bytes come through as lone surrogates and are written back
// as they came.
bool DecodeText(const QByteArray& bytes, QString& text) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
      static_cast<uint8_t>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) return false;
    text.resize((bytes.size() - 2) / 2);
    for (int i = 0; i < text.size(); ++i) {
      const auto low = static_cast<uint8_t>(bytes[2 + 2 * i]);
      const auto high = static_cast<uint8_t>(bytes[3 + 2 * i]);
      text[i] = QChar(static_cast<char16_t>(low | (high << 8)));
    }
    return true;
  }
  int start = 0;
  if (bytes.startsWith("\xEF\xBB\xBF")) start = 3;
  text = ToQString(std::string_view(bytes.constData() + start, bytes.size() - start));
  return true;
}

void AppendUtf16Le(QByteArray& out, const QString& text) {
  for (QChar c : text) {
    const char16_t unit = c.unicode();
    out.append(static_cast<char>(unit & 0xFF));
    out.append(static_cast<char>(unit >> 8));
  }
}

bool IsSectionHeader(const QString& line, QString& name) {
  const QString trimmed = line.trimmed();
  if (!trimmed.startsWith(QLatin1Char('['))) return false;
  const int close = trimmed.indexOf(QLatin1Char(']'));
  if (close < 0) return false;
  name = trimmed.mid(1, close - 1);
  return true;
}

}  // namespace

Status CIniFile::Load(const QString& path) {
  SetFileName(path);
  sections_.clear();
  Result<platform::Location> at = platform::ResolvePath(FromQString(path));
  if (!at.ok()) {
    // A missing folder is a file that was never written.
    if (at.status().code() == win32::kPathNotFound) return Status::Ok();
    return at.status();
  }
  Result<std::string> bytes = platform::ReadSmallFile(*at, kMaxFileBytes);
  if (!bytes.ok()) {
    if (bytes.status().code() == win32::kFileNotFound) return Status::Ok();
    return bytes.status();
  }
  if (!Parse(QByteArray::fromStdString(*bytes))) {
    return Status::Error(win32::kInvalidData, "the file is UTF-16 of an odd length");
  }
  return Status::Ok();
}

bool CIniFile::Parse(const QByteArray& bytes) {
  sections_.clear();
  QString text;
  if (!DecodeText(bytes, text)) return false;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QStringList lines = text.split(QLatin1Char('\n'));

  // Lines of the section being read, gathered first so that a continuation
  // never reaches into the next section.
  std::vector<QStringList> sectionLines;
  for (const QString& line : lines) {
    QString name;
    if (IsSectionHeader(line, name)) {
      sections_.push_back(Section{name, {}, {}});
      sectionLines.emplace_back();
    } else if (!sections_.empty() && !line.trimmed().isEmpty()) {
      sectionLines.back().append(line);
    }
  }
  for (size_t s = 0; s < sections_.size(); ++s) {
    const QStringList& own = sectionLines[s];
    for (int i = 0; i < own.size(); ++i) {
      QString line = own[i];
      while (line.endsWith(QLatin1Char('\\'))) {
        line.chop(1);
        if (i + 1 >= own.size()) break;
        line += own[++i];
      }
      const int equals = line.indexOf(QLatin1Char('='));
      sections_[s].keys.append(equals < 0 ? line : line.left(equals));
      sections_[s].values.append(equals < 0 ? QString() : line.mid(equals + 1));
    }
  }
  return true;
}

QByteArray CIniFile::Serialize() const {
  QByteArray out("\xFF\xFE", 2);
  for (const Section& section : sections_) {
    AppendUtf16Le(out, QLatin1Char('[') + section.name + QStringLiteral("]\r\n"));
    for (int k = 0; k < section.keys.size(); ++k) {
      AppendUtf16Le(out, section.keys[k] + QLatin1Char('=') + section.values[k] +
                             QStringLiteral("\r\n"));
    }
  }
  return out;
}

Status CIniFile::Save() const {
  Result<platform::Location> at = platform::ResolvePath(FromQString(path_));
  if (!at.ok()) return at.status();
  const QByteArray bytes = Serialize();
  return platform::ReplaceSmallFile(*at, std::string_view(bytes.constData(), bytes.size()),
                                    kNewFileMode);
}

int CIniFile::FindSection(const QString& name) const {
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  }
  return -1;
}

int CIniFile::FindKey(int sectionIndex, const QString& key) const {
  if (sectionIndex < 0 || sectionIndex >= sectionCount()) return -1;
  const QStringList& keys = sections_[sectionIndex].keys;
  for (int i = 0; i < keys.size(); ++i) {
    if (keys[i].compare(key, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QString CIniFile::GetSectionName(int index) const {
  if (index < 0 || index >= sectionCount()) return QString();
  return sections_[index].name;
}

QString CIniFile::GetValue(const QString& sectionName, const QString& key) const {
  const int section = FindSection(sectionName);
  const int at = FindKey(section, key);
  return at < 0 ? QString() : sections_[section].values[at];
}

int CIniFile::AddSection(const QString& name) {
  const int before = sectionCount();
  if (FindSection(name) < 0) sections_.push_back(Section{name, {}, {}});
  return before;
}

void CIniFile::SetValue(const QString& sectionName, const QString& key, const QString& value) {
  AddSection(sectionName);
  const int section = FindSection(sectionName);
  const int at = FindKey(section, key);
  if (at >= 0) {
    sections_[section].values[at] = value;
  } else {
    sections_[section].keys.append(key);
    sections_[section].values.append(value);
  }
}

int CIniFile::DeleteSection(const QString& name) {
  const int index = FindSection(name);
  if (index >= 0) sections_.erase(sections_.begin() + index);
  return index;
}

}  // namespace zov::client
