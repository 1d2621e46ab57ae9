#include "file_mover.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "messages.h"

namespace {

// A copy by the system goes in pieces of this size, one through the run's
// memory in smaller ones: small enough that a stop request ends a long copy
// soon, and that its progress moves.
const size_t kSystemPiece = size_t{8} << 20;
const size_t kMemoryPiece = size_t{1} << 20;
// The disk is asked to start writing a copy each time this much more of it
// has been copied, so that a long copy and its writing overlap.
const uint64_t kWritebackStep = uint64_t{8} << 20;

// Gives `from` the spelling `to` of its own name by way of a name of the
// tool's own beside it, noted first.
fs_result respell_in_two_steps(disk& d, const std::string& from, const std::string& to,
                               copy_notes* notes, std::string* why) {
  respelling r;
  r.from = from;
  r.to = to;
  if (notes) {
    file_info f;
    if (d.stat(from, false, &f, nullptr) == FS_DONE) {
      r.id = f.id;
      r.size = f.size;
    }
    // Its first bytes, as the file system may number it anew under the
    // name in between (fusefat numbers each spelling apart).
    std::unique_ptr<disk_file> in;
    if (d.open_read(from, &in, nullptr) == FS_DONE) {
      std::string head(kRespellingHead, '\0');
      size_t got = 0;
      long n = 0;
      while (got < head.size() && (n = in->read(&head[got], head.size() - got, nullptr)) > 0)
        got += static_cast<size_t>(n);
      r.head_known = n >= 0;
      r.head = content_of(std::string_view(head.data(), got));
    }
  }
  for (int n = 0; n < kRespellingNames; ++n) {
    r.step = n;
    const std::string temp = respelling_temp(r);
    file_info there;
    const fs_result seen = d.stat(temp, false, &there, why);
    if (seen == FS_DONE) continue;
    if (seen != FS_NOT_FOUND) return seen;
    if (notes) notes->note_respelling(r);
    fs_result done = d.rename_replace(from, temp, why);
    if (done != FS_DONE) return done;
    done = d.rename_replace(temp, to, why);
    if (done == FS_DONE) return FS_DONE;
    std::string ignored;
    d.rename_replace(temp, from, &ignored);  // its old name back
    return done;
  }
  if (why) *why = std::strerror(EEXIST);
  return FS_IN_THE_WAY;
}

}  // namespace

std::string respelling_temp(const respelling& r) {
  char name[16];
  std::snprintf(name, sizeof name, "OM_UNDO.C%02d", r.step % kRespellingNames);
  return beside(r.from, name);
}

bool respelled_file(disk& d, const respelling& r, const std::string& path) {
  file_info f;
  if (d.stat(path, false, &f, nullptr) != FS_DONE || f.kind != file_info::REGULAR) return false;
  if (r.id != file_id() && f.id == r.id) return true;
  if (!r.head_known || r.size == 0 || f.size != r.size || f.links != 1) return false;
  std::unique_ptr<disk_file> in;
  if (d.open_read(path, &in, nullptr) != FS_DONE) return false;
  std::string head(static_cast<size_t>(r.head.size), '\0');
  size_t got = 0;
  long n;
  while (got < head.size() && (n = in->read(&head[got], head.size() - got, nullptr)) > 0)
    got += static_cast<size_t>(n);
  return got == head.size() && content_of(head) == r.head;
}

fs_result rename_if_free(disk& d, const std::string& from, const std::string& to,
                         std::string* why) {
  // One call, where the file system has it: the usual case.
  fs_result r = d.rename_no_replace(from, to, why);
  if (r == FS_UNSUPPORTED) {
    // A hard link fails when the target's name is taken; the old name is
    // then removed.
    r = d.link(from, to, why);
    if (r == FS_DONE) {
      if (d.remove(from, why)) return FS_DONE;
      std::string ignored;
      d.remove(to, &ignored);
      return FS_FAILED;
    }
    if (r == FS_UNSUPPORTED) {
      // No hard links either (FAT): a look, then a rename.
      file_info there;
      if (d.stat(to, false, &there, nullptr) != FS_DONE) return d.rename_replace(from, to, why);
      if (why) *why = std::strerror(EEXIST);
      r = FS_IN_THE_WAY;
    }
  }
  return r;
}

