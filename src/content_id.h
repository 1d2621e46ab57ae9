// A file's bytes, told apart by their count and a 64-bit hash: what names a
// file where a file system numbers its files anew (FAT, once the kernel
// forgets a file, or after a remount) and its identity says nothing.
#ifndef OM_UNDO_CONTENT_ID_H
#define OM_UNDO_CONTENT_ID_H

#include <cstddef>
#include <cstdint>
#include <string_view>

struct content_id {
  uint64_t size = 0;
  uint64_t hash = 0;
  bool operator==(const content_id& o) const { return size == o.size && hash == o.hash; }
  bool operator!=(const content_id& o) const { return !(*this == o); }
};

/// Hashes bytes as they come, in pieces of any size, to their content_id:
/// eight bytes at a time, so that a log of megabytes costs a millisecond or
/// so, not the read itself again. The bytes of a word are taken lowest
/// first, whatever the machine's order, so that a content's hash is the
/// same on every system.
class content_hasher {
 public:
  void add(const char* p, size_t n) {
    size_t k = static_cast<size_t>(size_ % 8);
    size_ += n;
    while (k != 0 && n != 0) {
      tail_ |= byte(*p++) << (8 * k);
      --n;
      if (++k == 8) {
        hash_ = mixed(hash_, tail_);
        tail_ = 0;
        k = 0;
      }
    }
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w = 0;
      for (int i = 7; i >= 0; --i) w = (w << 8) | byte(p[i]);
      hash_ = mixed(hash_, w);
    }
    for (k = 0; n != 0; --n, ++k) tail_ |= byte(*p++) << (8 * k);
  }
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  content_id id() const {
    const uint64_t h = size_ % 8 ? mixed(hash_, tail_) : hash_;
    return {size_, mixed(h, size_)};
  }

 private:
  static uint64_t byte(char c) { return static_cast<unsigned char>(c); }
  static uint64_t mixed(uint64_t h, uint64_t word) {
    h = (h ^ word) * 0x9e3779b97f4a7c15u;
    return h ^ (h >> 29);
  }
  uint64_t hash_ = 0x243f6a8885a308d3u;
  uint64_t size_ = 0;
  uint64_t tail_ = 0;  // the last size_ % 8 bytes, not yet in hash_
};

inline content_id content_of(std::string_view bytes) {
  content_hasher c;
  c.add(bytes);
  return c.id();
}

#endif
