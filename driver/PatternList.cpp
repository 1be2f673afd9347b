// PatternList: parsing of list texts, the case-blind wildcard match and the
// coverage test.
#include "driver/PatternList.h"

#include <locale.h>
#include <wctype.h>

#include <new>

#include "platform/Text.h"

namespace zov {

namespace {

// Simple upper-case mapping of the C.UTF-8 locale, whatever the process's
// own locale is ("C" would fold ASCII only).
char32_t ToUpper(char32_t c) {
  static const locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (c >= 0xDC80 && c <= 0xDCFF) return c;  // a carried byte
  if (utf8Locale == nullptr) return c < 0x80 ? static_cast<char32_t>(towupper(c)) : c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8Locale));
}

const std::u32string& BinExpression() {
  static const std::u32string expression = UpperCaseCodePoints(kBinFolderExpression);
  return expression;
}

}  // namespace

std::u32string UpperCaseCodePoints(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    unsigned char lead = static_cast<unsigned char>(utf8[at]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t c = 0;
    bool valid = length > 0 && at + length <= utf8.size();
    if (valid) {
      c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
      for (size_t i = 1; i < length && valid; ++i) {
        unsigned char next = static_cast<unsigned char>(utf8[at + i]);
        valid = (next & 0xC0) == 0x80;
        c = (c << 6) | (next & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = valid && c >= kMinimum[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    }
    if (!valid) {
      out.push_back(0xDC00 + lead);
      ++at;
      continue;
    }
    out.push_back(ToUpper(c));
    at += length;
  }
  return out;
}

bool IsNameInExpression(std::u32string_view expression, std::u32string_view name) {
  size_t e = 0, n = 0;
  size_t starAt = std::u32string_view::npos, resumeAt = 0;
  while (n < name.size()) {
    if (e < expression.size() && (expression[e] == U'?' || expression[e] == name[n])) {
      ++e;
      ++n;
    } else if (e < expression.size() && expression[e] == U'*') {
      starAt = e++;
      resumeAt = n;
    } else if (starAt != std::u32string_view::npos) {
      e = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (e < expression.size() && expression[e] == U'*') ++e;
  return e == expression.size();
}

std::vector<std::string> SplitPatternText(std::string_view text) {
  std::vector<std::string> patterns;
  std::string current;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\\' && at + 1 < text.size()) {
      current += text[at];
      current += text[++at];
      continue;
    }
    if (text[at] == ';') {
      if (current.empty()) return patterns;  // an empty pattern ends the list
      patterns.push_back(platform::UnescapeSeparators(current));
      current.clear();
      continue;
    }
    current += text[at];
  }
  if (!current.empty()) patterns.push_back(platform::UnescapeSeparators(current));
  return patterns;
}

PatternList::PatternList() : patterns_(std::make_shared<const Patterns>()) {}

NtStatus PatternList::SetPatternList(std::string_view text) {
  try {
    auto patterns = std::make_shared<Patterns>();
    for (const std::string& pattern : SplitPatternText(text)) {
      patterns->push_back(UpperCaseCodePoints(pattern));
    }
    patterns_.store(std::move(patterns));
  } catch (const std::bad_alloc&) {
    return platform::filter::ntstatus::kInsufficientResources;
  }
  return platform::filter::ntstatus::kSuccess;
}

bool PatternList::MatchPatternList(std::u32string_view upperName) const {
  std::shared_ptr<const Patterns> patterns = patterns_.load();
  for (const auto& pattern : *patterns) {
    if (IsNameInExpression(pattern, upperName)) return true;
  }
  return false;
}

bool PatternList::MatchPatternList(std::string_view name) const {
  if (Count() == 0) return false;
  return MatchPatternList(UpperCaseCodePoints(name));
}

size_t PatternList::Count() const { return patterns_.load()->size(); }

bool IsCoveredName(const PatternList& inclusion, const PatternList* exclusion, std::string_view name,
                   bool& inBinFolder) {
  std::u32string upperName = UpperCaseCodePoints(name);
  if (IsNameInExpression(BinExpression(), upperName)) {
    inBinFolder = true;
    return true;
  }
  inBinFolder = false;
  return inclusion.MatchPatternList(upperName) &&
         !(exclusion != nullptr && exclusion->MatchPatternList(upperName));
}

}  // namespace zov
