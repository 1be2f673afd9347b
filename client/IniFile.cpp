#include "client/IniFile.h"

#include "client/QtText.h"
#include "platform/SafePath.h"
#include "platform/SmallFiles.h"

namespace zov::client {
namespace {

constexpr platform::FileMode kNewFileMode = 0600;

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kNotText };

uint8_t Byte(const QByteArray& bytes, int at) { return static_cast<uint8_t>(bytes[at]); }

// The file's encoding and where its text begins: by its byte-order mark;
// without one, UTF-16 when the first character is ASCII beside a zero byte
// (every line of an INI file begins with ASCII), else UTF-8. Other bytes
// with a zero among them are not text.
Encoding DetectEncoding(const QByteArray& bytes, int& start) {
  start = 0;
  if (bytes.size() >= 2 && Byte(bytes, 0) == 0xFF && Byte(bytes, 1) == 0xFE) {
    start = 2;
    return Encoding::kUtf16Le;
  }
  if (bytes.size() >= 2 && Byte(bytes, 0) == 0xFE && Byte(bytes, 1) == 0xFF) {
    start = 2;
    return Encoding::kUtf16Be;
  }
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    start = 3;
    return Encoding::kUtf8;
  }
  if (!bytes.contains('\0')) return Encoding::kUtf8;
  if (bytes.size() >= 2 && Byte(bytes, 0) != 0 && Byte(bytes, 0) < 0x80 && Byte(bytes, 1) == 0) {
    return Encoding::kUtf16Le;
  }
  if (bytes.size() >= 2 && Byte(bytes, 0) == 0 && Byte(bytes, 1) != 0 && Byte(bytes, 1) < 0x80) {
    return Encoding::kUtf16Be;
  }
  return Encoding::kNotText;
}

// The file's text; false for bytes that are not text. Invalid UTF-8 bytes
// come through as lone surrogates and are written back as they came. A
// decoded U+0000 means the encoding was guessed wrong (the escaped form
// never writes one), so such a file is not read either.
bool DecodeText(const QByteArray& bytes, QString& text) {
  int start = 0;
  const Encoding encoding = DetectEncoding(bytes, start);
  if (encoding == Encoding::kNotText) return false;
  if (encoding == Encoding::kUtf8) {
    text = ToQString(std::string_view(bytes.constData() + start, bytes.size() - start));
  } else {
    if ((bytes.size() - start) % 2 != 0) return false;
    const bool bigEndian = encoding == Encoding::kUtf16Be;
    text.resize((bytes.size() - start) / 2);
    for (int i = 0; i < text.size(); ++i) {
      const uint8_t first = Byte(bytes, start + 2 * i);
      const uint8_t second = Byte(bytes, start + 2 * i + 1);
      text[i] = QChar(static_cast<char16_t>(bigEndian ? (first << 8) | second : first | (second << 8)));
    }
  }
  return !text.contains(QChar(0));
}

void AppendUtf16Le(QByteArray& out, const QString& text) {
  for (QChar c : text) {
    const char16_t unit = c.unicode();
    out.append(static_cast<char>(unit & 0xFF));
    out.append(static_cast<char>(unit >> 8));
  }
}

// A name or value in the escaped form: nothing in it can end its line.
QString Escape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    switch (c.unicode()) {
      case u'\\': out += QStringLiteral("\\\\"); break;
      case u'\n': out += QStringLiteral("\\n"); break;
      case u'\r': out += QStringLiteral("\\r"); break;
      case u'\0': out += QStringLiteral("\\0"); break;
      default: out += c;
    }
  }
  return out;
}

// A key in the escaped form: also "[" and "=" are escaped, so that its line
// never reads as a section header (whatever space comes first) and splits
// at the "=" written after it.
QString EscapeKey(const QString& key) {
  QString out = Escape(key);
  out.replace(QLatin1Char('['), QStringLiteral("\\["));
  out.replace(QLatin1Char('='), QStringLiteral("\\="));
  return out;
}

// The text of an escaped name or value. A backslash before any other
// character, or at the end, is kept as it stands.
QString Unescape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[i + 1].unicode()) {
      case u'\\': out += QLatin1Char('\\'); break;
      case u'n': out += QLatin1Char('\n'); break;
      case u'r': out += QLatin1Char('\r'); break;
      case u'0': out += QChar(0); break;
      case u'[': out += QLatin1Char('['); break;
      case u'=': out += QLatin1Char('='); break;
      default: out += text[i]; continue;
    }
    ++i;
  }
  return out;
}

