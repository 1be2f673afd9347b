// GUID text: a new random (version 4) GUID as 36 lower-case characters without
// braces, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x". The folder tasks
// take their ids, and thereby SQL table names, from it.
//
// Any thread.
#pragma once

#include <string>

namespace zov {

// A new GUID text; empty when the system has no random bytes to give.
std::string MakeGuidText();

}  // namespace zov
