// The journal's decoder holds no more memory than the entries it reads
// could fill, whatever counts a damaged or forged journal claims: a journal
// replayed at attach must never take the host's memory.
//
// This file replaces the global operator new and delete of the test program
// with ones that count the bytes live while a test asks them to.
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "driver/RecordWriter.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void Counted(void* block, bool allocated) {
  if (block == nullptr || !counting.load(std::memory_order_relaxed)) return;
  const auto size = static_cast<int64_t>(malloc_usable_size(block));
  const int64_t now = allocated ? liveBytes.fetch_add(size) + size : liveBytes.fetch_sub(size) - size;
  int64_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  Counted(block, true);
  return block;
}
void operator delete(void* block) noexcept {
  Counted(block, false);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace zov {
namespace {

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutText(std::string& out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

uint32_t Fnv1a(const std::string& bytes) {
  uint32_t hash = 2166136261u;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// A journal entry around `body`, framed and checked as the host writes one.
std::string Entry(uint32_t magic, const std::string& body) {
  std::string entry;
  PutU32(entry, magic);
  PutU32(entry, static_cast<uint32_t>(body.size()));
  entry += body;
  PutU32(entry, Fnv1a(body));
  return entry;
}

std::string NoteTexts() {
  std::string body;
  PutText(body, "{1dd8b35fc693de4}");
  PutText(body, "{1dd8b35fc693de4}a.txt");
  PutText(body, "record");
  return body;
}

constexpr uint32_t kWithFolders = 0x324A525A;
constexpr uint32_t kPlain = 0x314A525A;

// The most bytes live at once while `bytes` is decoded.
int64_t PeakWhileDecoding(const std::string& bytes) {
  liveBytes = 0;
  peakBytes = 0;
  counting = true;
  DecodeJournal(bytes, [](RecordWriter::Note&&) {});
  counting = false;
  return peakBytes.load();
}

TEST(RecordJournal, DecodingHoldsNoMoreThanAFewTimesTheBytesRead) {
  constexpr size_t kSize = size_t{1} << 20;
  struct Case {
    const char* what;
    std::string journal;
    int64_t most;  // bytes live at most
  };
  // One entry claiming as many folders as it has bytes, then filler.
  std::string manyFolders = NoteTexts();
  PutU32(manyFolders, static_cast<uint32_t>(kSize));
  manyFolders.resize(kSize, '\x01');
  // One entry whose folders each claim as many named users as bytes are left.
  std::string manyUsers = NoteTexts();
  PutU32(manyUsers, 1);
  for (int i = 0; i < 6; ++i) PutU32(manyUsers, 0);
  PutU32(manyUsers, static_cast<uint32_t>(kSize));
  manyUsers.resize(kSize, '\0');
  // Many of the smallest entries there are.
  std::string smallest;
  std::string empty;
  PutU32(empty, 0);
  PutU32(empty, 0);
  PutU32(empty, 0);
  while (smallest.size() < kSize) smallest += Entry(kPlain, empty);
  // Whole entries, each with a few folders.
  std::string folders = NoteTexts();
  PutU32(folders, 3);
  for (int folder = 0; folder < 3; ++folder) {
    for (int i = 0; i < 6; ++i) PutU32(folders, 0);
    PutU32(folders, 0);
    PutU32(folders, 0);
  }
  std::string withFolders;
  while (withFolders.size() < kSize) withFolders += Entry(kWithFolders, folders);

  // One whole entry of as many folders as fit: its note is that large.
  std::string allFolders = NoteTexts();
  const uint32_t fitting = static_cast<uint32_t>((kSize - allFolders.size() - 4) / 32);
  PutU32(allFolders, fitting);
  for (uint32_t folder = 0; folder < fitting; ++folder) {
    for (int i = 0; i < 8; ++i) PutU32(allFolders, 0);
  }

  constexpr int64_t kOneNote = 64 * 1024;  // a note of a small entry, with room to spare
  const Case cases[] = {
      {"a folder count as large as the entry", Entry(kWithFolders, manyFolders), kOneNote},
      {"a named-user count as large as the entry", Entry(kWithFolders, manyUsers), kOneNote},
      {"the smallest entries", smallest, kOneNote},
      {"entries with a few folders", withFolders, kOneNote},
      {"one entry of as many folders as fit", Entry(kWithFolders, allFolders), static_cast<int64_t>(3 * kSize)},
  };
  for (const Case& c : cases) {
    const int64_t peak = PeakWhileDecoding(c.journal);
    EXPECT_LE(peak, c.most) << c.what << ": " << peak << " bytes live for " << c.journal.size() << " bytes read";
  }
}

}  // namespace
}  // namespace zov
