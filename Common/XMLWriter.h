// CXMLWriter: writes the settings XML and the bins XML. Elements only: no
// declaration, no attributes, no namespaces; every element gets a full end
// tag (an empty value is "<X></X>", never "<X/>"); the output is indented.
//
// Values are UTF-8. Whatever XML cannot hold (invalid UTF-8, control
// characters other than tab, line feed and carriage return, U+FFFE, U+FFFF,
// surrogates) is written as U+FFFD and logged, so the text written is always
// one the reader accepts.
//
// One writer belongs to one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace zov {

class CXMLWriter {
 public:
  // Creates the writer, indenting on. When that fails, status() says why
  // and every call below does nothing.
  CXMLWriter();
  ~CXMLWriter();

  CXMLWriter(const CXMLWriter&) = delete;
  CXMLWriter& operator=(const CXMLWriter&) = delete;

  // Opens an element; close it with EndElement.
  void StartElement(std::string_view name);
  // Writes <name>value</name>.
  void WriteElement(std::string_view name, std::string_view value);
  // Closes the innermost open element with a full end tag.
  void EndElement();

  // The text written so far (UTF-8), or "" when the writer failed.
  std::string GetXml();
  // The same text as UTF-16, the form that crosses the wire.
  std::u16string GetXmlUtf16();

  // Success, or the first failure of the writer.
  const Status& status() const { return status_; }

 private:
  struct Library;
  void Check(int written, const char* what);

  std::unique_ptr<Library> library_;
  Status status_;
};

// `value` with every sequence or character that XML 1.0 cannot hold replaced
// by U+FFFD; `replaced` (optional) tells whether anything was replaced.
std::string ToXmlSafeText(std::string_view value, bool* replaced = nullptr);

}  // namespace zov
