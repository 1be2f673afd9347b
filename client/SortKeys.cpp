#include "client/SortKeys.h"

#include <QChar>
#include <algorithm>
#include <string_view>
#include <tuple>

namespace zov::client {
namespace {

// Appends the simple case folding of `text` to `out`, as the case-blind
// QString comparison folds it: a surrogate pair is folded as one code
// point, a lone surrogate stays as it is.
void AppendCaseFolded(const QString& text, std::u16string& out) {
  const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
  const int size = text.size();
  for (int i = 0; i < size; ++i) {
    const char16_t unit = units[i];
    if (unit < 0x80) {
      out.push_back(unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit);
    } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
      const uint folded = QChar::toCaseFolded(QChar::surrogateToUcs4(unit, units[i + 1]));
      out.push_back(QChar::highSurrogate(folded));
      out.push_back(QChar::lowSurrogate(folded));
      ++i;
    } else {
      out.push_back(static_cast<char16_t>(QChar::toCaseFolded(static_cast<uint>(unit))));
    }
  }
}

// The folded texts, one after the other in one buffer.
class FoldedTexts {
 public:
  FoldedTexts(int count, const std::function<const QString&(int)>& textOf) {
    spans_.reserve(count);
    for (int i = 0; i < count; ++i) {
      const size_t offset = units_.size();
      AppendCaseFolded(textOf(i), units_);
      spans_.emplace_back(offset, units_.size() - offset);
    }
  }

  std::u16string_view text(int i) const {
    return std::u16string_view(units_).substr(spans_[i].first, spans_[i].second);
  }
  size_t size(int i) const { return spans_[i].second; }

  // Units 4*depth .. 4*depth+3 of text i as one number that orders as they
  // do; units past the end count as 0.
  uint64_t chunk(int i, size_t depth) const {
    const size_t begin = depth * 4;
    const size_t length = spans_[i].second;
    const char16_t* units = units_.data() + spans_[i].first;
    uint64_t value = 0;
    for (size_t k = begin; k < begin + 4; ++k) value = (value << 16) | (k < length ? units[k] : 0);
    return value;
  }

 private:
  std::u16string units_;
  std::vector<std::pair<size_t, size_t>> spans_;  // (offset, length) in units_
};

}  // namespace

std::vector<int64_t> CaseBlindRanks(int count, const std::function<const QString&(int)>& textOf) {
  const FoldedTexts folded(count, textOf);

  // Sorts by four units at a time: all texts by their first four, then each
  // run of equal first fours by the next four, and so on. Each pass reads
  // one small number per text, so the sort does not chase every text at
  // every comparison. A run whose texts all ended is put in order by whole
  // texts (it differs at most in trailing zero units).
  struct Entry {
    uint64_t chunk;
    int text;
  };
  std::vector<Entry> entries(count);
  for (int i = 0; i < count; ++i) entries[i].text = i;
  std::vector<std::tuple<size_t, size_t, size_t>> runs;  // (begin, end, depth)
  if (count > 1) runs.emplace_back(0, count, 0);
  while (!runs.empty()) {
    const auto [begin, end, depth] = runs.back();
    runs.pop_back();
    for (size_t i = begin; i < end; ++i) entries[i].chunk = folded.chunk(entries[i].text, depth);
    std::sort(entries.begin() + begin, entries.begin() + end,
              [](const Entry& a, const Entry& b) { return a.chunk < b.chunk; });
    for (size_t runBegin = begin; runBegin < end;) {
      size_t runEnd = runBegin + 1;
      bool allEnded = folded.size(entries[runBegin].text) <= (depth + 1) * 4;
      while (runEnd < end && entries[runEnd].chunk == entries[runBegin].chunk) {
        allEnded = allEnded && folded.size(entries[runEnd].text) <= (depth + 1) * 4;
        ++runEnd;
      }
      if (runEnd - runBegin > 1) {
        if (allEnded) {
          std::sort(entries.begin() + runBegin, entries.begin() + runEnd,
                    [&](const Entry& a, const Entry& b) {
                      return folded.text(a.text) < folded.text(b.text);
                    });
        } else {
          runs.emplace_back(runBegin, runEnd, depth + 1);
        }
      }
      runBegin = runEnd;
    }
  }

  std::vector<int64_t> ranks(count);
  int64_t rank = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && folded.text(entries[i - 1].text) != folded.text(entries[i].text)) ++rank;
    ranks[entries[i].text] = rank;
  }
  return ranks;
}

}  // namespace zov::client
