// ExecReset: what a forked process of the platform layer undoes before it
// executes another program, so nothing of ours passes through exec.
//
// For the platform layer only; both calls are async-signal-safe.
#pragma once

namespace zov::platform {

// Default handling for every signal and an empty signal mask: both would
// otherwise pass through exec.
void ResetSignalsForExec();

// Every descriptor above the standard three closed at exec.
void CloseDescriptorsAtExec();

}  // namespace zov::platform
