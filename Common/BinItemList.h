// Item list: bin items in list order, and the list's wire buffer
// (BinItemBlob), the byte array of the list, restore and delete procedures:
//   for each item: u32 record length, then the item record (CBinListItem);
//   then the u32 end marker 0xFFFFFFFF.
// An empty list is the end marker alone.
//
// A list either owns its items (every list the engine builds, every list read
// from a wire buffer) or only points at items that belong to another list that
// outlives it (a client selection handed to a restore).
//
// A list belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Common/BinListItem.h"
#include "platform/Status.h"
#include "Common/WireBuffer.h"

namespace zov {

inline constexpr uint32_t kBinItemBlobEndMarker = 0xFFFFFFFF;

// What FromBlob keeps of a buffer that is damaged part way.
enum class DamagedBlob {
  kRejectAll,            // the list is left empty: a server acts on no item
  kKeepCompleteRecords,  // the records before the damage stay: a client shows them
};

// Writes an item list's wire buffer record by record at the end of `bytes`,
// for a listing that is never held in memory as a whole list.
class CBinItemBlobWriter {
 public:
  explicit CBinItemBlobWriter(WireBytes& bytes);

  void Add(const CBinListItem& item);
  // Appends the end marker and gives the buffer's size. Fails with 14 (out
  // of memory) when it is larger than INT32_MAX bytes, the most an RPC byte
  // count can carry.
  Result<size_t> Finish();

 private:
  WireBytes& bytes_;
  size_t start_;
};

class CBinItemList {
 public:
  // An owning list by default.
  explicit CBinItemList(bool ownsItems = true) : ownsItems_(ownsItems) {}
  CBinItemList(CBinItemList&&) noexcept = default;
  CBinItemList& operator=(CBinItemList&&) noexcept = default;
  CBinItemList(const CBinItemList&) = delete;
  CBinItemList& operator=(const CBinItemList&) = delete;

  bool OwnsItems() const { return ownsItems_; }
  // The items in list order.
  const std::vector<CBinListItem*>& Items() const { return items_; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  CBinListItem& operator[](size_t index) const { return *items_[index]; }

  // Owning list: appends the item, which the list keeps until it is cleared.
  // Returns the stored item.
  CBinListItem& Add(CBinListItem item);
  // Non-owning list: appends a pointer to an item that belongs to somebody
  // else and outlives the list's use of it.
  void AddBorrowed(CBinListItem& item);

  // Owning list: makes room for `count` more items in one block, so that a
  // list whose length is known (one read from a buffer) takes one large
  // allocation.
  void Reserve(size_t count);

  // Empties the list; items the list owns are destroyed.
  void Clear();

  // The list's wire buffer. Fails with 14 (out of memory) when it would be
  // larger than INT32_MAX bytes, the most an RPC byte count can carry.
  Result<WireBytes> ToBlob() const;
  // The same bytes appended to `bytes` in place (a reply is built without a
  // second copy of the list): BlobSize() first, which fails as ToBlob does,
  // then AppendBlob().
  Result<size_t> BlobSize() const;
  void AppendBlob(WireBytes& bytes) const;

  // Clears the list (then owning), then appends one new item per record of
  // `blob`. Never reads beyond blob. Fails with 13 (invalid data) when a
  // record length is odd, below 30 or beyond the buffer, a record is
  // malformed (see CBinListItem::FromBuffer), or the end marker is missing;
  // `onDamage` then says what the list keeps. Bytes after the end marker are
  // ignored (a list in which an item was left out ends in zero bytes).
  Status FromBlob(WireView blob, DamagedBlob onDamage);

  // How many records `blob` holds as far as their lengths can be right,
  // read without building any item: what FromBlob would build at most.
  static size_t CountBlobRecords(WireView blob);

 private:
  // Items per block of owned items, unless Reserve asks for more.
  static constexpr size_t kBlockItems = 128;

  // Destroys and frees a block of `capacity` items.
  struct BlockDeleter {
    size_t capacity;
    void operator()(CBinListItem* items) const;
  };
  struct Block {
    std::unique_ptr<CBinListItem[], BlockDeleter> items;
    size_t used;
    size_t capacity() const { return items.get_deleter().capacity; }
  };

  void AddBlock(size_t capacity);

  bool ownsItems_;
  std::vector<CBinListItem*> items_;
  // The owned items, in blocks filled in order: a long listing costs one
  // allocation per block rather than one per item, and an item never moves
  // once added (items_ points at it).
  std::vector<Block> blocks_;
};

}  // namespace zov
