// Text between the system's UTF-8 strings and Qt's QString.
//
// Names from a server may hold bytes that are not valid UTF-8; the system's
// codec carries each such byte as a lone surrogate U+DC80..U+DCFF, so the
// name comes back byte-exact. QString::fromUtf8 would turn such a byte into
// U+FFFD and lose it, so the client converts only through these two.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace zov::client {

// The UTF-16 text of a UTF-8 string (invalid bytes as lone surrogates).
QString ToQString(std::string_view utf8);

// The UTF-8 bytes of a QString; lone surrogates U+DC80..U+DCFF give their
// byte back. Any other unpaired surrogate (not a name that came from the
// system) is replaced by U+FFFD.
std::string FromQString(const QString& text);

}  // namespace zov::client
