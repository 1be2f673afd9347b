// KioConfirmations: the file manager's delete confirmation in the text of a
// "kiorc" settings file (`ConfirmDelete` in the group `[Confirmations]`),
// read and set the way the desktop's configuration library reads and writes
// it, without that library, so that the engine can check a user's file it
// only reads and keep the machine-wide file with every other line intact.
//
// The format: "[Group]" lines (optionally followed by option markers such
// as "[$i]"), "Key=Value" lines (the key optionally followed by "[$...]"
// option markers, or by "[locale]" for a translated value, which is not the
// plain key), and lines starting with '#' as comments. A value reads as off
// when it is "false", "no", "off" or "0" (letter case ignored), else as on;
// where a key appears more than once, the last one counts.
//
// Thread-safe: functions of their arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zov {

// The confirmation as the file sets it; nullopt when the file does not set
// it (the desktop then asks, unless a file below it in the cascade says no).
std::optional<bool> ReadConfirmDelete(std::string_view kiorcText);

// The text with the confirmation set to on: every `ConfirmDelete` line of the
// group gets the value "true"; without one, the line "ConfirmDelete=true" is
// added after the group's last header, and without the group, the group is
// added at the end. Every other line is kept as it was.
std::string WithConfirmDeleteOn(std::string_view kiorcText);

}  // namespace zov
