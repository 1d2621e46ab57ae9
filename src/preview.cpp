#include "preview.h"

#include <memory>
#include <new>
#include <vector>

#include "messages.h"
#include "run_loading.h"
#include "selection.h"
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
  PREVIEW_BLOCKED,          // something has the old name: no rename over it
  PREVIEW_NOT_ASKED,        // neither a move nor a rename
  PREVIEW_STATES
};

// The state's word in comma-separated values: one word each, stable for
// scripts that read them.
const char* const kStateWords[PREVIEW_STATES] = {
    "restore", "restore-keeping", "missing", "unreachable", "not-a-file", "blocked", "not-asked"};

struct preview_row {
  preview_state state;
  std::string line;    // as the list shows it
  std::string reason;  // what could not be told, or what is in the way
};

preview_row preview(undo_run& run, const undo_entry& e) {
  const std::string& from = e.new_path;
  const std::string& to = e.old_path;
  const bool move = e.kind == KIND_MOVE;
  const plan p =
      e.kind == KIND_OTHER ? run.files.look(from) : run.files.plan_restore(move, from, to);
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
    default:
      return {PREVIEW_RESTORE, text::list_restore(move, from, to), ""};
  }
}

// One row of comma-separated values. On a console a field's control bytes
// are shown as escapes, as everywhere; for a file or a pipe its bytes are
// kept, so that a CSV reader gives the paths back exactly.
std::string csv_row(const undo_run& run, const undo_entry& e, const preview_row& row) {
  const auto field = [&run](const std::string& value) {
    return csv_field(run.opts.output_is_console ? text::visible(value) : value);
  };
  const char* kind = e.kind == KIND_MOVE ? "move" : e.kind == KIND_RENAME ? "rename" : "other";
  return std::string(kStateWords[row.state]) + "," + kind + "," + field(e.old_path) + "," +
         field(e.new_path) + "," + field(row.reason) + "\r\n";
}

// Loads one more log for the preview, whole, asking what a run would ask.
step_result list_load(undo_run& run, const std::string& name,
                      const std::function<void(std::string_view)>& out) {
  std::unique_ptr<disk_file> log;
  std::string why;
  const fs_result r = run.fs.open_read(name, &log, &why);
  if (r == FS_NOT_FOUND) return kGoOn;
  if (r != FS_DONE) {
    run.io.write(text::cannot_open(name, why));
    return EXIT_LOG_FAILED;
  }
  line_reader reader(*log);
  try {
    if (step_result end = load_log(run, reader, name, false)) return end;
  } catch (const std::bad_alloc&) {
    out(text::memory_error());
    return EXIT_NO_MEMORY;
  }
  return kGoOn;
}

// What the next run reads: after a run that did not finish, virus.old and
// what the scanner wrote since (or the new log to put in place), their
// names in *sources; otherwise the log. Ends with EXIT_DONE when there is
// no log.
step_result load_what_a_run_reads(undo_run& run, const journal_state& left,
                                  const std::function<void(std::string_view)>& out,
                                  std::vector<std::string>* sources) {
  file_info log;
  const bool handed_over =
      left.phase == journal_state::HANDED &&
      !(left.identified && run.fs.stat(left.log_name, false, &log, nullptr) == FS_DONE &&
        log.id == left.handed);
  if (handed_over) {
    choose_format(run, left.log_name);
    *sources = {kBackupName, left.log_name};
  } else if (left.phase == journal_state::PLACING) {
    choose_format(run, left.log_name);
    *sources = {left.log_name, kNewLogName};
  }
  if (!sources->empty()) {
    for (const std::string& name : *sources)
      if (step_result end = list_load(run, name, out)) return end;
    return kGoOn;
  }
  std::unique_ptr<disk_file> opened;
  if (step_result end = open_log(run, &opened)) return end;
  opened.reset();
  return list_load(run, run.log_name, out);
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
    if (!selected(run.opts.only, e.old_path, run.opts.names_ignore_case)) continue;
    ++c.chosen;
    const preview_row row = preview(run, e);
    ++c.state[row.state];
    out(run.opts.csv ? csv_row(run, e, row) : row.line + "\n");
  }
  return c;
}

std::string counts_text(const undo_run& run, const listed_counts& c) {
  const size_t total = run.entry_table.entries();
  const std::string entries = run.opts.only.empty() ? text::list_entries(total)
                                                    : text::list_selected_counts(c.chosen, total);
  return text::list_counts(
      entries, c.state[PREVIEW_RESTORE] + c.state[PREVIEW_RESTORE_KEEPING],
      c.state[PREVIEW_RESTORE_KEEPING], c.state[PREVIEW_MISSING], c.state[PREVIEW_UNREACHABLE],
      c.state[PREVIEW_NOT_A_FILE], c.state[PREVIEW_BLOCKED], c.state[PREVIEW_NOT_ASKED]);
}

}  // namespace

int list_undo(console_io& io, disk& d, const std::function<void(std::string_view)>& out,
              const run_options& options) {
  undo_run run(io, d, options);
  run.listing = true;
  give_drive_letters(run);
  // As comma-separated values, the output holds the rows alone; what is
  // said instead goes where the questions go.
  const auto said = [&](const std::string& words) {
    if (options.csv)
      io.write(words);
    else
      out(words);
  };
  journal_state left;
  std::string why;
  if (journal::peek(d, &left, &why) != journal::LOCKED) {
    out(text::list_untrusted(why));
    return EXIT_LOG_FAILED;
  }
  std::vector<std::string> sources;  // the files a take-up reads, if any
  if (step_result end = load_what_a_run_reads(run, left, out, &sources)) {
    if (*end == EXIT_DONE) {  // there is no log
      if (options.csv) out(text::csv_header());
      said(text::no_log());
    }
    return *end;
  }
  if (run.too_many) {
    out(text::list_too_many(run.log_name, max_entries));
    return EXIT_TOO_MANY;
  }
  // Comma-separated values are the rows alone: no heading.
  if (options.csv)
    out(text::csv_header());
  else
    out(sources.empty() ? text::list_heading(run.log_name) : text::list_taken_up_heading(sources));
  const listed_counts counted = list_entries(run, out);
  if (!options.csv) out(counts_text(run, counted));
  return EXIT_DONE;
}

std::string csv_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}
