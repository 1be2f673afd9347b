/*
 * Reads and sets the ConfirmDelete key of the Confirmations group in kiorc text, working line by
 * line. SplitLines cuts the text into views, GroupOfHeader tells which group each following line
 * belongs to, and ConfirmDeleteValue picks out the key's value. ReadConfirmDelete keeps the last
 * value found, read through ReadsAsOn. WithConfirmDeleteOn rebuilds the text, rewriting matching
 * lines or inserting one, and leaves every other line as it was.
 */
#include "support/KioConfirmations.h"

#include <array>
#include <vector>

#include "platform/Text.h"

namespace zov {
namespace {

constexpr std::string_view kGroup = "Confirmations";
constexpr std::string_view kKey = "ConfirmDelete";

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The '\r' is trimmed only at the end, so CRLF text reads like LF text.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final newline adds no empty line: "a\nb\n" gives two lines, "a" and "b".
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The group a header line opens ("[Confirmations]" or
// "[Confirmations][$i]" give "Confirmations"); nullopt for other lines.
std::optional<std::string_view> GroupOfHeader(std::string_view line) {
  line = Trimmed(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(1, close - 1);
  std::string_view rest = line.substr(close + 1);
  // Only option markers may follow the name; a further "[Sub]" opens a
  // nested group, which is another group.
  while (!rest.empty()) {
    // "\n" can never equal a group name, so a nested header such as "[Confirmations][Sub]" still
    // ends the Confirmations group.
    if (rest.substr(0, 2) != "[$") return std::string_view("\n");  // not our group
    size_t end = rest.find(']');
    if (end == std::string_view::npos) return std::string_view("\n");
    rest.remove_prefix(end + 1);
  }
  return name;
}

// The value of a "ConfirmDelete=..." line (option markers after the key
// allowed); nullopt for other lines, translated values included.
std::optional<std::string_view> ConfirmDeleteValue(std::string_view line) {
  std::string_view trimmed = Trimmed(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view key = Trimmed(trimmed.substr(0, equals));
  // "ConfirmDelete[$i]" strips to the plain key, but "ConfirmDelete[de]" fails the "[$" test and
  // is refused as a translated value.
  while (key.size() > 2 && key.back() == ']') {
    size_t open = key.rfind('[');
    if (open == std::string_view::npos || key.substr(open, 2) != "[$") return std::nullopt;
    key = Trimmed(key.substr(0, open));
  }
  if (key != kKey) return std::nullopt;
  return Trimmed(trimmed.substr(equals + 1));
}

bool ReadsAsOn(std::string_view value) {
  for (std::string_view negative : std::array<std::string_view, 4>{"false", "no", "off", "0"}) {
    if (platform::EqualIgnoringAsciiCase(value, negative)) return false;
  }
  // Any other text, the empty value included, reads as on.
  return true;
}

}  // namespace

std::optional<bool> ReadConfirmDelete(std::string_view kiorcText) {
  std::optional<bool> value;
  bool inGroup = false;
  for (std::string_view line : SplitLines(kiorcText)) {
    if (auto group = GroupOfHeader(line)) {
      inGroup = *group == kGroup;
    } else if (inGroup) {
      if (auto text = ConfirmDeleteValue(line)) value = ReadsAsOn(*text);
    }
  }
  return value;
}

std::string WithConfirmDeleteOn(std::string_view kiorcText) {
  const std::vector<std::string_view> lines = SplitLines(kiorcText);
  std::vector<std::string> result;
  bool inGroup = false;
  bool keyFound = false;
  std::optional<size_t> lastHeader;  // index in `result`
  for (std::string_view line : lines) {
    if (auto group = GroupOfHeader(line)) {
      inGroup = *group == kGroup;
      // When the group appears more than once, this records the last header, which is where a
      // missing key is inserted.
      if (inGroup) lastHeader = result.size();
    } else if (inGroup && ConfirmDeleteValue(line)) {
      // Keep the key as written (option markers too), change the value.
      keyFound = true;
      // The text up to and including '=' is kept, so "ConfirmDelete[$i] = no" becomes
      // "ConfirmDelete[$i] =true".
      result.push_back(std::string(line.substr(0, line.find('=') + 1)) + "true");
      continue;
    }
    result.emplace_back(line);
  }
  if (!keyFound && lastHeader) {
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(*lastHeader + 1),
                  std::string(kKey) + "=true");
  } else if (!keyFound) {
    // A blank line separates the new group from the text before it, unless the text already ends
    // with one.
    if (!result.empty() && !Trimmed(result.back()).empty()) result.emplace_back();
    result.push_back(std::string("[").append(kGroup).append("]"));
    result.push_back(std::string(kKey) + "=true");
  }

  std::string text;
  // Every line gets a newline, so the result always ends with one, even when the input did not.
  for (const std::string& line : result) text += line + "\n";
  return text;
}

}  // namespace zov
