/*
 * Keeps the log's lines as fixed-size records in block-sized chunks, with each record's texts
 * copied side by side into a bump-allocated text block. push_back adds a chunk when the last one
 * is full, gets the texts' bytes from room_for, then fills the record. push_line may instead
 * lengthen the previous line record in place. expect must be called before the first block, since
 * new_block picks the page kind from small_ and the number of blocks so far. The destructor frees
 * every block listed in blocks_.
 */
#include "entry_table.h"

#include <cstring>

#include "platform.h"

// Records per chunk: the block's bytes divided by the record size, with any remainder left unused.
const size_t compact_table::kPerChunk = kBlockBytes / sizeof(record);

compact_table::~compact_table() {
  for (const block& b : blocks_) free_block(b.start, b.size);
}

void compact_table::expect(size_t lines, uint64_t bytes) {
  // The texts take at most the log's bytes, the records one each per line.
  small_ = bytes < kBlockBytes / 2 && lines < kBlockBytes / 2 / sizeof(record);
}

void* compact_table::new_block(size_t bytes) {
  // A small table's first two blocks, its records' and its texts'; the
  // rest, should it grow past what was expected, as a large table's.
  return allocate_block(bytes, small_ && blocks_.size() < 2 ? ORDINARY_PAGES : HUGE_PAGES);
}

char* compact_table::room_for(size_t size) {
  if (size > block_left_) {
    // A text longer than a block gets a block of its own.
    const size_t bytes = (size + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    // Reserving before allocating means push_back cannot throw once the block exists, so the block
    // is never lost untracked.
    blocks_.reserve(blocks_.size() + 1);
    void* start = new_block(bytes);
    blocks_.push_back({start, bytes});
    block_next_ = static_cast<char*>(start);
    block_left_ = bytes;
  }
  char* at = block_next_;
  block_next_ += size;
  block_left_ -= size;
  return at;
}

void compact_table::push_back(const undo_entry& e) {
  const bool note = !e.note.empty();
  push_back(e.kind, e.old_path, e.new_path, note ? e.note : e.middle, note);
  if (e.drop) set_drop(size_ - 1, 1);
}

void compact_table::push_back(int kind, std::string_view old_path, std::string_view new_path,
                              std::string_view extra, bool extra_is_note) {
  if (size_ == chunks_.size() * kPerChunk) {
    chunks_.reserve(chunks_.size() + 1);
    blocks_.reserve(blocks_.size() + 1);
    void* start = new_block(kBlockBytes);
    blocks_.push_back({start, kBlockBytes});
    chunks_.push_back(static_cast<record*>(start));
  }
  char* text = room_for(old_path.size() + new_path.size() + extra.size());
  // With size_ equal to kPerChunk + 3, this is record 3 of chunk 1.
  record& r = chunks_[size_ / kPerChunk][size_ % kPerChunk];
  r.texts = text;
  r.old_size = static_cast<uint32_t>(old_path.size());
  r.new_size = static_cast<uint32_t>(new_path.size());
  r.extra_size = static_cast<uint32_t>(extra.size());
  r.kind = static_cast<uint8_t>(kind);
  r.drop = 0;
  // An empty note is stored as middle words, so get clears both.
  r.extra_is_note = extra_is_note && !extra.empty() ? 1 : 0;
  if (r.old_size) std::memcpy(text, old_path.data(), r.old_size);
  if (r.new_size) std::memcpy(text + r.old_size, new_path.data(), r.new_size);
  if (r.extra_size) std::memcpy(text + r.old_size + r.new_size, extra.data(), r.extra_size);
  ++size_;
  // Line records count toward size_ but not toward entries_.
  if (kind != KIND_LINE) ++entries_;
}

void compact_table::push_line(std::string_view line) {
  if (size_ > 0) {
    record& last = at(size_ - 1);
    const char* const end = last.texts + last.old_size + last.new_size + last.extra_size;
    // Joining happens only when the last line's texts end at block_next_ and size + 1 fits in
    // block_left_. Then room_for opens no new block, the texts stay contiguous, and extra_size
    // cannot overflow.
    if (last.kind == KIND_LINE && end == block_next_ && line.size() < block_left_ &&
        line.size() < UINT32_MAX - last.extra_size) {
      char* text = room_for(line.size() + 1);
      text[0] = '\n';
      if (!line.empty()) std::memcpy(text + 1, line.data(), line.size());
      last.extra_size += static_cast<uint32_t>(line.size() + 1);
      return;
    }
  }
  push_back(KIND_LINE, std::string_view(), std::string_view(), line, false);
}

void compact_table::get(size_t i, undo_entry* e) const {
  const record& r = at(i);
  e->old_path.assign(r.texts, r.old_size);
  e->new_path.assign(r.texts + r.old_size, r.new_size);
  const char* extra = r.texts + r.old_size + r.new_size;
  if (r.extra_is_note) {
    e->note.assign(extra, r.extra_size);
    e->middle.clear();
  } else {
    e->middle.assign(extra, r.extra_size);
    e->note.clear();
  }
  e->kind = r.kind;
  e->drop = r.drop;
}