// Where the key of a line ends: at its first "=", in the escaped form the
// first one that no backslash escapes; -1 when there is none.
int KeyEnd(const QString& line, bool escaped) {
  if (!escaped) return line.indexOf(QLatin1Char('='));
  for (int i = 0; i < line.size(); ++i) {
    if (line[i] == QLatin1Char('\\')) {
      ++i;
    } else if (line[i] == QLatin1Char('=')) {
      return i;
    }
  }
  return -1;
}

// The name of a header line "[name]": up to its first "]" in the unescaped
// form, up to its last in the escaped form (where a name may hold "]").
bool IsSectionHeader(const QString& line, bool escaped, QString& name) {
  const QString trimmed = line.trimmed();
  if (!trimmed.startsWith(QLatin1Char('['))) return false;
  const int close =
      escaped ? trimmed.lastIndexOf(QLatin1Char(']')) : trimmed.indexOf(QLatin1Char(']'));
  if (close < 0) return false;
  name = trimmed.mid(1, close - 1);
  if (escaped) name = Unescape(name);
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
    return Status::Error(win32::kInvalidData, "the file is not UTF-8 or UTF-16 text");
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

  // The mark is looked for before the first section only: a value line
  // can never equal it.
  bool escaped = false;
  for (const QString& line : lines) {
    QString name;
    if (IsSectionHeader(line, false, name)) break;
    if (line.trimmed() == QLatin1String(kEscapedMark)) {
      escaped = true;
      break;
    }
  }

  // Lines of the section being read, gathered first so that a continuation
  // never reaches into the next section.
  std::vector<QStringList> sectionLines;
  for (const QString& line : lines) {
    QString name;
    if (IsSectionHeader(line, escaped, name)) {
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
      // The escaped form never continues a line: its values hold their
      // line breaks and trailing backslashes as escapes.
      while (!escaped && line.endsWith(QLatin1Char('\\'))) {
        line.chop(1);
        if (i + 1 >= own.size()) break;
        line += own[++i];
      }
      const int equals = KeyEnd(line, escaped);
      QString key = equals < 0 ? line : line.left(equals);
      QString value = equals < 0 ? QString() : line.mid(equals + 1);
      if (escaped) {
        key = Unescape(key);
        value = Unescape(value);
      }
      sections_[s].keys.append(key);
      sections_[s].values.append(value);
    }
  }
  return true;
}

QByteArray CIniFile::Serialize() const {
  QByteArray out("\xFF\xFE", 2);
  AppendUtf16Le(out, QLatin1String(kEscapedMark) + QStringLiteral("\r\n"));
  for (const Section& section : sections_) {
    AppendUtf16Le(out, QLatin1Char('[') + Escape(section.name) + QStringLiteral("]\r\n"));
    for (int k = 0; k < section.keys.size(); ++k) {
      AppendUtf16Le(out, EscapeKey(section.keys[k]) + QLatin1Char('=') + Escape(section.values[k]) +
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

int CIniFile::FindSection(const QString& name, int occurrence) const {
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i].name.compare(name, Qt::CaseInsensitive) == 0 && occurrence-- == 0) {
      return static_cast<int>(i);
    }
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
  return GetValueAt(FindSection(sectionName), key);
}

QString CIniFile::GetValueAt(int sectionIndex, const QString& key) const {
  const int at = FindKey(sectionIndex, key);
  return at < 0 ? QString() : sections_[sectionIndex].values[at];
}

int CIniFile::AddSection(const QString& name) {
  const int before = sectionCount();
  if (FindSection(name) < 0) sections_.push_back(Section{name, {}, {}});
  return before;
}

int CIniFile::AppendSection(const QString& name) {
  sections_.push_back(Section{name, {}, {}});
  return sectionCount() - 1;
}

void CIniFile::SetValue(const QString& sectionName, const QString& key, const QString& value) {
  AddSection(sectionName);
  SetValueAt(FindSection(sectionName), key, value);
}

void CIniFile::SetValueAt(int section, const QString& key, const QString& value) {
  if (section < 0 || section >= sectionCount()) return;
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
  DeleteSectionAt(index);
  return index;
}

bool CIniFile::DeleteSectionAt(int index) {
  if (index < 0 || index >= sectionCount()) return false;
  sections_.erase(sections_.begin() + index);
  return true;
}

}  // namespace zov::client
