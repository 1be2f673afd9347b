#include "Common/BinItemList.h"

#include <cstdint>
#include <memory>

#include "platform/LargeMemory.h"

namespace zov {
namespace {

Status Damaged(std::string why) {
  return Status::Error(win32::kInvalidData, "item list buffer: " + std::move(why));
}

bool IsRecordLength(uint32_t length, size_t remaining) {
  return length >= kEmptyItemRecordLength && length % 2 == 0 && length <= remaining;
}

// The number of records before the end marker or the first length that
// cannot be right (FromBlob then reports the damage). Every record counted
// holds at least 30 bytes, so the items reserved for them take no more
// memory than reading that many records would.
size_t CountRecords(WireView blob) {
  size_t count = 0;
  WireReader reader(blob);
  for (;;) {
    Result<uint32_t> length = reader.ReadU32();
    if (!length || !IsRecordLength(*length, reader.remaining())) return count;
    (void)reader.ReadBytes(*length);
    ++count;
  }
}

}  // namespace

void CBinItemList::BlockDeleter::operator()(CBinListItem* items) const {
  std::destroy_n(items, capacity);
  std::allocator<CBinListItem>().deallocate(items, capacity);
}

void CBinItemList::AddBlock(size_t capacity) {
  // The storage is advised before the items are built in it: a block of a
  // long list is tens of megabytes.
  CBinListItem* storage = std::allocator<CBinListItem>().allocate(capacity);
  platform::AdviseHugePages(storage, capacity * sizeof(CBinListItem));
  try {
    std::uninitialized_default_construct_n(storage, capacity);
  } catch (...) {
    std::allocator<CBinListItem>().deallocate(storage, capacity);
    throw;
  }
  blocks_.push_back(
      Block{std::unique_ptr<CBinListItem[], BlockDeleter>(storage, BlockDeleter{capacity}), 0});
}

CBinListItem& CBinItemList::Add(CBinListItem item) {
  if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity()) AddBlock(kBlockItems);
  Block& last = blocks_.back();
  CBinListItem& stored = last.items[last.used++];
  stored = std::move(item);
  items_.push_back(&stored);
  return stored;
}

void CBinItemList::Reserve(size_t count) {
  items_.reserve(items_.size() + count);
  const size_t free = blocks_.empty() ? 0 : blocks_.back().capacity() - blocks_.back().used;
  if (count > free) AddBlock(count);
}

void CBinItemList::AddBorrowed(CBinListItem& item) { items_.push_back(&item); }

void CBinItemList::Clear() {
  items_.clear();
  blocks_.clear();
}

Result<size_t> CBinItemList::BlobSize() const {
  // The whole length first, in size_t, so that a huge list cannot wrap it.
  size_t total = sizeof(uint32_t);
  for (const CBinListItem* item : items_) total += sizeof(uint32_t) + item->RecordLength();
  if (total > INT32_MAX) {
    return Status::Error(win32::kOutOfMemory, "item list too large for one buffer");
  }
  return total;
}

void CBinItemList::AppendBlob(WireBytes& bytes) const {
  CBinItemBlobWriter writer(bytes);
  for (const CBinListItem* item : items_) writer.Add(*item);
  (void)writer.Finish();
}

CBinItemBlobWriter::CBinItemBlobWriter(WireBytes& bytes) : bytes_(bytes), start_(bytes.size()) {}

void CBinItemBlobWriter::Add(const CBinListItem& item) {
  // The length and the record in one piece of the buffer.
  const size_t length = item.RecordLength();
  uint8_t* out = WireWriter(bytes_).Append(sizeof(uint32_t) + length);
  item.StoreRecord(StoreU32(out, static_cast<uint32_t>(length)));
}

Result<size_t> CBinItemBlobWriter::Finish() {
  WireWriter(bytes_).PutU32(kBinItemBlobEndMarker);
  const size_t total = bytes_.size() - start_;
  if (total > INT32_MAX) {
    return Status::Error(win32::kOutOfMemory, "item list too large for one buffer");
  }
  return total;
}

Result<WireBytes> CBinItemList::ToBlob() const {
  Result<size_t> total = BlobSize();
  if (!total.ok()) return total.status();
  WireBytes bytes;
  platform::ReserveBytes(bytes, *total);
  AppendBlob(bytes);
  return bytes;
}

size_t CBinItemList::CountBlobRecords(WireView blob) { return CountRecords(blob); }

Status CBinItemList::FromBlob(WireView blob, DamagedBlob onDamage) {
  Clear();
  ownsItems_ = true;
  Reserve(CountRecords(blob));
  WireReader reader(blob);
  Status damage;
  for (;;) {
    Result<uint32_t> length = reader.ReadU32();
    if (!length) {
      damage = Damaged("no end marker");
      break;
    }
    if (*length == kBinItemBlobEndMarker) return Status::Ok();
    if (!IsRecordLength(*length, reader.remaining())) {
      damage = Damaged("record length " + std::to_string(*length) + " at offset " +
                       std::to_string(reader.offset() - sizeof(uint32_t)) + " with " +
                       std::to_string(reader.remaining()) + " bytes left");
      break;
    }
    const WireView record = reader.ReadBytes(*length).value();
    // Read in place into the next item; a record that fails leaves it empty
    // and out of the list.
    CBinListItem& item = Add(CBinListItem());
    if (Status read = item.FromBuffer(record); !read) {
      items_.pop_back();
      damage = Damaged("record " + std::to_string(size()) + ": " + read.message());
      break;
    }
  }
  if (onDamage == DamagedBlob::kRejectAll) Clear();
  return damage;
}

}  // namespace zov
