#include "preview.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "log_transaction.h"
#include "machine_rows.h"
#include "messages.h"
#include "reason_codes.h"
#include "run_loading.h"
#include "text_file.h"
#include "undo_run.h"

namespace {

// What a run would do with one entry, as --list shows it.
enum preview_state {
  PREVIEW_RESTORE,
  PREVIEW_RESTORE_KEEPING,  // a file in the way would be kept under a new name
  PREVIEW_MISSING,
  PREVIEW_UNREACHABLE,
  PREVIEW_NOT_A_FILE,
  PREVIEW_BLOCKED,      // something has the old name: no rename over it
  PREVIEW_NOT_ASKED,    // neither a move nor a rename
  PREVIEW_FOLDER_GONE,  // the old place's folder is not there: a restore would fail
  PREVIEW_STATES
};

// The state's word in comma-separated values: one word each, stable for
// scripts that read them.
const char* const kStateWords[PREVIEW_STATES] = {"restore",     "restore-keeping", "missing",
                                                 "unreachable", "not-a-file",      "blocked",
                                                 "not-asked",   "folder-gone"};

struct preview_row {
  preview_state state;
  std::string line;    // as the list shows it
  std::string reason;  // what could not be told, or what is in the way
};

preview_row preview(undo_run& run, const undo_entry& e) {
  // The paths as the log has them, and where they are here.
  const std::string& from = e.new_path;
  const std::string& to = e.old_path;
  std::string from_here, to_here, not_here;
  if (!paths_here(run, e, &from_here, &to_here, &not_here))
    return {PREVIEW_UNREACHABLE, text::list_unreachable(from, not_here), not_here};
  const bool move = e.kind == KIND_MOVE;
  const plan p = e.kind == KIND_OTHER ? run.files.look(from_here)
                                      : run.files.plan_restore(move, from_here, to_here);
  switch (p.state) {
    case PLAN_MISSING:
      return {PREVIEW_MISSING, text::list_missing(from), ""};
    case PLAN_UNREACHABLE:
      return {PREVIEW_UNREACHABLE, text::list_unreachable(from, p.why), p.why};
    default:
      break;
  }
  if (e.kind == KIND_OTHER)
    return {PREVIEW_NOT_ASKED, text::list_not_asked(from), text::not_asked_reason()};
  switch (p.state) {
    case PLAN_NOT_A_FILE:
      return {PREVIEW_NOT_A_FILE, text::list_not_a_file(from), p.why};
    case PLAN_RESTORE_KEEPING:
      return {PREVIEW_RESTORE_KEEPING, text::list_restore_keeping(move, from, to, p.kept),
              text::kept_reason(p.kept)};
    case PLAN_FINISH_COPY:
      return {PREVIEW_RESTORE, text::list_restore_bytes_there(move, from, to),
              text::bytes_there_reason()};
    case PLAN_REFUSED:
      return {PREVIEW_BLOCKED, text::list_refused(move, from, to, p.why), p.why};
    case PLAN_BLOCKED:
      return {PREVIEW_BLOCKED, text::list_blocked(move, from, to), p.why};
    case PLAN_FOLDER_GONE:
      return {PREVIEW_FOLDER_GONE, text::list_folder_gone(move, from, to, p.why), p.why};
    default:
      return {PREVIEW_RESTORE, text::list_restore(move, from, to), ""};
  }
}

// The row a program reads of one entry (--csv, --json).
entry_row machine_row(const undo_entry& e, const preview_row& row) {
  return {kStateWords[row.state], e.kind, e.old_path, e.new_path, "", row.reason,
          reason_code(row.reason)};
}

// A part of a log a take-up makes, read as its file would be.
class part_file : public disk_file {
 public:
  explicit part_file(const std::string& bytes) : bytes_(bytes) {}
  long read(char* buf, size_t size, std::string*) override {
    const size_t n = std::min(size, bytes_.size() - at_);
    std::memcpy(buf, bytes_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  int write(const char*, size_t, std::string* why) override { return refused(why); }
  int sync(std::string* why) override { return refused(why); }
  int info(file_info*, std::string* why) override { return refused(why); }
  int truncate(uint64_t, std::string* why) override { return refused(why); }
  long copy_to(disk_file&, size_t, copy_way, fs_result* how, std::string* why) override {
    *how = FS_FAILED;
    return refused(why) - 1;
  }
  void start_writing() override {}
  int set_read_only(bool, std::string* why) override { return refused(why); }
  int sync_volume(std::string* why) override { return refused(why); }
  int remove(std::string* why) override { return refused(why); }
  int close(std::string*) override { return 1; }

 private:
  static int refused(std::string* why) {
    if (why) *why = "a preview only reads";
    return 0;
  }
  const std::string& bytes_;
  size_t at_ = 0;
};

// Loads one log, open in `reader`, whole, asking what a run would ask.
step_result list_load(undo_run& run, line_reader& reader, const std::string& name,
                      const std::function<void(std::string_view)>& out) {
  try {
    if (step_result end = load_log(run, reader, name, false)) return end;
  } catch (const std::bad_alloc&) {
    out(text::memory_error());
    return EXIT_NO_MEMORY;
  }
  return kGoOn;
}

// The log, when no run is to be taken up: action.log, or virus.id. Ends
// with EXIT_DONE when there is neither.
step_result load_the_log(undo_run& run, const std::function<void(std::string_view)>& out) {
  std::unique_ptr<disk_file> log;
  if (step_result end = open_log(run, &log)) return end;
  line_reader reader(*log);
  return list_load(run, reader, run.log_name, out);
}

// What the next run reads, decided as it decides it: after a run that did
// not finish, the log that taking it up makes (its files' names in
// *sources), read as that run reads it; otherwise the log.
step_result load_what_a_run_reads(undo_run& run, const journal_state& left,
                                  const std::function<void(std::string_view)>& out,
                                  std::vector<std::string>* sources) {
  std::string why;
  const log_transaction::left_state state = log_transaction::what_is_left(run.fs, left, &why);
  if (state == log_transaction::LEFT_BACKUP_CHANGED) {
    out(text::list_backup_changed(why));
    return EXIT_LOG_FAILED;
  }
  if (state != log_transaction::LEFT_PLACING && state != log_transaction::LEFT_TAKE_UP)
    return load_the_log(run, out);
  choose_format(run, left.log_name);
  if (step_result end = check_log_name(run, run.log_name)) return end;
  // virus.old taken up is read with the drive letters given before, and
  // refused for no length; a new log put in place is read as any log.
  if (state == log_transaction::LEFT_TAKE_UP) {
    run.taking_up = true;
    give_drive_letters_left(run, left);
  }
  std::vector<log_transaction::log_part> parts;
  try {
    if (!log_transaction::parts_left(run.fs, left, state, &parts, &why)) {
      out(text::list_cannot_take_up(why));
      return EXIT_LOG_FAILED;
    }
  } catch (const std::bad_alloc&) {
    out(text::memory_error());
    return EXIT_NO_MEMORY;
  }
  for (const log_transaction::log_part& part : parts) {
    sources->push_back(part.name);
    part_file file(part.bytes);
    line_reader reader(file);
    if (step_result end = list_load(run, reader, part.name, out)) return end;
  }
  return kGoOn;
}

// The entries listed, by state.
struct listed_counts {
  size_t state[PREVIEW_STATES] = {};
  size_t chosen = 0;  // the entries --only selects
};

// Lists the entries selected, newest first, and counts them.
listed_counts list_entries(undo_run& run, const std::function<void(std::string_view)>& out) {
  listed_counts c;
  undo_entry e;
  for (size_t i = run.entry_table.size(); i-- > 0;) {
    if (run.entry_table.kind(i) == KIND_LINE) continue;
    run.entry_table.get(i, &e);
    if (e.kind == KIND_KEPT) continue;
    if (!entry_selected(run, e.old_path)) continue;
    ++c.chosen;
    const preview_row row = preview(run, e);
    ++c.state[row.state];
    out(machine(run.opts) ? state_row(row_style_of(run.opts), machine_row(e, row))
                          : row.line + "\n");
  }
  return c;
}

// The counts as the JSON object that ends the rows.
std::string counts_json(const undo_run& run, const listed_counts& c) {
  std::vector<std::pair<std::string, size_t>> counts = {{"entries", run.entry_table.entries()},
                                                        {"selected", c.chosen}};
  for (int s = 0; s < PREVIEW_STATES; ++s) counts.emplace_back(kStateWords[s], c.state[s]);
  return json_counts(counts);
}

std::string counts_text(const undo_run& run, const listed_counts& c) {
  const size_t total = run.entry_table.entries();
  const std::string entries =
      !run.opts.chooses() ? text::list_entries(total) : text::list_selected_counts(c.chosen, total);
  return text::list_counts(entries, c.state[PREVIEW_RESTORE] + c.state[PREVIEW_RESTORE_KEEPING],
                           c.state[PREVIEW_RESTORE_KEEPING], c.state[PREVIEW_MISSING],
                           c.state[PREVIEW_UNREACHABLE], c.state[PREVIEW_NOT_A_FILE],
                           c.state[PREVIEW_BLOCKED], c.state[PREVIEW_FOLDER_GONE],
                           c.state[PREVIEW_NOT_ASKED]);
}

}  // namespace

std::string preview_state_word(undo_run& run, const undo_entry& e) {
  return kStateWords[preview(run, e).state];
}

int list_undo(console_io& io, disk& d, const std::function<void(std::string_view)>& out,
              const run_options& options) {
  undo_run run(io, d, options);
  run.listing = true;
  give_drive_letters(run);
  // For a program, the output holds the rows alone; what is said instead
  // goes where the questions go.
  const row_style style = row_style_of(options);
  const auto said = [&](std::string_view words) {
    if (machine(options))
      io.write(words);
    else
      out(words);
  };
  journal_state left;
  std::string why;
  switch (journal::peek(d, &left, &why)) {
    case journal::LOCKED:
      break;
    case journal::BUSY:
      // No plan: the entries are that run's to change. As comma-separated
      // values not even the header is written, so that no program takes an
      // empty table for a plan.
      said(text::list_another_run());
      return EXIT_BUSY;
    default:
      said(text::list_untrusted(why));
      return EXIT_LOG_FAILED;
  }
  std::vector<std::string> sources;  // the files a take-up reads, if any
  if (step_result end = load_what_a_run_reads(run, left, said, &sources)) {
    if (*end == EXIT_DONE) {  // there is no log
      if (machine(options)) out(start_of_rows(options) + state_header(style));
      if (options.json) out(json_counts({{"entries", 0}, {"selected", 0}}));
      said(text::no_log());
    }
    return *end;
  }
  if (run.too_many) {
    said(text::list_too_many(run.log_name, max_entries));
    return EXIT_TOO_MANY;
  }
  // Rows for a program are the rows alone: no heading.
  if (machine(options))
    out(start_of_rows(options) + state_header(style));
  else
    out(sources.empty() ? text::list_heading(run.log_name) : text::list_taken_up_heading(sources));
  const listed_counts counted = list_entries(run, out);
  if (options.json)
    out(counts_json(run, counted));
  else if (!options.csv)
    out(counts_text(run, counted));
  if (run.past_limit) said(text::list_past_limit(run.past_limit, max_entries));
  return EXIT_DONE;
}