fs_result rename_without_replacing(disk& d, const std::string& from, const std::string& to,
                                   copy_notes* notes, std::string* why) {
  const fs_result r = rename_if_free(d, from, to, why);
  // The file's own name in another letter case, where the folder ignores
  // case, is no other file: the rename changes the name's case.
  if (r == FS_IN_THE_WAY && d.one_name(from, to, nullptr) == 1) {
    const fs_result one = d.respell(from, to, why);
    if (one != FS_UNSUPPORTED) return one;
    return respell_in_two_steps(d, from, to, notes, why);
  }
  return r;
}

bool file_copier::refused(const std::pair<uint64_t, uint64_t>& pair) {
  std::lock_guard<std::mutex> hold(refused_lock_);
  return std::find(refused_.begin(), refused_.end(), pair) != refused_.end();
}

void file_copier::note_refused(const std::pair<uint64_t, uint64_t>& pair) {
  std::lock_guard<std::mutex> hold(refused_lock_);
  if (std::find(refused_.begin(), refused_.end(), pair) == refused_.end()) refused_.push_back(pair);
}

int file_copier::copy(const std::string& from, disk_file& to, const uint64_t* to_volume,
                      file_info* source, const copy_progress& progress, std::string* why) {
  std::unique_ptr<disk_file> in;
  if (disk_.open_to_copy(from, &in, why) != FS_DONE || !in->info(source, why)) return 0;
  const std::pair<uint64_t, uint64_t> pair(source->id.volume, to_volume ? *to_volume : 0);
  enum { BY_FILE_SYSTEM, BY_KERNEL, THROUGH_MEMORY } how = BY_FILE_SYSTEM;
  if (to_volume && refused(pair)) how = BY_KERNEL;
  const uint64_t size = source->size;
  uint64_t copied = 0, handed = 0;
  std::vector<char> buf;
  if (progress) progress(0, size);
  for (;;) {
    if (disk_.stop_requested()) {
      if (why) *why = text::copy_stopped();
      return 0;
    }
    long n;
    if (how != THROUGH_MEMORY) {
      fs_result refusal = FS_FAILED;
      const copy_way way = how == BY_FILE_SYSTEM ? COPY_BY_FILE_SYSTEM : COPY_BY_KERNEL;
      n = in->copy_to(to, kSystemPiece, way, &refusal, why);
      if (n < 0 && (refusal == FS_OTHER_DEVICE || refusal == FS_UNSUPPORTED)) {
        // Not this way: the next. A refusal at the start for the two file
        // systems, rather than for this file, holds for the next file too.
        if (how == BY_FILE_SYSTEM && refusal == FS_OTHER_DEVICE && copied == 0 && to_volume)
          note_refused(pair);
        how = how == BY_FILE_SYSTEM ? BY_KERNEL : THROUGH_MEMORY;
        continue;
      }
      if (n < 0) return 0;
    } else {
      if (buf.empty()) buf.resize(kMemoryPiece);
      n = in->read(buf.data(), buf.size(), why);
      if (n < 0 || (n > 0 && !to.write(buf.data(), static_cast<size_t>(n), why))) return 0;
    }
    if (n == 0) break;
    copied += static_cast<uint64_t>(n);
    if (progress) progress(copied, size);
    if (copied - handed >= kWritebackStep) {
      to.start_writing();
      handed = copied;
    }
  }
  to.start_writing();
  return disk_.copy_attributes(*in, to, why);
}

int remove_file(disk& d, const std::string& path, std::string* why) {
  if (!d.remove(path, why)) return 0;
  // A file still found under its name has not been deleted. (A delete that
  // is merely pending on Windows finds nothing.)
  file_info still;
  if (d.stat(path, false, &still, nullptr) != FS_DONE) return 1;
  if (why) *why = text::still_there_after_deletion();
  return 0;
}

int remove_open_file(disk_file& f, std::string* why) {
  if (f.remove(why)) return 1;
  file_info info;
  if (!f.info(&info, nullptr) || !info.read_only || !f.set_read_only(false, nullptr)) return 0;
  if (f.remove(why)) return 1;
  f.set_read_only(true, nullptr);
  return 0;
}
