// CXMLReader: the event-driven reader under the settings XML and the bins
// XML. A subclass overrides the events it cares about and picks values out by
// the full element path ("/Salvora/Settings/BinEnabled").
//
// The text is UTF-8 inside the programs; XML that crosses the wire is UTF-16
// and is converted with ParseUtf16. Document types, external entities and the
// network are never used, and a text that is not well formed is an error
// (the events up to the bad node have been raised by then).
//
// One object parses on one thread at a time; different objects may parse on
// different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace zov {

// One attribute of an element.
struct CXMLAttribute {
  std::string Prefix;
  std::string LocalName;
  std::string Value;
};

class CXMLReader {
 public:
  // Largest text Parse accepts; a larger one is refused as invalid data.
  static constexpr size_t kMaxXmlBytes = 1024 * 1024;

  CXMLReader() = default;
  virtual ~CXMLReader() = default;

  CXMLReader(const CXMLReader&) = delete;
  CXMLReader& operator=(const CXMLReader&) = delete;

  // Parses `text` (UTF-8, a leading byte-order mark allowed) and raises the
  // events in document order. Returns:
  //  - success for a well-formed text, and for "" or a lone byte-order mark
  //    (no events);
  //  - 160 (bad arguments) when no text is given;
  //  - 13 (invalid data) for a text that is not well formed, holds a document
  //    type or an entity reference, or is larger than kMaxXmlBytes;
  //  - 14 (out of memory) when the parser cannot be set up.
  // Every failure is also passed to OnError. The element path is empty when
  // Parse returns.
  Status Parse(std::optional<std::string_view> text);

  // The same for a UTF-16 text from the wire. An unpaired surrogate (which
  // XML cannot hold) is invalid data.
  Status ParseUtf16(std::optional<std::u16string_view> text);

  // "/" + each open element's local name, outermost first, e.g.
  // "/Salvora/Settings/BinEnabled"; "" when no element is open. During
  // OnEndElement it is already the parent's path.
  std::string GetCurrentPath() const;

 protected:
  // An element starts; the path already ends with it. An element written
  // in the self-closing form (`isEmpty`) is followed at once by its
  // OnEndElement, so it never stays on the path.
  virtual void OnStartElement(const std::string& prefix, const std::string& localName,
                              const std::vector<CXMLAttribute>& attributes, bool isEmpty);
  // An element ends; the path is already its parent's.
  virtual void OnEndElement(const std::string& prefix, const std::string& localName);
  // Text or white space (indentation included) inside the current element.
  virtual void OnText(const std::string& value);
  virtual void OnCData(const std::string& value);
  virtual void OnProcessingInstruction(const std::string& name, const std::string& value);
  virtual void OnComment(const std::string& value);
  // A failure that ends the parse, with the code Parse returns.
  virtual void OnError(const std::string& message, uint32_t code);

 private:
  Status Fail(uint32_t code, std::string message);

  std::vector<std::string> ElementPath;
};

}  // namespace zov
