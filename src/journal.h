// The journal: the file OM_UNDO.RUN in the log's folder, which a run holds
// locked while it lives and which says, at each step that could be cut
// short, what the next run must do to finish it. Written once, above the
// disk's primitives, for every system.
//
//   (no marker) --lock--> EMPTY: a run is starting; nothing to take up
//   EMPTY --mark_handed--> HANDED log L (identity, size): the log is being,
//       or has been, handed over to virus.old with one rename. A next run
//       finds L still under the log's name (nothing was handed over: it
//       starts afresh) or under virus.old (it takes virus.old up again).
//     HANDED + fold L' S: lines the scanner wrote to a new log L' since are
//       being added to virus.old, whose size was S: a next run cuts
//       virus.old back to S and adds OM_UNDO.TMP again, if that is L'.
//     HANDED + copy C: a copy beside its target, not yet in place; a next
//       run deletes C if it is still that file and has the copy's shape.
//     HANDED + copying C: a copy about to be made; a next run deletes C
//       only while it is empty, of its own (one name) and the tool's
//       owner's: what a kill between its creation and its note left.
//   HANDED --mark_placing--> PLACING new log N: the new log is whole and
//       flushed as OM_UNDO.NEW; a next run only puts it in place. No
//       answer given by this run is ever taken up again.
//     PLACING + append A S: the scanner had started a new log A of S
//       bytes; the new log's lines are being appended to it: a next run
//       appends what is missing.
//   any --finish--> (no marker): the run is done; its files are safe.
//
// The marker is trusted only when it is a regular file of its own (not a
// link, one name), owned by the user running the tool or by the superuser:
// anyone else who can write to the folder could otherwise plant it.
#ifndef OM_UNDO_JOURNAL_H
#define OM_UNDO_JOURNAL_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disk.h"
#include "restorer.h"

/// The journal's file names, beside the log.
extern const char kMarkerName[];    // "OM_UNDO.RUN"
extern const char kNewLogName[];    // "OM_UNDO.NEW": the new log while it is written
extern const char kTakenUpName[];   // "OM_UNDO.TMP": a scanner's log being added to virus.old
extern const char kBackupName[];    // "virus.old"

/// What a marker says.
struct journal_state {
  enum phase_t { EMPTY, HANDED, PLACING } phase = EMPTY;
  std::string log_name;     // the log handed over: "action.log" or "virus.id"
  bool identified = false;  // the handed-over log's identity is known (not an older marker)
  file_id handed;
  uint64_t handed_size = 0;
  bool folding = false;
  file_id fold_log;
  uint64_t fold_size = 0;
  file_id new_log;  // PLACING
  bool appending = false;
  file_id append_log;
  uint64_t append_size = 0;
  std::vector<std::pair<std::string, file_id>> copies;
};

/// Reads a marker's text. 1, or 0 when it says something this tool never
/// writes.
int parse_journal(const std::string& text, journal_state* state);
/// The marker's text for `state`, copies included.
std::string journal_text(const journal_state& state);

class journal : public copy_notes {
 public:
  explicit journal(disk& d) : disk_(d) {}
  journal(const journal&) = delete;
  journal& operator=(const journal&) = delete;

  enum lock_result {
    LOCKED,     // this run holds the folder; state() is what an earlier run left
    BUSY,       // another run is working here
    UNTRUSTED,  // the marker is not one this tool made, or says what it never says
    FAILED,     // the marker could not be made or read
  };
  /// Takes the log's folder for this run.
  lock_result lock(std::string* why);
  /// Reads the marker without taking the folder, for a preview: LOCKED when
  /// there is none or it is read; as lock() otherwise.
  static lock_result peek(disk& d, journal_state* state, std::string* why);

  const journal_state& state() const { return state_; }
  /// The copies an earlier run named, as the marker said when it was
  /// locked (later steps of this run drop them from the marker).
  const std::vector<std::pair<std::string, file_id>>& copies_left() const { return left_copies_; }

  /// Each of these records one step, on the disk when it returns (1), or
  /// says why not (0).
  int mark_handed(const std::string& log_name, const file_info& log, std::string* why);
  int mark_fold(const file_id& log, uint64_t backup_size, std::string* why);
  int mark_folded(std::string* why);
  int mark_placing(const file_id& new_log, std::string* why);
  int mark_append(const file_id& log, uint64_t size, std::string* why);
  /// Back to EMPTY: nothing for a next run to take up.
  int clear(std::string* why);
  /// Removes the marker: the run has finished and its files are safe.
  int finish(std::string* why);

  void note_copy_to_come(const std::string& path) override;
  void note_copy(const std::string& path, const file_id& id) override;
  void forget_copies() override;

 private:
  int write(const std::string& line, std::string* why);

  disk& disk_;
  std::unique_ptr<disk_file> marker_;
  bool name_unsynced_ = false;  // made by this run; its name not yet on the disk
  journal_state state_;
  std::vector<std::pair<std::string, file_id>> left_copies_;
  uint64_t said_ = 0;  // the size of the marker without the copies' notes
};

#endif
