// Clash names: when a restored or saved file would take the name of an
// existing one, the new file gets the delete time of its version, in local
// time, in brackets before its extension ("report[2024-03-01 09-15-00-250].doc").
// The engine's restore and the client's file transfer use the same rule, so a
// user sees one form of clash name wherever a file came back.
//
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace zov {

// Name and extension of a file name: the extension runs from the last "."
// on, except that a leading "." belongs to the name (".bashrc" has none).
std::pair<std::string, std::string> SplitExtension(std::string_view fileName);

// "[2024-03-01 09-15-00-250]": the delete time (a UTC date text) in the
// machine's local time, with the offset in force on that date; "" when the
// text is not a date.
std::string BracketedDeleteTime(std::string_view deleteTime);

}  // namespace zov
