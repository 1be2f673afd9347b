// DesktopLaunch: starting a program of the desktop on a local file or folder
// (a viewer on a fetched version, the file manager on a folder), with the
// name reaching the program byte for byte, and a failure to start said.
//
// The desktop's own launchers take a name as text and hand the program that
// text re-encoded: a name that is not UTF-8 arrives as other bytes and the
// program finds nothing. So the program is chosen as the desktop would (its
// associations, or the user's choice in its chooser), its command line is
// built from its desktop entry as the desktop would, and the program is then
// started directly (platform/ProgramStart) with the path's own bytes, or its
// file: URL with the bytes percent-encoded, where the entry asks for them.
// The file itself is only ever an argument: it is never run.
//
// GUI thread (the chooser is a dialog; the rest starts programs only).
#pragma once

#include <KService>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/Status.h"

namespace zov::client {

// The type (MIME name) of the local file or folder `path`: a file by its
// content and name, a folder as inode/directory.
QString FileTypeOf(const std::string& path);

// The desktop's program for the type of the local file or folder `path`
// (a file by its content and name, a folder as inode/directory); null when
// no program takes that type.
KService::Ptr PreferredProgramFor(const std::string& path);

// The command line that starts `program` on `path`: its desktop entry's
// command with `path` (or its file: URL) where the entry's field code asks
// for the file. 2 when the entry's program cannot be found.
Result<std::vector<std::string>> ProgramCommandLine(const KService& program,
                                                    const std::string& path);

// Starts `program` on `path` and returns without waiting for it; the
// failure says why it could not be started.
Status LaunchProgramOn(const KService& program, const std::string& path);

// Starts the desktop's program for the type of `path` on it; 1155 when no
// program takes that type.
Status OpenWithPreferredProgram(const std::string& path);

// Lets the user choose a program for `path` in the desktop's chooser (over
// `parent`) and starts it on `path`. A choice the user cancelled is no
// failure.
Status ChooseProgramAndOpen(const std::string& path, QWidget* parent);

// What a launch failure tells the user: `what` and then the reason.
QString LaunchFailureText(const QString& what, const Status& failure);

}  // namespace zov::client
