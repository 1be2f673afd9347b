#include "Common/BinItemList.h"

#include <cstdint>

namespace zov {
namespace {

Status Damaged(std::string why) {
  return Status::Error(win32::kInvalidData, "item list buffer: " + std::move(why));
}

}  // namespace

CBinListItem& CBinItemList::Add(CBinListItem item) {
  if (blocks_.empty() || usedInLastBlock_ == kBlockItems) {
    blocks_.push_back(std::make_unique<CBinListItem[]>(kBlockItems));
    usedInLastBlock_ = 0;
  }
  CBinListItem& stored = blocks_.back()[usedInLastBlock_++];
  stored = std::move(item);
  items_.push_back(&stored);
  return stored;
}

void CBinItemList::AddBorrowed(CBinListItem& item) { items_.push_back(&item); }

void CBinItemList::Clear() {
  items_.clear();
  blocks_.clear();
  usedInLastBlock_ = 0;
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
  WireWriter writer(bytes_);
  writer.PutU32(static_cast<uint32_t>(item.RecordLength()));
  item.AppendRecord(writer);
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
  bytes.reserve(*total);
  AppendBlob(bytes);
  return bytes;
}

Status CBinItemList::FromBlob(WireView blob, DamagedBlob onDamage) {
  Clear();
  ownsItems_ = true;
  WireReader reader(blob);
  Status damage;
  for (;;) {
    Result<uint32_t> length = reader.ReadU32();
    if (!length) {
      damage = Damaged("no end marker");
      break;
    }
    if (*length == kBinItemBlobEndMarker) return Status::Ok();
    if (*length < kEmptyItemRecordLength || *length % 2 != 0 || *length > reader.remaining()) {
      damage = Damaged("record length " + std::to_string(*length) + " at offset " +
                       std::to_string(reader.offset() - sizeof(uint32_t)) + " with " +
                       std::to_string(reader.remaining()) + " bytes left");
      break;
    }
    const WireView record = reader.ReadBytes(*length).value();
    CBinListItem item;
    if (Status read = item.FromBuffer(record); !read) {
      damage = Damaged("record " + std::to_string(size()) + ": " + read.message());
      break;
    }
    Add(std::move(item));
  }
  if (onDamage == DamagedBlob::kRejectAll) Clear();
  return damage;
}

}  // namespace zov
