// DeleteConfirmation: switches the desktop's confirmation before deleting a
// file on, as the user who runs the program.
//
// The setting is the file manager's `ConfirmDelete` in the group
// `[Confirmations]` of the user's "kiorc" (in $XDG_CONFIG_HOME, by default
// ~/.config). Only a setting that reads as off is changed; the file is then
// rewritten by KConfig with every other group and key kept. A setting that
// already reads as on (set, or missing and on by default) leaves the file as
// it is, byte for byte.
//
// Only the user's own files are written: when the configuration folder or
// "kiorc" leads, through a link, to a file or folder that belongs to someone
// else, or "kiorc" is a link to nothing or not a regular file, nothing is
// written.
#pragma once

namespace zov::notify {

enum class ConfirmationChange {
  kAlreadyOn,  // nothing written
  kSwitchedOn,  // written
  kNotOwnFile,  // refused: the file or its folder is not the user's own
  kLocked,      // refused: the setting is marked immutable
  kWriteFailed,
};

ConfirmationChange SwitchDeleteConfirmationOn();

}  // namespace zov::notify
