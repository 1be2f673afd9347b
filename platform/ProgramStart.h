// ProgramStart: starting a program of the user's desktop (a viewer, the file
// manager, the client) with a command line whose arguments are bytes.
//
// A Linux name is bytes, not text: a file name that is not UTF-8 cannot be
// carried by a text-based launcher (it re-encodes every argument from text
// and loses such bytes). Here each argument reaches the program exactly as
// given.
//
// The program runs as this process's user, with this process's environment
// and working folder, in a session of its own, standard input from
// /dev/null, and no descriptor of ours but the standard ones. It is started
// through a short intermediate process that this call waits for, so it is
// never our child and never left behind as a zombie.
//
// Thread-safe: the child makes only async-signal-safe calls.
#pragma once

#include <string>
#include <vector>

#include "platform/Status.h"

namespace zov::platform {

// Starts commandLine[0] with the rest as its arguments and returns without
// waiting for it. A program named without "/" is looked for on PATH.
// Success means its program file was executed, not that it did its work.
// 87 for an empty command line; 2 for a program not found on PATH; the
// exec's failure otherwise (2 missing, 5 not executable).
Status StartDetached(const std::vector<std::string>& commandLine);

}  // namespace zov::platform
