// The log's entries for the whole run, kept compactly: the texts of all
// entries side by side in large blocks, and per entry a small record of
// where they are. A run holds up to 100000 entries, and the lines among
// them that are no entry, each kept in the same way; one heap string per
// path or line would cost several times the log's own size.
#ifndef OM_UNDO_ENTRY_TABLE_H
#define OM_UNDO_ENTRY_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "undo_entry.h"

class compact_table {
 public:
  compact_table() = default;
  compact_table(const compact_table&) = delete;
  compact_table& operator=(const compact_table&) = delete;
  ~compact_table();

  /// Told, before anything is kept, how large the log is: a table that will
  /// fill little of its first blocks gets them in ordinary pages, which are
  /// made only as they are touched (a fresh huge page is zeroed whole, 2 MiB
  /// for a log of a few hundred KiB); a large one gets huge pages, which
  /// cost it far fewer faults.
  void expect(size_t lines, uint64_t bytes);

  /// Every line kept, entries and the lines that are no entry (KIND_LINE).
  size_t size() const { return size_; }
  /// The entries alone: what the limit, the counts and the progress count.
  size_t entries() const { return entries_; }

  /// Keeps a copy of the entry (its drop flag included).
  void push_back(const undo_entry& e);
  /// The same from the entry's parts: its kind, paths, and its note (when
  /// `extra_is_note`) or middle words; not dropped.
  void push_back(int kind, std::string_view old_path, std::string_view new_path,
                 std::string_view extra, bool extra_is_note);
  /// Keeps a line that is no entry, without its line end. Such lines that
  /// follow one another share a record while their texts lie side by side
  /// in one block: its middle holds them joined by "\n", and is written
  /// back as they were. A log of many short remarks then costs little more
  /// than their bytes.
  void push_line(std::string_view line);

  /// Entry i's texts, as views into the table, valid while it lives.
  std::string_view old_path(size_t i) const { return {at(i).texts, at(i).old_size}; }
  std::string_view new_path(size_t i) const {
    return {at(i).texts + at(i).old_size, at(i).new_size};
  }
  std::string_view extra(size_t i) const {
    const record& r = at(i);
    return {r.texts + r.old_size + r.new_size, r.extra_size};
  }

  /// Puts entry i into *e, reusing the storage of its strings.
  void get(size_t i, undo_entry* e) const;

  int kind(size_t i) const { return at(i).kind; }
  int drop(size_t i) const { return at(i).drop; }
  void set_drop(size_t i, int drop) { at(i).drop = drop ? 1 : 0; }

 private:
  struct record {
    const char* texts;  // old_path, new_path, then note or middle, side by side
    uint32_t old_size, new_size, extra_size;
    uint8_t kind, drop;
    uint8_t extra_is_note;  // the third text is the note (else the middle words)
  };
  // Records and texts live in large blocks (platform.h's allocate_block):
  // records in chunks of a block each, texts side by side.
  static const size_t kPerChunk;
  record& at(size_t i) const { return chunks_[i / kPerChunk][i % kPerChunk]; }
  char* room_for(size_t size);
  void* new_block(size_t bytes);

  std::vector<record*> chunks_;
  struct block {
    void* start;
    size_t size;
  };
  std::vector<block> blocks_;  // every block, chunks and texts, to give back
  size_t size_ = 0;
  size_t entries_ = 0;
  size_t block_left_ = 0;
  char* block_next_ = nullptr;
  bool small_ = false;  // expected to fill less than half a block of each kind
};

#endif
