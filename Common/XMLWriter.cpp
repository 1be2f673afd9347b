/*
 * Builds XML text in memory through libxml2's text writer: Library owns the buffer and the writer
 * that fills it. Each element call forwards to the writer, and Check records the first negative
 * result in status_; after that, every call is skipped. Values pass through ToXmlSafeText, which
 * walks the UTF-8 one sequence at a time and puts U+FFFD in place of anything XML 1.0 cannot hold.
 * GetXml flushes the writer and copies the buffer, and GetXmlUtf16 converts that copy.
 */
#include "Common/XMLWriter.h"

#include <libxml/xmlwriter.h>

#include "Common/XMLLibrary.h"
#include "Utils/LogData.h"
#include "platform/Text.h"

namespace zov {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The XML 1.0 Char set: 0x01 and U+FFFE fail, while tab, line feed and U+10000 pass.
bool IsXmlCharacter(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes one UTF-8 sequence at `text[at]`; returns its length, or 0 when
// the bytes there are not a valid, shortest-form sequence of a scalar value.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& decoded) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    decoded = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    // A continuation byte (10xxxxxx) or a byte 0xF8 to 0xFF cannot start a sequence.
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // `minimum` rejects overlong forms: C0 80 decodes to 0, which is below 0x80. ED A0 80 gives
  // surrogate 0xD800 and F4 90 80 80 gives 0x110000; both are refused.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  decoded = value;
  return length;
}

}  // namespace

std::string ToXmlSafeText(std::string_view value, bool* replaced) {
  std::string safe;
  safe.reserve(value.size());
  bool anyReplaced = false;
  for (size_t at = 0; at < value.size();) {
    char32_t character = 0;
    // For "\xC3(" the lead C3 needs a continuation byte, so C3 alone becomes U+FFFD and decoding
    // resumes at "(".
    size_t length = DecodeUtf8(value, at, character);
    if (length == 0) {
      // One replacement per byte that starts no valid sequence.
      safe += kReplacementCharacter;
      anyReplaced = true;
      at += 1;
    } else if (!IsXmlCharacter(character)) {
      safe += kReplacementCharacter;
      anyReplaced = true;
      at += length;
    } else {
      safe.append(value, at, length);
      at += length;
    }
  }
  if (replaced) *replaced = anyReplaced;
  return safe;
}

struct CXMLWriter::Library {
  xmlBufferPtr buffer = nullptr;
  xmlTextWriterPtr writer = nullptr;

  ~Library() {
    // The writer writes to the buffer, so it goes first.
    if (writer) xmlFreeTextWriter(writer);
    if (buffer) xmlBufferFree(buffer);
  }
};

// If the buffer, the writer or indenting cannot be set up, status_ holds the failure, so no method
// touches a null writer. A buffer made without its writer is still freed by Library.
CXMLWriter::CXMLWriter() : library_(std::make_unique<Library>()) {
  EnsureXmlLibrary();
  library_->buffer = xmlBufferCreate();
  if (library_->buffer) library_->writer = xmlNewTextWriterMemory(library_->buffer, 0);
  if (!library_->writer || xmlTextWriterSetIndent(library_->writer, 1) < 0) {
    status_ = Status::Error(win32::kOutOfMemory, "Error creating the XML writer");
    ZOV_LOG_ERROR("%s", status_.message().c_str());
  }
}

CXMLWriter::~CXMLWriter() = default;

// Only the first failure is kept and logged; later ones are hidden behind it.
void CXMLWriter::Check(int written, const char* what) {
  if (written < 0 && status_.ok()) {
    status_ = Status::Error(win32::kOutOfMemory, std::string("Error writing XML (") + what + ")");
    ZOV_LOG_ERROR("%s", status_.message().c_str());
  }
}

void CXMLWriter::StartElement(std::string_view name) {
  if (!status_.ok()) return;
  // Copied because the library needs a NUL-terminated name; names are not filtered, only values
  // are.
  const std::string elementName(name);
  Check(xmlTextWriterStartElement(library_->writer, BAD_CAST elementName.c_str()),
        "start element");
}

void CXMLWriter::WriteElement(std::string_view name, std::string_view value) {
  if (!status_.ok()) return;
  bool replaced = false;
  const std::string safeValue = ToXmlSafeText(value, &replaced);
  if (replaced) {
    ZOV_LOG_ERROR("Characters that XML cannot hold were replaced in the value of %.*s",
                  static_cast<int>(name.size()), name.data());
  }
  const std::string elementName(name);
  Check(xmlTextWriterWriteElement(library_->writer, BAD_CAST elementName.c_str(),
                                  BAD_CAST safeValue.c_str()),
        "element");
}

void CXMLWriter::EndElement() {
  if (!status_.ok()) return;
  // The full form writes "<X></X>" where the plain end call could write "<X/>".
  Check(xmlTextWriterFullEndElement(library_->writer), "end element");
}

std::string CXMLWriter::GetXml() {
  if (!status_.ok()) return std::string();
  // Flushed so that everything written reaches the buffer before it is read.
  Check(xmlTextWriterFlush(library_->writer), "flush");
  if (!status_.ok()) return std::string();
  const xmlChar* content = xmlBufferContent(library_->buffer);
  const int length = xmlBufferLength(library_->buffer);
  if (content == nullptr || length <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(content), static_cast<size_t>(length));
}

// After a failure GetXml gives "", so this gives an empty UTF-16 text.
std::u16string CXMLWriter::GetXmlUtf16() { return platform::Utf8ToUtf16(GetXml()); }

}  // namespace zov
