#include "entry_table.h"

#include <cstring>

namespace {

const size_t kBlockSize = 1 << 20;

}  // namespace

char* compact_table::room_for(size_t size) {
  if (size > block_left_) {
    // A text longer than a block gets a block of its own.
    const size_t block = size > kBlockSize ? size : kBlockSize;
    blocks_.emplace_back(new char[block]);
    block_next_ = blocks_.back().get();
    block_left_ = block;
  }
  char* at = block_next_;
  block_next_ += size;
  block_left_ -= size;
  return at;
}

void compact_table::push_back(const undo_entry& e) {
  const bool note = !e.note.empty();
  const std::string& extra = note ? e.note : e.middle;
  char* at = room_for(e.old_path.size() + e.new_path.size() + extra.size());
  record r;
  r.texts = at;
  r.old_size = static_cast<uint32_t>(e.old_path.size());
  r.new_size = static_cast<uint32_t>(e.new_path.size());
  r.extra_size = static_cast<uint32_t>(extra.size());
  r.kind = static_cast<uint8_t>(e.kind);
  r.drop = e.drop ? 1 : 0;
  r.extra_is_note = note ? 1 : 0;
  std::memcpy(at, e.old_path.data(), r.old_size);
  std::memcpy(at + r.old_size, e.new_path.data(), r.new_size);
  std::memcpy(at + r.old_size + r.new_size, extra.data(), r.extra_size);
  records_.push_back(r);
}

void compact_table::get(size_t i, undo_entry* e) const {
  const record& r = records_[i];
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
