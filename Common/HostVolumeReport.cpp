/*
 * Writes and reads the filter host's per-root coverage report as tab-separated lines. Each covered
 * or refused root becomes one line, and each covered root is followed by its not-kept folder
 * lines. The parser rebuilds the states line by line and attaches each not-kept line to the
 * covered state just before it. File access goes through a resolved platform location with a 1 MiB
 * read limit.
 */
#include "Common/HostVolumeReport.h"

#include "platform/Places.h"
#include "platform/SafePath.h"
#include "platform/SmallFiles.h"

namespace zov {
namespace {

constexpr std::string_view kCovered = "covered";
constexpr std::string_view kRefused = "refused";
constexpr std::string_view kNotKept = "not-kept";
// A report lists the roots of volumes.conf: a few kilobytes.
constexpr size_t kLargestReport = 1 << 20;

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // Tabs and newlines are control characters too, so a cleaned text can never add a field or a
    // line.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

}  // namespace

std::string FormatHostVolumeReport(const std::vector<HostVolumeState>& states) {
  std::string text;
  for (const HostVolumeState& state : states) {
    text += state.covered ? kCovered : kRefused;
    text += '\t';
    // A covered root's reason field stays empty whatever the state holds.
    text += state.covered ? std::string() : OneLine(state.reason);
    text += '\t';
    text += state.root;
    text += '\n';
    // Not-kept lines are written only under covered roots, matching what the parser accepts.
    if (!state.covered) continue;
    for (const std::string& folder : state.foldersNotKept) {
      text += kNotKept;
      text += "\t\t";
      text += OneLine(folder);
      text += '\n';
    }
  }
  return text;
}

std::vector<HostVolumeState> ParseHostVolumeReport(std::string_view text) {
  std::vector<HostVolumeState> states;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line with no newline is taken whole, and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const size_t first = line.find('\t');
    const size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    // A line needs both tabs, with the root or folder after the second; any other line is skipped.
    if (second == std::string_view::npos) continue;
    const std::string_view word = line.substr(0, first);
    if (word == kNotKept) {
      // Belongs to the covered root just before it.
      const std::string_view folder = line.substr(second + 1);
      // A not-kept line is dropped when no covered root comes before it, or when its folder is not
      // an absolute path.
      if (!states.empty() && states.back().covered && !folder.empty() && folder.front() == '/') {
        states.back().foldersNotKept.emplace_back(folder);
      }
      continue;
    }
    // Unknown words are skipped, so lines of a kind this reader does not know do no harm.
    if (word != kCovered && word != kRefused) continue;
    HostVolumeState state;
    state.covered = word == kCovered;
    // The reason is cleaned again, so a report written by another hand still shows it on one line.
    state.reason = OneLine(line.substr(first + 1, second - first - 1));
    state.root = std::string(line.substr(second + 1));
    // Only absolute roots are kept.
    if (state.root.empty() || state.root.front() != '/') continue;
    states.push_back(std::move(state));
  }
  return states;
}

Status WriteHostVolumeReport(const std::vector<HostVolumeState>& states) {
  Result<platform::Location> at = platform::ResolvePath(platform::FilterHostVolumesFile());
  if (!at.ok()) return at.status();
  // Readable by all, as `findmnt` is: it names only the configured roots.
  return platform::ReplaceSmallFile(*at, FormatHostVolumeReport(states), 0644);
}

Result<std::vector<HostVolumeState>> ReadHostVolumeReport() {
  Result<platform::Location> at = platform::ResolvePath(platform::FilterHostVolumesFile());
  if (!at.ok()) return at.status();
  // The read is capped at 1 MiB, far above a report of a few kilobytes.
  Result<std::string> text = platform::ReadSmallFile(*at, kLargestReport);
  if (!text.ok()) return text.status();
  return ParseHostVolumeReport(*text);
}

}  // namespace zov
