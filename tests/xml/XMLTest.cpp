/*
 * Checks CXMLReader, an event parser whose callbacks a subclass overrides, and CXMLWriter, which
 * builds text that the reader must parse back. GetCurrentPath follows the open elements during
 * parsing: inside a start callback it already includes the new element, inside an end callback it
 * is the parent's path again. A text that is refused raises one OnError with the returned code and
 * leaves the path empty. Writer tests trace values through escaping and the replacement of
 * characters XML cannot carry, then read them back from both the UTF-8 and the UTF-16 output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/XMLReader.h"
#include "Common/XMLWriter.h"

namespace zov {
namespace {

// Records every event as "event path value".
class TraceReader : public CXMLReader {
 public:
  std::vector<std::string> events;
  // Only texts with something other than white space are kept, so the refusal tests can scan them
  // for leaked content.
  std::vector<std::string> texts;  // OnText values, white space left out
  std::vector<uint32_t> errors;

 protected:
  void OnStartElement(const std::string&, const std::string& localName,
                      const std::vector<CXMLAttribute>& attributes, bool isEmpty) override {
    std::string event = "start " + GetCurrentPath() + " " + localName;
    for (const CXMLAttribute& attribute : attributes) {
      event += " @" + attribute.LocalName + "=" + attribute.Value;
    }
    // The path already ends in the new element, so a start event repeats its name.
    events.push_back(event + (isEmpty ? " empty" : ""));
  }
  void OnEndElement(const std::string&, const std::string& localName) override {
    events.push_back("end " + GetCurrentPath() + " " + localName);
  }
  void OnText(const std::string& value) override {
    // White space between elements arrives as text, so it is reported apart to keep the expected
    // list readable.
    if (value.find_first_not_of(" \t\r\n") == std::string::npos) {
      events.push_back("space " + GetCurrentPath());
    } else {
      events.push_back("text " + GetCurrentPath() + " " + value);
      texts.push_back(value);
    }
  }
  void OnCData(const std::string& value) override {
    events.push_back("cdata " + GetCurrentPath() + " " + value);
  }
  void OnComment(const std::string& value) override {
    events.push_back("comment " + GetCurrentPath() + " " + value);
  }
  void OnError(const std::string&, uint32_t code) override { errors.push_back(code); }
};

TEST(XmlReader, RaisesEventsWithTheElementPath) {
  TraceReader reader;
  // The byte order mark is skipped; a self-closing element raises a start marked empty followed by
  // an end, and comments and CDATA each raise their own event.
  Status result = reader.Parse(
      "\xEF\xBB\xBF<Salvora>\n  <Settings a=\"1\">\n    <BinEnabled>true</BinEnabled>\n"
      "    <Empty/>\n    <!--note--><![CDATA[x<y]]>\n  </Settings>\n</Salvora>");
  ASSERT_TRUE(result.ok()) << result.ToString();
  const std::vector<std::string> expected = {
      "start /Salvora Salvora",
      "space /Salvora",
      "start /Salvora/Settings Settings @a=1",
      "space /Salvora/Settings",
      "start /Salvora/Settings/BinEnabled BinEnabled",
      "text /Salvora/Settings/BinEnabled true",
      "end /Salvora/Settings BinEnabled",
      "space /Salvora/Settings",
      "start /Salvora/Settings/Empty Empty empty",
      "end /Salvora/Settings Empty",
      "space /Salvora/Settings",
      "comment /Salvora/Settings note",
      "cdata /Salvora/Settings x<y",
      "space /Salvora/Settings",
      "end /Salvora Settings",
      "space /Salvora",
      "end  Salvora",
  };
  EXPECT_EQ(reader.events, expected);
  EXPECT_EQ(reader.GetCurrentPath(), "");
  EXPECT_TRUE(reader.errors.empty());
}

TEST(XmlReader, EmptyAndMissingTexts) {
  struct Case {
    std::optional<std::string_view> text;
    uint32_t expected;
  };
  // Empty input and input holding only a byte order mark succeed with no events, while a missing
  // text returns a distinct nonzero code.
  const Case cases[] = {
      {"", 0},
      {"\xEF\xBB\xBF", 0},
      {std::nullopt, 160},
  };
  for (const Case& c : cases) {
    TraceReader reader;
    EXPECT_EQ(reader.Parse(c.text).code(), c.expected);
    EXPECT_TRUE(reader.events.empty());
    // The UTF-16 entry point gets an empty string in both present cases, so it must match the
    // UTF-8 codes.
    EXPECT_EQ(reader.ParseUtf16(c.text ? std::optional<std::u16string_view>(u"")
                                       : std::nullopt)
                  .code(),
              c.expected);
  }
}

TEST(XmlReader, RefusesTextsThatAreNotWellFormed) {
  // Content alone fills the bound, so with the tags added the text is over it.
  const std::string oversized =
      "<a>" + std::string(CXMLReader::kMaxXmlBytes, 'x') + "</a>";
  struct Case {
    const char* name;
    std::string text;
  };
  // Every case, from bad structure and entity declarations to forbidden characters and size, is
  // refused with the same code and exactly one error event.
  const Case cases[] = {
      {"truncated", "<Salvora><Settings><BinEnabled>tr"},
      {"truncated after an element", "<Salvora><Settings><BinEnabled>true</BinEnabled>"},
      {"mismatched tags", "<Salvora><Settings></Salvora></Settings>"},
      {"two roots", "<a></a><b></b>"},
      {"text only", "just words"},
      {"internal entity",
       "<!DOCTYPE a [<!ENTITY e \"expanded\">]><a>&e;</a>"},
      {"entity expansion bomb",
       "<!DOCTYPE a [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;&x;&x;\">]><a>&y;</a>"},
      {"external entity",
       "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"},
      {"undeclared entity", "<a>&nothing;</a>"},
      {"raw control character", std::string("<a>x\x01y</a>")},
      {"invalid UTF-8", "<a>\xC3\x28</a>"},
      {"carried byte of a Linux name", "<a>\xFF</a>"},
      {"NUL inside", std::string("<a>x\0y</a>", 10)},
      {"over the size bound", oversized},
  };
  for (const Case& c : cases) {
    TraceReader reader;
    Status result = reader.Parse(c.text);
    EXPECT_EQ(result.code(), win32::kInvalidData) << c.name;
    EXPECT_EQ(reader.errors, std::vector<uint32_t>{win32::kInvalidData}) << c.name;
    EXPECT_EQ(reader.GetCurrentPath(), "") << c.name;
    // Entity declarations must never be expanded, so no text may hold the declared value or
    // content of the referenced file.
    for (const std::string& text : reader.texts) {
      EXPECT_EQ(text.find("expanded"), std::string::npos) << c.name;
      EXPECT_EQ(text.find("root:"), std::string::npos) << c.name;
    }
  }
}

TEST(XmlReader, Utf16TextFromTheWire) {
  TraceReader reader;
  // A surrogate pair (U+1F600) reads back as its UTF-8 form.
  ASSERT_TRUE(reader.ParseUtf16(u"<a>x\U0001F600</a>").ok());
  EXPECT_EQ(reader.texts, std::vector<std::string>{"x\xF0\x9F\x98\x80"});

  // A high surrogate with no low surrogate after it cannot be converted and is refused.
  const char16_t unpaired[] = {u'<', u'a', u'>', 0xD800, u'<', u'/', u'a', u'>'};
  TraceReader refused;
  EXPECT_EQ(refused.ParseUtf16(std::u16string_view(unpaired, 8)).code(), win32::kInvalidData);
}

// Reads back the value of the one <V> element of a text.
class ValueReader : public CXMLReader {
 public:
  std::string value;
  int elements = 0;

 protected:
  void OnStartElement(const std::string&, const std::string&, const std::vector<CXMLAttribute>&,
                      bool) override {
    ++elements;
  }
  void OnText(const std::string& text) override {
    // Text is appended rather than assigned, so a value delivered in several pieces is still read
    // whole.
    if (GetCurrentPath() == "/R/V") value += text;
  }
};

TEST(XmlWriter, ValuesRoundTrip) {
  // The UTF-8 form of U+FFFD, which the writer puts in place of what XML cannot carry.
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string value;
    std::string readBack;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"markup characters", "a<b&c>\"'", "a<b&c>\"'"},
      {"line ends and tab", "\r\n\t", "\r\n\t"},
      {"non-BMP character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"long value", std::string(10000, 'v'), std::string(10000, 'v')},
      {"control character", "a\x01z", "a" + replacement + "z"},
      {"NUL", std::string("a\0z", 3), "a" + replacement + "z"},
      {"invalid UTF-8 bytes", "a\xFF\xFEz", "a" + replacement + replacement + "z"},
      {"encoded surrogate", "a\xED\xB2\x80z",
       "a" + replacement + replacement + replacement + "z"},
      {"U+FFFE", "a\xEF\xBF\xBEz", "a" + replacement + "z"},
  };
  for (const Case& c : cases) {
    CXMLWriter writer;
    writer.StartElement("R");
    writer.WriteElement("V", c.value);
    writer.EndElement();
    ASSERT_TRUE(writer.status().ok());
    std::string xml = writer.GetXml();
    EXPECT_EQ(xml.find("<?xml"), std::string::npos) << c.name;
    EXPECT_EQ(xml.find("/>"), std::string::npos) << c.name;

    ValueReader reader;
    ASSERT_TRUE(reader.Parse(xml).ok()) << c.name << ": " << xml;
    EXPECT_EQ(reader.value, c.readBack) << c.name;
    // Exactly R and V must be read, so no value may break the markup into more elements.
    EXPECT_EQ(reader.elements, 2) << c.name;

    ValueReader wireReader;
    ASSERT_TRUE(wireReader.ParseUtf16(writer.GetXmlUtf16()).ok()) << c.name;
    EXPECT_EQ(wireReader.value, c.readBack) << c.name;
  }
}

TEST(XmlWriter, EmptyElementsGetFullEndTags) {
  CXMLWriter writer;
  writer.StartElement("Salvora");
  writer.StartElement("Bins");
  writer.EndElement();
  writer.WriteElement("Value", "");
  writer.EndElement();
  std::string xml = writer.GetXml();
  // An element closed with nothing inside, and one written with an empty value, both get a
  // separate end tag.
  EXPECT_NE(xml.find("<Bins></Bins>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<Value></Value>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("/>"), std::string::npos) << xml;
}

}  // namespace
}  // namespace zov
