// The journal: the file OM_UNDO.RUN in the log's folder, which a run holds
// locked while it lives and which says, at each step that could be cut
// short, what the next run must do to finish it. It is only ever added to:
// a file system may not cut a file shorter as asked (FAT through FUSE), so
// nothing is cut, and every line carries a check of its own words, so that
// a line a kill cut short says nothing even when a later run adds lines
// after it. The log's transaction (log_transaction.h) writes and replays
// it; this file keeps its text and the marker file.
//
//   (no marker) --lock--> EMPTY: a run is starting; nothing to take up
//   EMPTY --handed--> HANDED log L (identity, and the content read of it):
//       the log is being, or has been, handed over to virus.old with one
//       rename, with the drive letters given for it. A next run finds L
//       still under the log's name (nothing was handed over: it starts
//       afresh) or under virus.old (it takes virus.old up again).
//     HANDED + drop/keep/restore/all I: the operator's answer for entry I
//       of virus.old (N, S, Y, A from I on), noted before it is acted on:
//       a next run takes it as given and asks nothing for it.
//     HANDED + fold L' S ... backup C ... folded: the scanner's new log L'
//       is taken aside as OM_UNDO.TMP and joined after virus.old (whose
//       size was S) in a new file that replaces virus.old, of content C.
//     HANDED + copying/copy C ... settled: a copy beside its target, not
//       yet in place; a next run deletes C if it is still that file.
//     HANDED + respelling T F ... as N: the file F is given its name in
//       another letter case N in two steps, through the name T of the tool's
//       own beside it; noted on the disk before the first. A next run gives
//       T, if it is still that file, the name N (or else F back). The
//       latest note for each T holds, until the marker goes.
//   HANDED --placing--> PLACING new log N of content C: the new log is whole
//       and flushed as OM_UNDO.NEW; a next run only puts it in place. No
//       answer given by this run is ever taken up again.
//     PLACING + merge L' ... placing N' ... merged: the scanner had started
//       a new log L': it is taken aside as OM_UNDO.TMP and the new log N'
//       is ours followed by its lines, put in place in its stead.
//   any --reset--> EMPTY; any --finish--> (no marker): the run is done.
//
// Files are named by identity and by content (size and a hash of the
// bytes): a file system that numbers its files anew (FAT, once the kernel
// forgets a file, or after a remount) still has the same bytes.
//
// The marker is trusted only when it is a regular file of its own (not a
// link, one name), owned by the user running the tool or by the system
// (trusted_file.h): anyone else who can write to the folder could
// otherwise plant it. The new log is trusted as the marker names it, by
// identity or content, never by its owner: it takes the old log's.
#ifndef OM_UNDO_JOURNAL_H
#define OM_UNDO_JOURNAL_H

#include <cstdint>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content_id.h"
#include "disk.h"
#include "restorer.h"

/// The journal's file names, beside the log.
extern const char kMarkerName[];    // "OM_UNDO.RUN"
extern const char kNewLogName[];    // "OM_UNDO.NEW": the new log while it is written
extern const char kTakenUpName[];   // "OM_UNDO.TMP": a scanner's log being joined to ours
extern const char kJoinedName[];    // "OM_UNDO.ADD": two logs joined, before it replaces one
extern const char kBackupName[];    // "virus.old"

/// What a marker says.
struct journal_state {
  enum phase_t { EMPTY, HANDED, PLACING } phase = EMPTY;
  std::string log_name;     // the log handed over: "action.log" or "virus.id"
  bool identified = false;  // the handed-over log's identity is known (not an older marker)
  file_id handed;
  uint64_t handed_size = 0;
  bool read_known = false;  // what the run read of it, before the hand-over
  content_id read;
  // The drive letters given before the hand-over: volume, letter ('-' for
  // a volume skipped).
  std::vector<std::pair<std::string, char>> drives;
  // The operator's answers, by entry of virus.old.
  std::set<size_t> dropped, kept, restoring;
  bool all = false;  // A, from all_from down
  size_t all_from = 0;
  // Joining the scanner's new log to virus.old.
  bool folding = false;
  file_id fold_log;
  uint64_t fold_size = 0;
  bool backup_known = false;  // virus.old is, or is about to be, of this content
  content_id backup;
  // PLACING.
  file_id new_log;
  bool new_known = false;
  content_id new_content;
  bool merging = false;        // the scanner's new log is taken aside, to follow ours
  bool merge_pending = false;  // ... and not yet gone
  bool appending = false;      // an older marker: appending to the scanner's log
  file_id append_log;
  uint64_t append_size = 0;
  std::vector<std::pair<std::string, file_id>> copies;
  std::map<std::string, std::string> copy_sources;  // copy -> the file it is made from
  // Files kept aside to make room for a restore: old place -> kept name.
  std::map<std::string, std::string> kept_aside;
  std::string aside;  // the old place the next "as" line is for
  // Changes of letter case begun, the latest for each name in between.
  std::vector<respelling> respellings;
  bool older = false;  // written by a version before checked lines
};

/// Reads a marker's text. 1, or 0 when it says something this tool never
/// writes.
int parse_journal(const std::string& text, journal_state* state);
/// A marker's text that says what `state` says (its answers and copies
/// included), as a run writes it.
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
  /// there is none or it is read; BUSY while a run holds it; as lock()
  /// otherwise.
  static lock_result peek(disk& d, journal_state* state, std::string* why);

  /// What the marker says now: what an earlier run left, and this run's
  /// steps since.
  const journal_state& state() const { return state_; }
  /// What an earlier run left, as the marker said when it was locked.
  const journal_state& left() const { return left_; }
  const std::vector<std::pair<std::string, file_id>>& copies_left() const { return left_.copies; }

  /// Each of these records one step, on the disk when it returns (1), or
  /// says why not (0).
  int mark_handed(const std::string& log_name, const file_info& log, const content_id& read,
                  const std::vector<std::pair<std::string, char>>& drives, std::string* why);
  int mark_fold(const file_id& log, uint64_t backup_size, std::string* why);
  int mark_backup(const content_id& backup, std::string* why);
  int mark_folded(std::string* why);
  int mark_placing(const file_id& new_log, const content_id& content, std::string* why);
  int mark_merge(const file_id& log, std::string* why);
  int mark_merged(std::string* why);
  /// An answer for entry `index`: 'N', 'S', 'Y' or 'A'. Flushed when
  /// `flush` is set; otherwise on the disk with the next step that is.
  int mark_answer(char answer, size_t index, bool flush, std::string* why);
  /// The same answer for each of `indices`, in one write.
  int mark_answers(char answer, const std::vector<size_t>& indices, bool flush, std::string* why);
  /// A drive letter given ('-': the volume skipped) after the hand-over.
  int mark_drive(const std::string& volume, char letter, std::string* why);
  /// Back to EMPTY: nothing for a next run to take up.
  int clear(std::string* why);
  /// Removes the marker: the run has finished and its files are safe.
  int finish(std::string* why);

  void note_copy_to_come(const std::string& path, const std::string& source) override;
  void note_copy(const std::string& path, const file_id& id) override;
  void forget_copies() override;
  void note_kept_aside(const std::string& path, const std::string& kept) override;
  void note_respelling(const respelling& r) override;

 private:
  int add(const std::string& words, bool flush, std::string* why);

  disk& disk_;
  std::unique_ptr<disk_file> marker_;
  bool name_unsynced_ = false;  // made by this run; its name not yet on the disk
  bool cut_tail_ = false;       // the marker ends in a line cut short
  bool fresh_ = true;           // nothing in the marker yet, not even its header
  journal_state state_, left_;
};

#endif
