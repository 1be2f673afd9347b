/*
 * Parses UTF-8 XML with libxml2's pull reader and turns each node into a virtual event on
 * CXMLReader. ElementPath is kept as the stack of open element names, so GetCurrentPath can be
 * called from inside the events. Parse checks size and emptiness, then creates a reader without
 * network access and installs CollectError to keep the first error. It then walks the nodes,
 * gathering an element's non-default attributes with ReadAttributes before raising its start
 * event. Every failure goes through Fail, which clears the path and calls OnError before the
 * status is returned.
 */
#include "Common/XMLReader.h"

#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <memory>

#include "Common/XMLLibrary.h"
#include "platform/Text.h"

namespace zov {
namespace {

// A text that is only this UTF-8 byte-order mark counts as empty, because the library would refuse
// it as input.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Frees the reader when the pointer leaves scope, so each early return in Parse releases it.
struct ReaderDeleter {
  void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};
using ReaderPtr = std::unique_ptr<xmlTextReader, ReaderDeleter>;

// The first error the parser reports for the text; warnings are ignored.
struct ParseErrors {
  bool failed = false;
  std::string message;
};

void CollectError(void* userData, xmlErrorPtr error) {
  auto* errors = static_cast<ParseErrors*>(userData);
  if (error == nullptr || error->level < XML_ERR_ERROR || errors->failed) return;
  errors->failed = true;
  errors->message = "line " + std::to_string(error->line) + ": " +
                    (error->message ? error->message : "not well formed");
  while (!errors->message.empty() && errors->message.back() == '\n') {
    errors->message.pop_back();
  }
}

// The library's const getters give null for an absent prefix or value, which becomes "".
std::string Text(const xmlChar* value) {
  return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
}

// The attributes of the element the reader stands on, default ones left
// out; the reader is moved back to the element. False on a reader failure.
bool ReadAttributes(xmlTextReader* reader, std::vector<CXMLAttribute>& attributes) {
  // Cleared first so one vector can be reused for every element.
  attributes.clear();
  // 1 means the reader stands on an attribute, 0 means there are none left, and a negative result
  // is a reader failure.
  int moved = xmlTextReaderMoveToFirstAttribute(reader);
  while (moved == 1) {
    if (xmlTextReaderIsDefault(reader) != 1) {
      attributes.push_back({Text(xmlTextReaderConstPrefix(reader)),
                            Text(xmlTextReaderConstLocalName(reader)),
                            Text(xmlTextReaderConstValue(reader))});
    }
    moved = xmlTextReaderMoveToNextAttribute(reader);
  }
  if (moved < 0) return false;
  // Moves back to the element so the next read in Parse continues from the element, not from its
  // last attribute.
  return xmlTextReaderMoveToElement(reader) >= 0;
}

}  // namespace

Status CXMLReader::Parse(std::optional<std::string_view> text) {
  // The path is emptied at the start so it never carries names from an earlier parse.
  ElementPath.clear();
  if (!text) return Fail(win32::kBadArguments, "Error parsing XML (no text given)");
  std::string_view body = *text;
  // The limit of 1 MiB also keeps the size in range for the int that xmlReaderForMemory takes.
  if (body.size() > kMaxXmlBytes) {
    return Fail(win32::kInvalidData, "Error parsing XML (text larger than " +
                                         std::to_string(kMaxXmlBytes) + " bytes)");
  }
  // The library refuses an empty input; an empty text simply holds nothing.
  if (body.empty() || body == kByteOrderMark) return Status::Ok();

  EnsureXmlLibrary();
  // No network, no entity substitution, no external document type: the
  // text is data from a peer and must not reach anything else.
  ReaderPtr reader(xmlReaderForMemory(body.data(), static_cast<int>(body.size()), nullptr,
                                      "UTF-8", XML_PARSE_NONET));
  if (!reader) return Fail(win32::kOutOfMemory, "Error parsing XML (CreateXmlReader).");
  ParseErrors errors;
  // `errors` outlives every read below, so the handler's pointer stays valid while nodes are read.
  xmlTextReaderSetStructuredErrorHandler(reader.get(), CollectError, &errors);

  std::vector<CXMLAttribute> attributes;
  int read = 0;
  // Read gives 1 per node, 0 at the end and a negative value on failure. The loop also stops once
  // the handler has recorded an error.
  while ((read = xmlTextReaderRead(reader.get())) == 1 && !errors.failed) {
    const int type = xmlTextReaderNodeType(reader.get());
    switch (type) {
      case XML_READER_TYPE_ELEMENT: {
        std::string prefix = Text(xmlTextReaderConstPrefix(reader.get()));
        std::string localName = Text(xmlTextReaderConstLocalName(reader.get()));
        // Taken while the reader still stands on the element, before ReadAttributes moves it.
        const bool isEmpty = xmlTextReaderIsEmptyElement(reader.get()) == 1;
        if (!ReadAttributes(reader.get(), attributes)) {
          return Fail(win32::kInvalidData, "Error getting attributes");
        }
        // Pushed before the event, so for <a><b/></a> OnStartElement of b sees "/a/b". It is
        // popped before b's OnEndElement, which then sees "/a".
        ElementPath.push_back(localName);
        OnStartElement(prefix, localName, attributes, isEmpty);
        // A self-closing element has no end node of its own.
        if (isEmpty) {
          ElementPath.pop_back();
          OnEndElement(prefix, localName);
        }
        break;
      }
      case XML_READER_TYPE_END_ELEMENT: {
        // Guarded so an end node can never pop an empty path.
        if (!ElementPath.empty()) ElementPath.pop_back();
        OnEndElement(Text(xmlTextReaderConstPrefix(reader.get())),
                     Text(xmlTextReaderConstLocalName(reader.get())));
        break;
      }
      // White-space nodes also raise OnText, so indentation reaches subclasses as text.
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        OnText(Text(xmlTextReaderConstValue(reader.get())));
        break;
      case XML_READER_TYPE_CDATA:
        OnCData(Text(xmlTextReaderConstValue(reader.get())));
        break;
      // A processing instruction's local name is its target; the value is the rest of its content.
      case XML_READER_TYPE_PROCESSING_INSTRUCTION:
        OnProcessingInstruction(Text(xmlTextReaderConstLocalName(reader.get())),
                                Text(xmlTextReaderConstValue(reader.get())));
        break;
      case XML_READER_TYPE_COMMENT:
        OnComment(Text(xmlTextReaderConstValue(reader.get())));
        break;
      // Document types and entities are refused: the system's texts never
      // hold them, and an entity declared by a peer could expand the text.
      case XML_READER_TYPE_DOCUMENT_TYPE:
      case XML_READER_TYPE_ENTITY_REFERENCE:
      case XML_READER_TYPE_ENTITY:
      case XML_READER_TYPE_NOTATION:
        return Fail(win32::kInvalidData, "Error parsing XML (document types are not allowed)");
      default:
        break;
    }
  }
  // A reader failure without a recorded message is reported as "not well formed".
  if (read < 0 || errors.failed) {
    return Fail(win32::kInvalidData,
                "Error parsing XML (" + (errors.message.empty() ? "not well formed" : errors.message) +
                    ")");
  }
  return Status::Ok();
}

Status CXMLReader::ParseUtf16(std::optional<std::u16string_view> text) {
  if (!text) return Parse(std::nullopt);
  // Fails only on an unpaired surrogate; otherwise Parse applies the size limit to the UTF-8
  // length.
  Result<std::string> utf8 = platform::Utf16ToUtf8(*text);
  if (!utf8) {
    ElementPath.clear();
    return Fail(win32::kInvalidData, "Error parsing XML (unpaired surrogate in the text)");
  }
  return Parse(utf8.value());
}

std::string CXMLReader::GetCurrentPath() const {
  std::string path;
  for (const std::string& name : ElementPath) path += "/" + name;
  return path;
}

// The path is cleared before OnError runs, so GetCurrentPath gives "" inside OnError.
Status CXMLReader::Fail(uint32_t code, std::string message) {
  ElementPath.clear();
  OnError(message, code);
  return Status::Error(code, std::move(message));
}

// The default handlers do nothing, so a subclass overrides only the events it needs.
void CXMLReader::OnStartElement(const std::string&, const std::string&,
                                const std::vector<CXMLAttribute>&, bool) {}
void CXMLReader::OnEndElement(const std::string&, const std::string&) {}
void CXMLReader::OnText(const std::string&) {}
void CXMLReader::OnCData(const std::string&) {}
void CXMLReader::OnProcessingInstruction(const std::string&, const std::string&) {}
void CXMLReader::OnComment(const std::string&) {}
void CXMLReader::OnError(const std::string&, uint32_t) {}

}  // namespace zov
