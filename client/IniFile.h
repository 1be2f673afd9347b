// CIniFile: a small INI file held whole in memory as ordered sections, each a
// list of keys with their values. The client keeps its saved searches in one
// ("SLVSavedSearches.ini", one section per search, the criteria text under
// the key "SearchQuery").
//
// The file is written as UTF-16LE with the byte-order mark FF FE: a first
// line that marks the escaped form (kEscapedMark), then a header line
// "[name]" per section and one "key=value" line per key, every line ending
// in CR LF. In that form names and values carry a backslash as "\\", a line
// feed as "\n", a carriage return as "\r" and U+0000 as "\0", and keys
// also "[" as "\[" and "=" as "\=", so any text reads back as it was saved
// (a pasted line break, a key that begins with "[" included).
//
// Reading also takes what older versions and people wrote: UTF-16BE,
// UTF-16 without a byte-order mark, UTF-8 with or without its mark, and LF
// or CR line ends. Files without the mark hold no escapes: a backslash is
// itself, except that a line ending in one is joined with the next line of
// its section (the backslash dropped). In both forms a line is split at its
// first "=" (in the escaped form its first unescaped one; a line without
// one is a key with an empty value), lines before
// the first section header are not part of any section, and "[]" is a
// section with an empty name like any other, so a damaged header never
// hides the sections after it. Keys read from a file hold no unescaped
// "="; in a file without the mark a key may still begin with "[" (a line
// such as "[a" without "]", or one joined from "[a\" and "=]").
//
// Section and key names compare without regard to case; the look-ups by
// name find the first match. Two sections may share a name: the look-ups by
// index reach each of them.
//
// Save replaces the file in one step (a new file beside it reaches the disk
// and is renamed over it), so a crash or a full disk leaves the old file; a
// symbolic link at the file's place is never followed or replaced.
//
// A CIniFile belongs to one thread.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "platform/Status.h"

namespace zov::client {

class CIniFile {
 public:
  struct Section {
    QString name;
    QStringList keys;
    QStringList values;  // values[i] belongs to keys[i]
  };

  // The first line of a file in the escaped form.
  static constexpr char kEscapedMark[] = "; names and values escaped";

  // The largest file Load reads (a list of searches is a few kilobytes).
  static constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

  // Sets the path and reads the whole file. A missing or empty file is
  // success with no sections. An unreadable file (refused, a link or not a
  // regular file, larger than kMaxFileBytes, text that is not UTF-8 or
  // UTF-16, UTF-16 of an odd length) fails with its code and leaves no
  // sections, so that nothing is saved over it.
  Status Load(const QString& path);

  void SetFileName(const QString& path) { path_ = path; }
  const QString& fileName() const { return path_; }

  // Rewrites the whole file from memory (see above). The code of the
  // failure when the file could not be replaced; the old file is then kept.
  Status Save() const;

  // The bytes Save writes.
  QByteArray Serialize() const;

  // The index of the `occurrence`-th section (0 the first) of that name;
  // -1 when there are fewer.
  int FindSection(const QString& name, int occurrence = 0) const;
  // First key of that name in the section; -1 when the section index is -1.
  int FindKey(int sectionIndex, const QString& key) const;
  int sectionCount() const { return static_cast<int>(sections_.size()); }
  // "" when the index is outside the sections.
  QString GetSectionName(int index) const;
  // "" when the section or the key is missing.
  QString GetValue(const QString& sectionName, const QString& key) const;
  // The same for the section at that index.
  QString GetValueAt(int sectionIndex, const QString& key) const;

  // Appends a section of that name unless one exists; returns the number of
  // sections before the call.
  int AddSection(const QString& name);
  // Appends a section of that name even when one exists; returns its index.
  int AppendSection(const QString& name);
  // Sets the key's value, adding the section or the key when missing (an
  // existing key is replaced, so memory and file agree).
  void SetValue(const QString& sectionName, const QString& key, const QString& value);
  // The same in the section at that index; nothing when there is none.
  void SetValueAt(int sectionIndex, const QString& key, const QString& value);
  // Removes the section from memory (Save writes the file without it);
  // returns its former index, or -1 when there is none.
  int DeleteSection(const QString& name);
  // Removes the section at that index; false when there is none.
  bool DeleteSectionAt(int index);

  // Parses file bytes into sections (what Load does after reading); false,
  // with no sections, for bytes that are not text this class reads.
  bool Parse(const QByteArray& bytes);

 private:
  QString path_;
  std::vector<Section> sections_;
};

}  // namespace zov::client
