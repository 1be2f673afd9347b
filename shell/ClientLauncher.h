// Starting the desktop client SLVClient from inside the file manager, at a
// folder: the context menu's command and the versions page's link use it.
//
// The client lives in the installed program folder (not beside the plugin,
// which sits in the file manager's plugin folder). The folder reaches it as
// one argument, byte for byte as the file system names it: the program is
// started directly, never through a shell, so quotes, "$(...)", ";",
// blanks or newlines in a name are only characters, and bytes that are not
// UTF-8 stay those bytes. The folder is always
// absolute, so it begins with "/" and the client's option parser cannot
// take it for an option.
//
// GUI thread only (it may show a message).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

namespace zov::shell {

// "The Salvora client could not be found." and how to get help.
extern const char kClientNotFoundMessage[];

// Starts `program` with `arguments`, each byte for byte, detached from this
// process; false when it could not be started.
using ProgramStarter =
    std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;

// The real starter: platform::StartDetached (exec, no shell, the bytes as
// given; a text-based starter would re-encode a name that is not UTF-8).
bool StartDetachedProgram(const std::string& program, const std::vector<std::string>& arguments);

// The folder of a path by its text: the path itself when it is a folder (a
// symbolic link to one counts), otherwise the folder part of the text. "/"
// stays "/"; a trailing "/" is dropped; "" for a relative or empty path.
QString FolderOfPath(const QString& path);

// The folder the client opens for a selected path, as FolderOfPath; "" also
// when the path names nothing (it went, or the file manager's spelling of
// it could not be told from another's): never another folder in its place.
// Paths are the client's texts of names (QtText.h).
QString FolderToOpen(const QString& path);

// "<path> could not be found ...": why the client was not started there.
QString PathNotFoundMessage(const QString& path);

// The client program: <installed program folder>/SLVClient.
QString ClientProgramPath();

// Starts the client at `folder` (the client's text of its bytes, QtText.h),
// which reaches it as its bytes. False, having started nothing, when the
// client is missing or cannot be started.
bool LaunchClient(const QString& folder, const ProgramStarter& start = StartDetachedProgram);

}  // namespace zov::shell
