// LocalPaths: local file names between the system's bytes and Qt's texts.
//
// A Linux name is bytes. Inside the client a name that is not UTF-8 travels
// as a QString with a stand-in code point for each such byte (QtText.h),
// which comes back byte-exact through FromQString, but Qt's own file
// functions and URLs turn a stand-in into other bytes. Names therefore leave
// the client as bytes or as URLs built from bytes (LocalFileUrl), and names
// that Qt or the file manager spelled (a folder dialog's answer, a file
// manager's item) are found again on the disk (FindLocalPath): Qt writes
// U+FFFD in place of each byte it could not decode, so such a path names
// nothing as written.
//
// Any thread.
#pragma once

#include <QString>
#include <QUrl>
#include <string>
#include <string_view>

namespace zov::client {

// The file: URL of the absolute local path `path`, byte for byte: every byte
// outside the URL's unreserved characters and "/" percent-encoded, so the
// URL's encoded form (QUrl::toEncoded, QUrl::toString) carries the bytes.
QUrl LocalFileUrl(std::string_view path);

// The local path a file: URL names, its percent-encoded bytes decoded; ""
// for a URL of another scheme or host.
std::string PathOfFileUrl(const QUrl& url);

// The bytes of the local path that `path` spells. A path as the client's
// own texts carry it (stand-ins included) is its bytes as it is. Otherwise
// each component that does not exist as spelled is looked for in its
// folder: the one entry whose name Qt decodes to that component. "" when no
// entry matches, or when more than one does (never another file in its
// place); a path that names nothing at all comes back as its own bytes.
std::string FindLocalPath(const QString& path);

}  // namespace zov::client
