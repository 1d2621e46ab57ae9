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
  uint64_t hash = 0xcbf29ce484222325u;  // of no bytes
  void add(const char* p, size_t n) {
    // FNV-1a: a few operations a byte, far below what reading the bytes costs.
    uint64_t h = hash;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001b3u;
    hash = h;
    size += n;
  }
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  bool operator==(const content_id& o) const { return size == o.size && hash == o.hash; }
  bool operator!=(const content_id& o) const { return !(*this == o); }
};

inline content_id content_of(std::string_view bytes) {
  content_id c;
  c.add(bytes);
  return c;
}

#endif
