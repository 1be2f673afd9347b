// Which kept files are never handed to the desktop's opener: programs,
// scripts and desktop entries, known by their content or by their name.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "client/QtText.h"
#include "client/RunnableFile.h"

namespace zov::client {
namespace {

// The first 64 bytes of a 64-bit ELF file of type `type` (2 a program, 3 a
// position-independent program or shared object).
QByteArray ElfHeader(char type) {
  QByteArray header(64, '\0');
  header.replace(0, 7, QByteArray("\x7F" "ELF\x02\x01\x01", 7));
  header[16] = type;
  return header;
}

TEST(RunnableFileTest, ProgramsScriptsAndDesktopEntriesByContentOrName) {
  struct Case {
    const char* name;
    QByteArray content;
    bool runnable;
  };
  const Case cases[] = {
      // By content, whatever the name.
      {"setup", QByteArray("MZ\x90\x00\x03\x00\x00\x00\x04\x00", 10), true},
      {"kde-entry", "[KDE Desktop Entry]\nExec=xterm\n", true},
      {"marked-entry", "\xEF\xBB\xBF[Desktop Entry]\nType=Application\nExec=xterm\n", true},
      {"entry.txt", "[Desktop Entry]\nType=Application\nExec=xterm\n", true},
      {"program", ElfHeader(2), true},
      {"library.dat", ElfHeader(3), true},
      {"install", "#!/bin/sh\nrm -rf ~\n", true},
      {"tool.txt", "#!/usr/bin/python3\nprint(1)\n", true},
      // By name, whatever the content.
      {"tool.exe", "plain words\n", true},
      {"run.sh", "plain words\n", true},
      {"start.desktop", "plain words\n", true},
      {"job.py", "plain words\n", true},
      {"page.js", "plain words\n", true},
      {"package.deb", "plain words\n", true},
      {"App.AppImage", "plain words\n", true},
      // Documents.
      {"notes.txt", "Desktop Entry notes, MZ and #! inside\n", false},
      {"readme", "hello\n", false},
      {"report.pdf", "%PDF-1.7\n", false},
      {"photo.png", QByteArray("\x89PNG\r\n\x1A\n", 8), false},
      {"empty", "", false},
  };
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = folder.filePath(QString::fromLatin1(c.name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.content);
    file.close();
    EXPECT_EQ(IsRunnableFile(FromQString(path)), c.runnable);
  }
  // A file that is not there is judged by its name.
  EXPECT_TRUE(IsRunnableFile(FromQString(folder.filePath("gone.exe"))));
  EXPECT_FALSE(IsRunnableFile(FromQString(folder.filePath("gone.odt"))));
}

}  // namespace
}  // namespace zov::client
