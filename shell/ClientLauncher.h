// Starting the desktop client SLVClient from inside the file manager, at a
// folder: the context menu's command and the versions page's link use it.
//
// The client lives in the installed program folder (not beside the plugin,
// which sits in the file manager's plugin folder). The folder reaches it as
// one argument, byte for byte as the file system names it: the program is
// started directly, never through a shell, so quotes, "$(...)", ";",
// blanks or newlines in a name are only characters. The folder is always
// absolute, so it begins with "/" and the client's option parser cannot
// take it for an option.
//
// GUI thread only (it may show a message).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace zov::shell {

// "The Salvora client could not be found." and how to get help.
extern const char kClientNotFoundMessage[];

// Starts `program` with `arguments` detached from this process; false when
// it could not be started.
using ProgramStarter = std::function<bool(const QString& program, const QStringList& arguments)>;

// The real starter: QProcess::startDetached (exec, no shell).
bool StartDetachedProgram(const QString& program, const QStringList& arguments);

// The folder of a path by its text: the path itself when it is a folder (a
// symbolic link to one counts), otherwise the folder part of the text. "/"
// stays "/"; a trailing "/" is dropped; "" for a relative or empty path.
QString FolderOfPath(const QString& path);

// The folder the client opens for a selected path, as FolderOfPath; "" also
// when the path names nothing, as a name the file manager could not spell
// (bytes that are not UTF-8 reach a plugin as U+FFFD): never another folder
// in its place.
QString FolderToOpen(const QString& path);

// "<path> could not be found ...": why the client was not started there.
QString PathNotFoundMessage(const QString& path);

// The client program: <installed program folder>/SLVClient.
QString ClientProgramPath();

// Starts the client at `folder`. False, having started nothing, when the
// client is missing or cannot be started.
bool LaunchClient(const QString& folder, const ProgramStarter& start = StartDetachedProgram);

}  // namespace zov::shell
