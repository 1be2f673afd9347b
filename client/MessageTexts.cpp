/*
 * Formats the pieces declared in the header by turning counts, sizes and codes into QStrings
 * through the shared number and size formatters, clamping negative sizes to zero first.
 */
#include "client/MessageTexts.h"

#include <algorithm>

#include "Common/SizeText.h"
#include "client/QtText.h"

namespace zov::client {

QString HexCode(uint32_t code) { return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0')); }

QString CountText(int64_t count) { return ToQString(FormatNumberWithSeparators(count)); }

QString CountedText(int64_t count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(CountText(count),
                                     QString::fromLatin1(count == 1 ? one : many));
}

QString SizeText(int64_t bytes) {
  // The clamp must come before the unsigned cast: -1 cast directly would read as
  // 18446744073709551615 bytes, while clamped it shows as 0.
  return ToQString(FormatByteSize(static_cast<uint64_t>(std::max<int64_t>(0, bytes))));
}

int64_t TotalSize(const std::vector<std::shared_ptr<const CBinListItem>>& items) {
  int64_t total = 0;
  for (const auto& item : items) total += std::max<int64_t>(0, item->FileSize);
  return total;
}

QString SearchSuffix(const std::string& search) {
  return search.empty() ? QString() : QStringLiteral(" (filtered by search)");
}

}  // namespace zov::client
