// Whether a kept file is one the desktop might run rather than show: the
// client never hands such a file to the desktop's opener.
//
// Any thread (the MIME database is shared and thread-safe).
#pragma once

#include <string>

namespace zov::client {

// True when the shared MIME database takes the file, by its content or by
// its name, for a program (ELF, Windows, AppImage, shared object), a
// script (shell, Python, Perl, JavaScript...), a desktop entry, or a
// package or shortcut that installs or starts one: a type that is or
// inherits one of these. A file that cannot be read is judged by its name.
bool IsRunnableFile(const std::string& path);

}  // namespace zov::client
