#include "undo_run.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <tuple>

#include "action_log.h"
#include "csv_cells.h"
#include "gathered_console.h"
#include "local_paths.h"
#include "messages.h"
#include "preview.h"
#include "reason_codes.h"
#include "run_identity.h"
#include "run_loading.h"
#include "selection.h"
#include "text_file.h"

namespace {

const int kCtrlC = 3;
const int kEsc = 27;

void say(undo_run& run, const std::string& shown) {
  run.progress.erase();  // nothing is written over a copy's progress
  if (!run.pending.empty()) {
    run.held += shown;  // after a restore whose result is not known yet
    return;
  }
  run.io.write(shown);
}

std::string time_now(const undo_run& run) {
  return run.opts.now ? run.opts.now() : local_time_with_offset();
}

// Adds a line to the record; the first failure is said, once, and the run
// goes on without it. A record that cannot be believed is said with the
// first line, which goes under another name.
void record_line(undo_run& run, const std::string& line) {
  const bool first = !run.record.started();
  std::string why;
  if (!run.record.add(line, &why)) {
    if (!why.empty()) say(run, text::cannot_write_record(run.record.name(), why));
  } else if (first && !run.record.distrusted().empty()) {
    say(run, text::record_elsewhere(kRecordName, run.record.distrusted(), run.record.name()));
  }
}

// The lines the record and its table have gathered, written: before a
// question, before a copy.
void write_records(undo_run& run) {
  run.record.write_gathered();
  run.table.write_gathered();
}

// One entry acted on or looked at: its line in the record, and its row in
// the record's table.
void record_entry(undo_run& run, const std::string& line, entry_row row) {
  record_line(run, line);
  if (run.table.broken()) return;
  if (row.code.empty()) row.code = reason_code(row.reason);
  std::string why;
  const bool first = !run.table.started();
  if (!run.table.add(table_row(run.opts, time_now(run), row), &why)) {
    if (!why.empty()) say(run, text::cannot_write_record(run.table.name(), why));
  } else if (first && !run.table.distrusted().empty()) {
    say(run, text::record_elsewhere(kTableName, run.table.distrusted(), run.table.name()));
  }
}

// What became of one selected entry (line `index` of the table), for a
// program that reads the run's rows (--csv, --json).
void report(undo_run& run, size_t index, entry_row row) {
  if (index < run.reported.size()) run.reported[index] = true;
  if (!run.rows_out) return;
  if (row.code.empty()) row.code = reason_code(row.reason);
  run.rows_out(outcome_row(row_style_of(run.opts), row));
}

// Whether the run is about line `i` of the table, entry `e`: the plan's
// rows name it, or --only and --exclude select it.
bool entry_selected(const undo_run& run, size_t i, const undo_entry& e) {
  if (!run.opts.plan.empty()) return i < run.planned.size() && run.planned[i] != run.kNoRow;
  return entry_selected(run, e.old_path);
}

}  // namespace

undo_run::undo_run(console_io& console, disk& d, const run_options& options)
    : io(console),
      fs(d),
      opts(options),
      files(d, &marker),
      marker(d),
      transaction(d, marker),
      // Each run's lines in the record stand apart from the last run's.
      record(
          d, kRecordName,
          [this](bool empty) {
            return (empty ? "" : "\n") +
                   text::record_heading(time_now(*this), log_name, opts.run_id, opts.user,
                                        opts.host, opts.folder, opts.version,
                                        text::arguments_shown(opts.arguments));
          },
          true, options.clock),
      table(
          d, kTableName, [](bool empty) { return empty ? table_header() : ""; }, false,
          options.clock),
      progress(console, options.clock) {
  // A copy shows how far it is only while its question is the last thing
  // on the screen, not while later lines wait for its group.
  files.report_copies([this](uint64_t copied, uint64_t size) {
    if (pending.empty()) progress.update(copied, size);
  });
  files.use_clock(options.clock);
  // Under A the small copies of a group are made several at once, unless
  // each file is to be taken in turn.
  if (!options.one_at_a_time) files.copy_at_once(&pool);
}

// The reader and the writer of one log format, chosen once with the log.
struct log_format {
  /// 1 an entry, 0 a line that is no entry (then `e` is its KIND_LINE),
  /// kNoKey when a question found no key.
  int (*parse)(undo_run& run, undo_entry& e, std::string_view line);
  void (*write)(const undo_run& run, std::string& out, const undo_entry& e);
  /// Whether a line would become an entry; asks nothing.
  int (*would_accept)(std::string_view line);
  /// Where a line's entry can go straight into the table, and back out of
  /// it, without an undo_entry between: stores it (1), or keeps a line that
  /// is no entry, unless it is empty (0); writes entry i's line. Null where
  /// that is not so.
  int (*store)(undo_run& run, std::string_view line);
  void (*write_stored)(const undo_run& run, std::string& out, size_t i);
};

namespace {

const int kNoKey = -2;

const log_format kActionLog = {
    [](undo_run&, undo_entry& e, std::string_view line) { return parse_action_line(e, line); },
    [](const undo_run&, std::string& out, const undo_entry& e) { write_action_line(out, e); },
    [](std::string_view line) {
      action_parts parts;
      return split_action_line(parts, line);
    },
    [](undo_run& run, std::string_view line) {
      action_parts parts;
      const int entry = split_action_line(parts, line);
      if (entry)
        run.entry_table.push_back(parts.kind, parts.old_path, parts.new_path, parts.middle, false);
      else if (!parts.middle.empty())
        run.entry_table.push_line(parts.middle);
      return entry;
    },
    [](const undo_run& run, std::string& out, size_t i) {
      const compact_table& t = run.entry_table;
      write_action_line(out, t.kind(i), t.old_path(i), t.new_path(i), t.extra(i));
    },
};

const log_format kIdList = {
    [](undo_run& run, undo_entry& e, std::string_view line) {
      std::string volume;
      for (;;) {
        const int parsed = parse_id_line(e, line, run.drive_map, &volume);
        if (parsed != PARSE_UNMAPPED) return parsed;
        // Lines read after the hand-over ask nothing: a question there could
        // only be answered with the log already handed over. Their volume
        // stays as it was written.
        if (run.late) {
          skip_volume(run.drive_map, volume);
          say(run, text::late_volume_kept(volume));
          continue;
        }
        // Without questions, the letters are those --drive gave.
        if (run.opts.yes || (run.listing && !run.opts.drives.empty())) {
          skip_volume(run.drive_map, volume);
          say(run, text::volume_not_given(volume));
          ++run.volumes_not_given;
          continue;
        }
        write_records(run);  // what the record has gathered, before a question
        const drive_answer answer = ask_drive_letter(run.io, run.drive_map, volume);
        if (answer == DRIVE_STOPPED) run.stopped_by_key = 1;
        if (answer == DRIVE_NO_KEY || answer == DRIVE_STOPPED) return kNoKey;
        // Taking up a run cut short, virus.old is handed over already: the
        // letter is noted at once, not asked again should this run be cut
        // short too. A preview of that take-up notes nothing.
        if (run.taking_up && !run.listing) {
          const int letter = find_volume(run.drive_map, volume);
          std::string ignored;
          run.marker.mark_drive(volume, letter ? static_cast<char>(letter) : '-', &ignored);
        }
      }
    },
    [](const undo_run& run, std::string& out, const undo_entry& e) {
      write_id_line(out, e, run.drive_map);
    },
    // A volume without a letter yet still counts.
    [](std::string_view line) {
      id_line_parts parts;
      return split_id_line(line, parts);
    },
    nullptr,
    nullptr,
};

// The drive letters given so far, for the journal: each volume with its
// letter, or '-' for one skipped.
std::vector<std::pair<std::string, char>> drive_answers(const undo_run& run) {
  std::vector<std::pair<std::string, char>> given;
  for (int i = 0; i < 26; ++i)
    if (run.drive_map.slot[i].taken)
      given.emplace_back(run.drive_map.slot[i].volume, static_cast<char>('A' + i));
  for (const std::string& volume : run.drive_map.skipped) given.emplace_back(volume, '-');
  return given;
}

}  // namespace

void choose_format(undo_run& run, const std::string& log_name) {
  run.log_name = log_name;
  run.action_log_format = log_name != "virus.id";
  run.format = run.action_log_format ? &kActionLog : &kIdList;
}

namespace {

// --- The start ------------------------------------------------------------

// The run ends before the log was handed over: the marker goes, nothing is
// left to take up.
int end_untouched(undo_run& run, int status) {
  std::string why;
  run.marker.finish(&why);
  return status;
}

// No key could be read, or the operator stopped, before anything was
// restored. After a take-up began, the journal stays for the next run.
int stopped_before_start(undo_run& run) {
  if (run.taking_up) {
    say(run, text::interrupted_taken_up_later());
    return EXIT_STOPPED;
  }
  if (run.stopped_by_key || run.fs.stop_requested())
    say(run, text::interrupted_untouched());
  else
    say(run, text::no_console());
  return end_untouched(run, EXIT_STOPPED);
}

step_result show_banner(undo_run& run) {
  if (run.opts.yes) return kGoOn;  // no key to start: it runs from a script
  // Keys typed before the banner is on the screen answer nothing.
  run.io.discard_typed_ahead();
  say(run, text::banner());
  key_press key;
  if (!run.io.read_key(&key) || key.code == kCtrlC || key.code == kEsc) {
    run.stopped_by_key = key.code == kCtrlC || key.code == kEsc;
    if (run.stopped_by_key || run.fs.stop_requested())
      say(run, text::interrupted_untouched());
    else
      say(run, text::no_console());
    return EXIT_STOPPED;
  }
  return kGoOn;
}

// Takes the log's folder for this run. A second run in the same folder
// would work on a log the first has already handed over.
step_result lock_folder(undo_run& run) {
  std::string why;
  switch (run.marker.lock(&why)) {
    case journal::LOCKED:
      return kGoOn;
    case journal::BUSY:
      say(run, text::another_run());
      return EXIT_BUSY;
    case journal::UNTRUSTED:
      say(run, text::marker_untrusted(why));
      return EXIT_LOG_FAILED;
    default:
      say(run, text::marker_failed(why));
      return EXIT_LOG_FAILED;
  }
}

// --- Loading --------------------------------------------------------------

// Progress dots, said a couple of hundred at a time rather than one by one,
// and always before whatever is said next.
struct gathered_dots {
  undo_run& run;
  size_t count = 0;
  void add() {
    if (++count == 200) out();
  }
  void out() {
    if (count) say(run, std::string(count, '.'));
    count = 0;
  }
};

// Reads lines into the entry table up to the end of what is there now. A
// last line without its line end is held back while `hold_cut_line` is set.
// A line that is no entry is kept in its place, to be written back, unless
// it is empty; it counts toward neither the limit nor the dots.
step_result load_lines(undo_run& run, line_reader& reader, bool hold_cut_line,
                       gathered_dots& dots) {
  std::string line;
  std::string why;
  undo_entry e;
  while (!run.too_many) {
    const int got = reader.next(line, &why, hold_cut_line);
    if (got < 0) {
      dots.out();
      say(run, text::cannot_read(run.log_name, why));
      return EXIT_LOG_FAILED;
    }
    if (got == 0) return kGoOn;
    const size_t entries = run.entry_table.entries();
    // Only a further line that would be an entry makes the log too long.
    // Once the log is handed over (lines the scanner added meanwhile, or a
    // take-up) it can no longer be refused: such lines stay in the log as
    // they are, for a later run.
    if (entries == max_entries && run.format->would_accept(line)) {
      if (!run.late && !run.taking_up) {
        run.too_many = 1;
        return kGoOn;
      }
      std::string_view kept(line);
      if (!kept.empty() && kept.back() == '\n') kept.remove_suffix(1);
      run.entry_table.push_line(kept);
      ++run.past_limit;
      continue;
    }
    const bool dot_due = entries % 5 == 0 && !run.listing;  // if the line is an entry
    if (run.format->store) {
      if (run.format->store(run, line) && dot_due) dots.add();
      continue;
    }
    // The entry's dot goes out before any question the line may bring.
    if (dot_due && run.format->would_accept(line)) dots.add();
    dots.out();
    // One entry to read into, its strings' storage reused line after line.
    e.kind = KIND_OTHER;
    e.drop = 0;
    e.note.clear();
    e.middle.clear();
    const int parsed = run.format->parse(run, e, line);
    if (parsed == kNoKey) return stopped_before_start(run);
    if (parsed)
      run.entry_table.push_back(e);
    else if (!e.middle.empty())
      run.entry_table.push_line(e.middle);
  }
  return kGoOn;
}

step_result load_entries(undo_run& run, line_reader& reader, bool hold_cut_line) {
  gathered_dots dots{run};
  try {
    const step_result end = load_lines(run, reader, hold_cut_line, dots);
    dots.out();
    return end;
  } catch (...) {
    dots.out();
    throw;
  }
}

// How many "\n" bytes there are in p[0, n), eight at a time: a word whose
// bytes are the text's, each "\n" turned to zero, has the top bit set in
// exactly its zero bytes after this arithmetic.
size_t count_line_ends(const char* p, size_t n) {
  const uint64_t ones = 0x0101010101010101u, low7 = ones * 0x7F;
  size_t count = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t x = w ^ (ones * '\n');
    // One bit at the top of each byte that was "\n": shifted down and
    // multiplied, they add up in the top byte.
    count += static_cast<size_t>(((~(((x & low7) + low7) | x | low7) >> 7) * ones) >> 56);
  }
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

// Whether the log `name` holds more than `room` further entries, told
// without building the table or asking anything: its lines are counted, and
// only when there are more lines than that is each looked at. A log that
// cannot be read here is left to the load to report. The lines and bytes
// counted go to *lines_seen and *bytes.
bool too_many_entries(undo_run& run, const std::string& name, size_t room, size_t* lines_seen,
                      uint64_t* bytes) {
  std::unique_ptr<disk_file> log;
  std::string why;
  if (run.fs.open_read(name, &log, &why) != FS_DONE) return false;
  std::vector<char> buf(1 << 16);
  size_t& lines = *lines_seen;
  char last = '\n';
  long n;
  while ((n = log->read(buf.data(), buf.size(), &why)) > 0) {
    lines += count_line_ends(buf.data(), static_cast<size_t>(n));
    *bytes += static_cast<uint64_t>(n);
    last = buf[static_cast<size_t>(n) - 1];
  }
  if (last != '\n') ++lines;  // a last line without its line end
  if (n < 0 || lines <= room) return false;
  log.reset();
  if (run.fs.open_read(name, &log, &why) != FS_DONE) return false;
  line_reader reader(*log);
  std::string line;
  size_t entries = 0;
  while (reader.next(line, &why) > 0) {
    if (run.format->would_accept(line) && ++entries > room) return true;
  }
  return false;
}

}  // namespace

step_result load_log(undo_run& run, line_reader& reader, const std::string& shown_name,
                     bool hold_cut_line) {
  if (!run.listing) say(run, text::reading(shown_name));
  if (!run.taking_up) {
    size_t lines = 0;
    uint64_t bytes = 0;
    if (too_many_entries(run, shown_name, max_entries - run.entry_table.entries(), &lines,
                         &bytes)) {
      run.too_many = 1;
      return kGoOn;
    }
    if (run.entry_table.size() == 0) run.entry_table.expect(lines, bytes);
  }
  try {
    if (step_result end = load_entries(run, reader, hold_cut_line)) return end;
  } catch (const std::bad_alloc&) {
    // Dropping a line for want of memory would lose it from the log.
    say(run, text::memory_error());
    return EXIT_NO_MEMORY;
  }
  if (run.fs.stop_requested()) return stopped_before_start(run);
  return kGoOn;
}

namespace {

// The log is refused as too long before anything was handed over (or, after
// a take-up, with the journal left for the next run).
int refuse_too_many(undo_run& run) {
  say(run, text::too_many(run.taking_up ? std::string(kBackupName) : run.log_name, max_entries,
                          run.taking_up));
  return run.taking_up ? EXIT_TOO_MANY : end_untouched(run, EXIT_TOO_MANY);
}

}  // namespace

// Only "not found" means there is no log: one that is there but cannot be
// opened ends the run with nothing touched.
step_result open_log(undo_run& run, std::unique_ptr<disk_file>* log) {
  std::string why;
  choose_format(run, "action.log");
  fs_result opened = run.fs.open_read(run.log_name, log, &why);
  if (opened == FS_NOT_FOUND) {
    choose_format(run, "virus.id");
    opened = run.fs.open_read(run.log_name, log, &why);
  }
  if (opened == FS_NOT_FOUND) return EXIT_DONE;
  if (opened != FS_DONE) {
    say(run, text::cannot_open(run.log_name, why));
    return EXIT_LOG_FAILED;
  }
  return kGoOn;
}

namespace {

// --- The plan ---------------------------------------------------------------

// Reads the plan file `name` whole: a regular file of this user's or the
// superuser's, never through a link, of at most kPlanMaxBytes (and one
// more byte, to tell a larger one).
int read_plan_file(disk& d, const std::string& name, std::string* bytes, std::string* why) {
  std::unique_ptr<disk_file> file;
  if (d.open_read(name, &file, why) != FS_DONE) return 0;
  file_info info;
  if (!file->info(&info, why)) return 0;
  if (!info.owner_trusted) {
    *why = text::plan_not_owned();
    return 0;
  }
  std::vector<char> buf(1 << 16);
  bytes->clear();
  while (bytes->size() <= kPlanMaxBytes) {
    const long n = file->read(buf.data(), buf.size(), why);
    if (n < 0) return 0;
    if (n == 0) break;
    bytes->append(buf.data(), static_cast<size_t>(n));
  }
  return 1;
}

// Reads the plan (--plan) before anything is touched: one that cannot be
// read, or is not what the preview writes, ends the run here, as a log
// that cannot be read would.
step_result read_the_plan(undo_run& run) {
  const std::string& name = run.opts.plan;
  if (name.empty()) return kGoOn;
  std::string bytes, why;
  int got;
  if (name == "-") {
    got = run.opts.standard_input ? run.opts.standard_input(&bytes, kPlanMaxBytes, &why) : 0;
    if (!run.opts.standard_input) why = "no standard input";
  } else {
    got = read_plan_file(run.fs, name, &bytes, &why);
  }
  if (!got || !read_plan(bytes, max_entries, &run.plan_rows, &why, &run.plan_utf8)) {
    say(run, text::cannot_use_plan(name == "-" ? "on standard input" : name, why));
    return EXIT_LOG_FAILED;
  }
  return kGoOn;
}

// Which row of the plan each entry is: the row of its kind and its two
// path cells, as the preview wrote them (with --utf8, in UTF-8). Rows and
// entries alike may repeat: each row is one entry, the newest first.
void match_plan(undo_run& run) {
  if (run.opts.plan.empty()) return;
  const compact_table& t = run.entry_table;
  const bool bs = run.opts.backslash_separates;
  const auto cell = [&](std::string_view path) {
    std::string c = csv_path_cell(path, bs);
    return run.plan_utf8 && run.opts.to_utf8 ? run.opts.to_utf8(c) : c;
  };
  std::multimap<std::tuple<int, std::string, std::string>, uint32_t> rows;
  for (size_t r = 0; r < run.plan_rows.size(); ++r) {
    const plan_row& row = run.plan_rows[r];
    rows.emplace(std::make_tuple(row.kind, row.old_cell, row.new_cell), static_cast<uint32_t>(r));
  }
  run.planned.assign(t.size(), undo_run::kNoRow);
  run.row_matched.assign(run.plan_rows.size(), false);
  for (size_t i = t.size(); i-- > 0 && !rows.empty();) {
    const int kind = t.kind(i);
    if (kind == KIND_LINE || kind == KIND_KEPT) continue;
    const auto it = rows.find(std::make_tuple(kind, cell(t.old_path(i)), cell(t.new_path(i))));
    if (it == rows.end()) continue;
    run.planned[i] = it->second;
    run.row_matched[it->second] = true;
    rows.erase(it);
  }
}

// A selected entry that the run leaves as it is, said, recorded and
// reported with why.
void leave(undo_run& run, size_t index, const undo_entry& e, const std::string& why) {
  say(run, text::left(e.old_path, e.new_path, why));
  const entry_row left{"left", e.kind, e.old_path, e.new_path, "", why, ""};
  report(run, index, left);
  record_entry(run, text::record_left(e.old_path, e.new_path, why), left);
}

// The plan's rows that name no entry of the log now: each is said and
// reported as left, and recorded (`recorded`) by a run that goes on.
void report_rows_not_matched(undo_run& run, bool recorded) {
  const bool bs = run.opts.backslash_separates;
  for (size_t r = 0; r < run.plan_rows.size(); ++r) {
    if (r < run.row_matched.size() && run.row_matched[r]) continue;
    const plan_row& row = run.plan_rows[r];
    undo_entry e;
    e.kind = row.kind;
    e.old_path = csv_cell_path(row.old_cell, bs);
    e.new_path = csv_cell_path(row.new_cell, bs);
    entry_row out{"left", e.kind, e.old_path, e.new_path, "", text::not_in_log_reason(), ""};
    out.utf8 = run.plan_utf8;
    say(run, text::left(e.old_path, e.new_path, out.reason));
    ++run.plan_left;
    report(run, static_cast<size_t>(-1), out);
    if (recorded) record_entry(run, text::record_left(e.old_path, e.new_path, out.reason), out);
  }
}

// With --only or --exclude, a run that selects no entry at all (a typo in a
// pattern) has nothing to do: it ends before the hand-over, so that the log,
// virus.old and the record stay as they were, and says so. Entries of a
// volume left without a --drive count for nothing here: they are left on
// purpose.
step_result end_if_nothing_selected(undo_run& run) {
  if (!run.opts.chooses()) return kGoOn;
  const compact_table& t = run.entry_table;
  match_plan(run);
  undo_entry e;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t.kind(i) == KIND_KEPT || t.kind(i) == KIND_LINE) continue;
    e.old_path = t.old_path(i);
    if (entry_selected(run, i, e)) return kGoOn;
  }
  report_rows_not_matched(run, false);
  say(run, text::nothing_selected(run.log_name));
  return end_untouched(run, EXIT_NOTHING_SELECTED);
}

// Selected entries whose old place's folder is gone cannot be put back: the
// run says how many once, before it touches anything (the preview shows each
// as FOLDER GONE), then meets each as it would any restore that fails. Each
// folder is looked at once; only an entry whose folder is gone is planned
// whole, as the preview plans it. Should memory run out, nothing is said.
void say_folders_gone(undo_run& run) {
  size_t count = 0;
  try {
    std::map<std::string, bool> gone;  // by folder
    std::string from, to, ignored;
    undo_entry e;
    const compact_table& t = run.entry_table;
    for (size_t i = 0; i < t.size(); ++i) {
      const int kind = t.kind(i);
      if ((kind != KIND_MOVE && kind != KIND_RENAME) || !entry_selected(run, t.old_path(i)))
        continue;
      t.get(i, &e);
      if (!paths_here(run, e, &from, &to, &ignored)) continue;  // unreachable here
      const auto known = gone.emplace(folder_of(to), false);
      if (known.second) known.first->second = run.files.folder_gone(to, &ignored);
      if (known.first->second &&
          run.files.plan_restore(kind == KIND_MOVE, from, to).state == PLAN_FOLDER_GONE)
        ++count;
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  if (count) say(run, text::folders_gone(count, run.opts.chooses()));
}

// Hands the log over to "virus.old" in one rename, replacing an earlier
// one, so that the rewrite starts a new log and nothing the scanner writes
// can fall between a copy and a delete. The journal says so first, naming
// the log by its identity: a run cut short from here on is taken up by the
// next one. Lines the scanner added before the rename are read from the
// open log afterwards, asking nothing.
step_result hand_over(undo_run& run, hashing_file& log, line_reader& reader) {
  std::string why;
  const log_transaction::hand_over_result handed =
      run.transaction.hand_over(run.log_name, log, log.seen(), drive_answers(run), &why);
  if (handed != log_transaction::HANDED_OVER) {
    std::string ignored;
    run.marker.clear(&ignored);
    // A journal that cannot say so (a full disk) is what failed: the
    // rename was never tried.
    say(run, handed == log_transaction::NOT_JOURNALED
                 ? text::cannot_journal_hand_over(run.log_name, why)
                 : text::cannot_hand_over(run.log_name, why));
    return end_untouched(run, EXIT_LOG_FAILED);
  }
  run.late = true;
  try {
    if (step_result end = load_entries(run, reader, false)) return end;
  } catch (const std::bad_alloc&) {
    // The table lacks lines that now live only in virus.old: the journal
    // stays, and the next run takes them up.
    say(run, "\n" + text::memory_error_taken_up_later());
    return EXIT_NO_MEMORY;
  }
  say(run, "\n");
  return kGoOn;
}

}  // namespace

// --- Taking up a run that did not finish -------------------------------------

step_result check_log_name(undo_run& run, const std::string& name) {
  file_info info;
  std::string why;
  const fs_result r = run.fs.stat(name, false, &info, &why);
  if (r == FS_NOT_FOUND) return kGoOn;
  if (r == FS_DONE && info.kind == file_info::REGULAR) return kGoOn;
  if (r == FS_DONE)
    why = info.kind == file_info::LINK ? "a symbolic link, not a regular file"
                                       : "not a regular file";
  say(run, text::not_a_regular_log(name, why));
  return EXIT_LOG_FAILED;
}

void give_drive_letters_left(undo_run& run, const journal_state& left) {
  for (const auto& given : left.drives) {
    if (given.second == '-')
      skip_volume(run.drive_map, given.first);
    else
      claim_letter(run.drive_map, given.second, given.first);
  }
}

namespace {

// What the journal of an earlier run that did not finish asks for, done
// before anything else: a new log put in place, or virus.old taken up.
step_result take_up_journal(undo_run& run) {
  const journal_state left = run.marker.state();
  std::string why;
  const log_transaction::left_state state = run.transaction.what_is_left(&why);
  if (state == log_transaction::LEFT_NOTHING) return kGoOn;
  choose_format(run, left.log_name);
  // A change of letter case cut short between its two steps: the file has
  // its new name again (or its old one) before anything reads the entries.
  for (const auto& stuck : run.transaction.finish_respellings()) {
    say(run, text::respelling_left(stuck.temp, stuck.name, stuck.why));
    record_line(run, text::record_respelling_left(stuck.temp, stuck.name, stuck.why));
  }
  switch (state) {
    case log_transaction::LEFT_PLACING:
      if (step_result end = check_log_name(run, run.log_name)) return end;
      if (!run.transaction.place_new_log(run.log_name, &why)) {
        say(run, text::cannot_finish_placing(run.log_name, why));
        return EXIT_LOG_FAILED;
      }
      say(run, text::placed_left_log(run.log_name));
      if (!run.marker.clear(&why)) {
        say(run, text::marker_failed(why));
        return EXIT_LOG_FAILED;
      }
      return kGoOn;
    case log_transaction::LEFT_NOT_HANDED:
      say(run, text::nothing_handed_over());
      return run.marker.clear(&why) ? kGoOn : step_result(EXIT_LOG_FAILED);
    case log_transaction::LEFT_NO_BACKUP:
      say(run, text::nothing_to_take_up(run.log_name));
      return run.marker.clear(&why) ? kGoOn : step_result(EXIT_LOG_FAILED);
    case log_transaction::LEFT_BACKUP_CHANGED:
      say(run, text::backup_not_handed_over(why));
      return EXIT_LOG_FAILED;
    default:
      break;
  }
  if (step_result end = check_log_name(run, run.log_name)) return end;
  say(run, text::taking_up());
  run.taking_up = true;
  give_drive_letters_left(run, left);
  std::string ignored;
  remove_file(run.fs, kNewLogName, &ignored);  // a rewrite cut short: virus.old holds its entries
  if (!run.transaction.join_to_backup(run.log_name, &why)) {
    say(run, text::cannot_take_up(why));
    return EXIT_LOG_FAILED;
  }
  return kGoOn;
}

// Reads virus.old, whole, as the run's entries.
step_result load_taken_up(undo_run& run) {
  std::unique_ptr<disk_file> log;
  std::string why;
  if (run.fs.open_read(kBackupName, &log, &why) != FS_DONE) {
    say(run, text::cannot_take_up(why));
    return EXIT_LOG_FAILED;
  }
  line_reader reader(*log);
  if (step_result end = load_log(run, reader, kBackupName, false)) return end;
  say(run, "\n");
  return kGoOn;
}

// A run killed while it gathered a group left copies that were not yet in
// place, named in its journal. Each goes only when it is still the file
// that run made: of this tool's temporary shape, beside a file the log
// names, and the same file.
void delete_copies_left(undo_run& run) {
  const auto& copies = run.marker.copies_left();
  if (copies.empty()) return;
  std::set<std::string> folders;
  undo_entry e;
  std::string from, to, not_here;
  for (size_t i = 0; i < run.entry_table.size(); ++i) {
    if (run.entry_table.kind(i) == KIND_LINE) continue;
    run.entry_table.get(i, &e);
    if (paths_here(run, e, &from, &to, &not_here)) folders.insert(beside(to, ""));
  }
  for (const auto& copy : copies) {
    file_info info;
    if (!restorer::temporary_shape(copy.first) || !folders.count(beside(copy.first, "")) ||
        run.fs.stat(copy.first, false, &info, nullptr) != FS_DONE ||
        info.kind != file_info::REGULAR)
      continue;
    // Named with its identity: still that file. Named before it was made:
    // nothing in it yet, and nobody else's.
    const bool to_come = copy.second == file_id();
    if (to_come ? info.size == 0 && info.links == 1 && info.owner_trusted : info.id == copy.second) {
      remove_file(run.fs, copy.first, nullptr);
      continue;
    }
    // Where a file system numbers its files anew (FAT): a file of one name
    // whose bytes are all the quarantined file's, as far as they go, holds
    // nothing that file does not.
    const auto source = run.marker.left().copy_sources.find(copy.first);
    std::string copied, original, why;
    if (info.links == 1 && source != run.marker.left().copy_sources.end() &&
        read_whole(run.fs, copy.first, &copied, &why) == 1 &&
        read_whole(run.fs, source->second, &original, &why) == 1 &&
        original.compare(0, copied.size(), copied) == 0 && copied.size() <= original.size())
      remove_file(run.fs, copy.first, nullptr);
  }
  run.marker.forget_copies();
}

// --- The restore pass -----------------------------------------------------

// Asks " : [Y/N/S/A/Q/?] : " until a choice is made.
decision ask_decision(undo_run& run) {
  if (run.restore_all) {
    say(run, "\n");
    return RESTORE;
  }
  // The record's lines gathered so far are written before the run waits on
  // the operator, who may take a while, or end it.
  write_records(run);
  for (;;) {
    say(run, text::choices());
    key_press key;
    if (!run.io.read_key(&key)) {
      // Nobody can answer: stop here; the rewrite keeps what is left.
      run.stopped = 1;
      say(run, run.fs.stop_requested() ? "\n" + text::stop_stops() : text::no_key_stops());
      return QUIT;
    }
    // The key as typed; control codes are not echoed, as an Esc or Ctrl+C
    // sent to the console would garble what follows. A character of several
    // bytes is echoed whole, and answers nothing.
    if (!key.text.empty())
      say(run, key.text);
    else if (key.code >= 32 && key.code != 127)
      say(run, std::string(1, static_cast<char>(key.code)));
    if (key.code == '?') {
      say(run, text::help(run.log_name));
      continue;
    }
    say(run, "\n");
    switch (ascii_upper(key.code)) {
      case 'A':
        run.restore_all = 1;
        return RESTORE;
      case 'Y':
        return RESTORE;
      case 'N':
        return DROP;
      case 'S':
        return KEEP;
      case 'Q':
        return QUIT;
      default:
        continue;
    }
  }
}

// What the run shows once a restore has ended.
std::string result_text(bool move, const restore_outcome& r, const std::string& new_path) {
  if (r.result == RESTORED && r.finished) return text::restored_already(move);
  if (r.result == RESTORED) return text::restored(move, r.kept);
  if (r.result == RESTORED_NOT_REMOVED) return text::not_removed(new_path, r.why);
  return text::not_restored(move, r.why);
}

// Counts, records and reports how the restore of line `index` ended.
void note_restore(undo_run& run, size_t index, int kind, const restore_outcome& r,
                  const std::string& old_path, const std::string& new_path) {
  const bool move = kind == KIND_MOVE;
  if (r.result == RESTORED) {
    report(run, index, {"restored", kind, old_path, new_path, r.kept, "", ""});
    ++run.counted.restored;
    // Restored by a run cut short: said as what it is, not a second time.
    record_entry(run,
                 r.finished ? text::record_finished(old_path, new_path)
                            : text::record_restored(move, old_path, new_path),
                 {"restored", kind, old_path, new_path, "", "", ""});
    if (!r.kept.empty())
      record_entry(run, text::record_kept_aside(r.kept, old_path),
                   {"kept-aside", kind, old_path, new_path, r.kept, "", ""});
    return;
  }
  const entry_row failed{
      "failed", kind, old_path, new_path, "",
      r.result == RESTORED_NOT_REMOVED ? text::not_removed_reason(new_path, r.why) : r.why, ""};
  report(run, index, failed);
  ++run.counted.failed;
  record_entry(run,
               r.result == RESTORED_NOT_REMOVED
                   ? text::record_not_removed(old_path, new_path, r.why)
                   : text::record_failed(old_path, new_path, r.why),
               failed);
}

// Finishes the group of restores waiting, and shows what was held back with
// their results in place.
void finish_group(undo_run& run) {
  if (run.pending.empty()) return;
  const std::vector<restore_outcome> results = run.files.finish_group();
  std::vector<undo_run::pending_restore> pending;
  pending.swap(run.pending);
  std::string held;
  held.swap(run.held);
  std::string shown;
  size_t at = 0;
  for (size_t k = 0; k < pending.size(); ++k) {
    const undo_run::pending_restore& p = pending[k];
    const restore_outcome r = k < results.size() ? results[k] : restore_outcome();
    shown.append(held, at, p.at - at);
    at = p.at;
    shown += result_text(p.kind == KIND_MOVE, r, p.new_path);
    run.entry_table.set_drop(p.index, r.result == RESTORED);
    note_restore(run, p.index, p.kind, r, p.old_path, p.new_path);
  }
  shown.append(held, at, std::string::npos);
  say(run, shown);
  // These lines waited for their group, as long as a tenth of a second:
  // they wait no longer.
  run.show_now();
}

// Asks about one entry whose file is there and acts on the answer; `from`
// and `to` are its two paths here. `answered`: Y was answered for it by a
// run cut short, which this one takes up: nothing is asked. `done`: put
// back in its window already (restore_window); `noted`: its window noted
// its Y in the journal before renaming it.
decision restore_entry(undo_run& run, undo_entry& e, const std::string& from, const std::string& to,
                       size_t index, const plan& found, bool answered = false,
                       const restore_outcome* done = nullptr, bool noted = false) {
  const bool move = e.kind == KIND_MOVE;
  say(run, move ? text::move_question(e.old_path) : text::rename_question(e.old_path));
  if (answered) say(run, text::answered_before('Y'));
  // What is in the old place is said before the key is pressed (under A,
  // where no key is, the result says it).
  if (!run.restore_all && !answered) {
    const plan p = run.files.plan_restore(move, from, to);
    if (p.state == PLAN_RESTORE_KEEPING)
      say(run, text::kept_in_question(p.kept));
    else if (p.state == PLAN_BLOCKED || p.state == PLAN_REFUSED || p.state == PLAN_FOLDER_GONE)
      say(run, text::blocked_in_question(move, p.why));
  }
  const bool asked = !run.restore_all && !answered;
  const decision d = answered ? RESTORE : ask_decision(run);
  // The answer is in the journal before it is acted on: a run that takes
  // this one up, should it be cut short, asks nothing again. Flushed, as an
  // operator answers slowly; should it fail, a next run only asks again.
  if (asked && d != QUIT) {
    const char answer = d == DROP ? 'N' : d == KEEP ? 'S' : run.restore_all ? 'A' : 'Y';
    std::string ignored;
    run.marker.mark_answer(answer, index, true, &ignored);
  }
  if (d == KEEP) {
    const entry_row skipped{"skipped", e.kind, e.old_path, e.new_path, "", "", ""};
    report(run, index, skipped);
    record_entry(run, text::record_skipped(e.old_path, e.new_path), skipped);
  }
  // --yes answers for each entry it restores, in the journal too (not
  // flushed, as nobody waits for it): a run that takes this one up then
  // knows the files it finds gone as restored, and records them so, where
  // the lines of this run's last moments never reached the record. An A in
  // the journal would be taken up for entries this run's --only left out.
  if (run.opts.yes && !answered && !noted) {
    std::string ignored;
    run.marker.mark_answer('Y', index, false, &ignored);
  }
  if (d == DROP) {
    e.drop = 1;
    const entry_row dropped{"dropped", e.kind, e.old_path, e.new_path, "", "", ""};
    report(run, index, dropped);
    ++run.counted.dropped;
    record_entry(run, text::record_dropped(e.old_path, e.new_path), dropped);
  }
  if (d != RESTORE) return d;
  // Under A a restore that needs a copy to another file system waits for
  // its group; the first line of a group is on the screen before its copy
  // starts.
  const std::function<void()> before_copy = [&run] {
    if (run.pending.empty()) run.show_now();
    write_records(run);
  };
  restore_outcome r;
  if (done)
    r = *done;  // put back in its window already
  else if (found.state == PLAN_REFUSED)
    r.why = found.why;  // nothing is taken by way of a link someone else could have put there
  else
    r = run.files.restore(move, from, to, found.source, run.restore_all != 0, before_copy);
  run.progress.erase();
  if (r.result == RESTORE_PENDING) {
    run.pending.push_back({index, e.kind, e.new_path, e.old_path, run.held.size()});
    return d;  // its result comes with its group's
  }
  e.drop = r.result == RESTORED;
  say(run, result_text(move, r, e.new_path));
  note_restore(run, index, e.kind, r, e.old_path, e.new_path);
  return d;
}

// A file that a run cut short kept aside to make room for entry `e`'s
// restore to `to`, which this run takes up: said, and recorded, where it is
// now.
void say_kept_before(undo_run& run, const undo_entry& e, const std::string& to) {
  const auto& kept = run.marker.left().kept_aside;
  const auto it = kept.find(to);
  file_info there;
  if (it == kept.end() || run.fs.stat(it->second, false, &there, nullptr) != FS_DONE) return;
  say(run, text::kept_before(it->second));
  record_entry(run, text::record_kept_aside(it->second, e.old_path),
               {"kept-aside", e.kind, e.old_path, e.new_path, it->second, "", ""});
}

// What a window did for an entry before its turn (restore_window).
struct window_done {
  const plan* looked = nullptr;  // it was looked at
  bool plan_held = false;        // --plan: its row's state held, as it was checked then
  const restore_outcome* restored = nullptr;  // it was put back
  bool noted = false;                         // its Y is in the journal already
};

// The entry `e` at `i`, looked at and asked about, as far as its window
// (`done`) did not already. False when the pass ends here.
bool restore_one(undo_run& run, size_t i, undo_entry& e, const window_done& done = {}) {
  ++run.selected;
  run.entry_table.set_drop(i, 0);
  // Answered by a run cut short that this one takes up: as answered.
  const journal_state& left = run.marker.left();
  const bool take_up = run.taking_up && e.kind != KIND_OTHER;
  if (take_up && (left.dropped.count(i) || left.kept.count(i))) {
    const bool dropped = left.dropped.count(i) != 0;
    say(run, (e.kind == KIND_MOVE ? text::move_question(e.old_path)
                                  : text::rename_question(e.old_path)) +
                 text::answered_before(dropped ? 'N' : 'S'));
    run.entry_table.set_drop(i, dropped);
    const entry_row answered{
        dropped ? "dropped" : "skipped", e.kind, e.old_path, e.new_path, "", "", ""};
    report(run, i, answered);
    // The run cut short recorded the answer as it gathered its lines, or
    // not, had its end come within 50 ms of it: recorded as its doing.
    if (dropped) {
      ++run.counted.dropped;
      record_entry(run, text::record_dropped_before(e.old_path, e.new_path), answered);
    } else {
      record_entry(run, text::record_skipped_before(e.old_path, e.new_path), answered);
    }
    return true;
  }
  const bool answered_y = take_up && left.restoring.count(i);
  if (take_up && left.all && i <= left.all_from && !run.restore_all) {
    finish_group(run);
    run.restore_all = 1;  // A was answered here
    say(run, text::answered_all_before());
  }
  // A Windows path that names nothing here: nothing can be looked at.
  std::string from, to, not_here;
  if (!paths_here(run, e, &from, &to, &not_here)) {
    say(run, text::unreachable(e.new_path, not_here));
    const entry_row unreachable{"unreachable", e.kind, e.old_path, e.new_path, "", not_here, ""};
    report(run, i, unreachable);
    record_entry(run, text::record_unreachable(e.new_path, e.old_path, not_here), unreachable);
    ++run.counted.unreachable;
    return true;
  }
  plan found = done.looked ? *done.looked : run.files.look(from);
  // The file of a restore still waiting, or a large one: the group
  // finishes first, so that the entry finds the file where it is (looked
  // at again only when the group had to do with it) and a long copy's
  // line is on the screen before it starts.
  if (!run.pending.empty()) {
    const bool touches = run.files.touches_group(from, found.source.id, to);
    if (touches || run.files.group_full() || !run.files.joins_group(found.source.size)) {
      finish_group(run);
      if (touches) found = run.files.look(from);
    }
  }
  const bool answered_restore = answered_y || (take_up && left.all && i <= left.all_from);
  // Gone from quarantine because the run cut short restored it; or, where
  // the two names are one spelt two ways, spelt as the old name already.
  if (answered_restore && (found.state == PLAN_MISSING ||
                           (found.state == PLAN_RESTORE && run.files.renamed_already(from, to)))) {
    say(run, text::restored_before(e.old_path));
    run.entry_table.set_drop(i, 1);
    ++run.counted.restored;
    const entry_row restored{"restored", e.kind, e.old_path, e.new_path, "", "", ""};
    report(run, i, restored);
    record_entry(run, text::record_restored_before(e.old_path, e.new_path), restored);
    say_kept_before(run, e, to);
    return true;
  }
  // A plan's row holds for its entry only in the state the operator saw.
  if (!run.opts.plan.empty() && !done.plan_held) {
    const std::string& planned = run.plan_rows[run.planned[i]].state;
    const std::string now = preview_state_word(run, e);
    if (now != planned) {
      ++run.plan_left;
      leave(run, i, e, text::plan_state_changed(now, planned));
      return true;
    }
  }
  if (found.state == PLAN_MISSING) {
    const entry_row missing{"missing", e.kind, e.old_path, e.new_path, "", "", ""};
    report(run, i, missing);
    say(run, text::missing(e.new_path));
    run.entry_table.set_drop(i, 1);
    ++run.counted.missing;
    record_entry(run, text::record_missing(e.new_path, e.old_path), missing);
    return true;
  }
  if (found.state == PLAN_UNREACHABLE) {
    // Could not tell whether the file is there: keep the entry.
    say(run, text::unreachable(e.new_path, found.why));
    const entry_row unreachable{"unreachable", e.kind, e.old_path, e.new_path, "", found.why, ""};
    report(run, i, unreachable);
    record_entry(run, text::record_unreachable(e.new_path, e.old_path, found.why), unreachable);
    ++run.counted.unreachable;
    return true;
  }
  if (e.kind == KIND_OTHER) {
    const entry_row other{"left", e.kind, e.old_path, e.new_path, "", text::not_asked_reason(), ""};
    report(run, i, other);
    record_entry(run, text::record_left(e.old_path, e.new_path, other.reason), other);
    return true;
  }
  e.drop = 0;
  const decision d =
      restore_entry(run, e, from, to, i, found, answered_y && !run.restore_all, done.restored,
                    done.noted);
  run.entry_table.set_drop(i, e.drop);
  if (answered_restore && d == RESTORE) say_kept_before(run, e, to);
  return d != QUIT;
}

// Whether the entries from here on may be restored in windows: under A,
// where nothing is asked, unless --one-at-a-time says otherwise. A run that
// takes up one cut short goes entry by entry, as each may have been
// answered or restored already.
bool in_windows(const undo_run& run) {
  return run.restore_all && !run.opts.one_at_a_time && !run.taking_up;
}

// How many folders windows may leave to be flushed later (restorer.h):
// enough that a share's folders are each flushed once, rather than once for
// each file that arrives there, however the log mixes them.
const size_t kHeldFolders = 1024;

// Flushes the folders the windows left to be flushed, from the threads.
void flush_held(undo_run& run) {
  const std::vector<std::string> folders = run.files.take_held_flushes();
  std::vector<std::string> failed(folders.size());
  run.pool.run(folders.size(), [&](size_t k) {
    std::string why;
    if (!run.fs.sync_folder_of(folders[k], &why)) failed[k] = why;
  });
  std::string first_failure;
  for (size_t k = 0; k < folders.size() && first_failure.empty(); ++k) first_failure = failed[k];
  run.files.held_flushed(first_failure);
}

// A stop request ends the pass between two files, as Q would: a group
// being gathered is finished first, and the stop is said.
void end_pass_on_request(undo_run& run) {
  finish_group(run);
  run.stopped = 1;
  say(run, text::stop_stops());
}

// What a window's threads found for one entry.
struct window_slot {
  plan found;
  std::string state;  // --plan: its state as the preview says it now
  bool plan_held = false;
  bool to_try = false;  // one rename is to put it back
  bool tried = false;   // its rename was tried
  fs_result renamed = FS_FAILED;
};

// Restores the entries from `i` down that form a window (restore_window.h):
// each looked at, then each that one rename puts back renamed, from several
// threads at once; then, in log order, each said and recorded as when taken
// in turn, and those that one rename did not put back restored the usual
// way (it failed, so nothing changed). Returns the index of the last entry
// it took, or i + 1 when entry i is to be taken on its own. A stop request
// ends the pass as between two files, with what was put back already said.
size_t restore_window(undo_run& run, size_t i) {
  // A group of copies still waiting counts as the window's first entries.
  std::vector<size_t> at;  // each entry's index, newest first
  std::vector<undo_entry> taken;
  std::vector<std::string> from, to;  // its paths here
  for (const undo_run::pending_restore& p : run.pending) {
    undo_entry e;
    e.new_path = p.new_path;
    e.old_path = p.old_path;
    std::string f, t, not_here;
    if (!paths_here(run, e, &f, &t, &not_here)) return i + 1;
    from.push_back(std::move(f));
    to.push_back(std::move(t));
  }
  const size_t waiting = from.size();
  for (size_t k = i + 1; k-- > 0 && at.size() < kWindowMost;) {
    // Those the pass goes by, as it does.
    if (run.entry_table.kind(k) == KIND_LINE || run.entry_table.kind(k) == KIND_KEPT) continue;
    undo_entry e;
    run.entry_table.get(k, &e);
    if (!entry_selected(run, k, e)) continue;
    std::string f, t, not_here;
    // A path that names nothing here is said the usual way.
    if (!paths_here(run, e, &f, &t, &not_here)) break;
    at.push_back(k);
    taken.push_back(std::move(e));
    from.push_back(std::move(f));
    to.push_back(std::move(t));
  }
  std::vector<window_entry> paths;
  for (size_t k = 0; k < from.size(); ++k) paths.push_back({from[k], to[k]});
  size_t n = window_size(paths, waiting, waiting);
  if (n < 2) return i + 1;
  // From here on, the window's own paths alone.
  paths.clear();
  from.erase(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(waiting));
  to.erase(to.begin(), to.begin() + static_cast<std::ptrdiff_t>(waiting));
  std::vector<window_slot> slots(n);
  const bool planned = !run.opts.plan.empty();
  run.pool.run(n, [&](size_t k) {
    slots[k].found = run.files.look(from[k]);
    if (planned) slots[k].state = preview_state_word(run, taken[k]);
  });
  // A plan's row holds for its entry only in the state the operator saw:
  // told before it is put back.
  for (size_t k = 0; k < n; ++k)
    slots[k].plan_held = planned && slots[k].state == run.plan_rows[run.planned[at[k]]].state;
  // One quarantined file under two spellings (through a link to its
  // folder) is one file: the window ends before its second, and before a
  // file of the group waiting.
  const auto has_file = [](const plan& p) {
    return p.state == PLAN_RESTORE || p.state == PLAN_NOT_A_FILE;
  };
  for (size_t k = 0; k < n; ++k) {
    const plan& p = slots[k].found;
    if (!has_file(p)) continue;
    bool again = run.files.touches_group(from[k], p.source.id, to[k]);
    for (size_t j = 0; j < k && !again; ++j)
      again = has_file(slots[j].found) && slots[j].found.source.id == p.source.id;
    if (!again) continue;
    if (k == 0) return i + 1;  // taken on its own, once its group is finished
    n = k;
  }
  // Under --yes each restore's Y is in the journal, in log order, before
  // any of the window's renames: a run that takes this one up knows each
  // file it finds gone as restored, whichever thread got to it first.
  std::vector<size_t> noted;
  for (size_t k = 0; k < n; ++k) {
    const undo_entry& e = taken[k];
    window_slot& slot = slots[k];
    slot.to_try = slot.found.state == PLAN_RESTORE &&
                  (e.kind == KIND_MOVE || e.kind == KIND_RENAME) && (!planned || slot.plan_held);
    if (slot.to_try && run.opts.yes) noted.push_back(at[k]);
  }
  std::string unnoted;  // a note that failed: a take-up finds such files MISSING
  run.marker.mark_answers('Y', noted, false, &unnoted);
  run.pool.run(n, [&](size_t k) {
    window_slot& slot = slots[k];
    // Asked to stop: nothing more is put back.
    if (!slot.to_try || run.fs.stop_requested()) return;
    slot.tried = true;
    std::string ignored;
    slot.renamed = run.files.rename_in_window(from[k], to[k], &ignored);
  });
  // Folders the windows change that would be flushed at once are flushed
  // together, from the threads, each once however many files arrive there.
  run.files.hold_flushes(true);
  restore_outcome back;
  back.result = RESTORED;
  bool stopping = false;
  for (size_t k = 0; k < n; ++k) {
    window_slot& slot = slots[k];
    undo_entry& e = taken[k];
    if (slot.tried)
      run.files.noted_from_window(from[k], to[k], slot.found.source.id.volume, slot.renamed);
    const bool done = slot.tried && slot.renamed == FS_DONE;
    // A stop request ends the pass between two files; those put back
    // already are said all the same.
    stopping = stopping || (!done && run.fs.stop_requested());
    if (stopping && !done) continue;
    restore_one(run, at[k], e, {&slot.found, slot.plan_held, done ? &back : nullptr, slot.to_try});
  }
  if (stopping) end_pass_on_request(run);
  return at[n - 1];
}

void restore_entries(undo_run& run) {
  undo_entry e;
  for (size_t i = run.entry_table.size(); i-- > 0;) {
    // A line that is no entry names nothing to look at.
    if (run.entry_table.kind(i) == KIND_LINE) continue;
    run.entry_table.get(i, &e);
    if (run.fs.stop_requested()) return end_pass_on_request(run);
    // A skipped volume's lines are neither looked at nor asked about, nor
    // are the entries --only leaves out: they stay as S leaves them.
    if (e.kind == KIND_KEPT) continue;
    if (!entry_selected(run, i, e)) continue;
    // The folders held to be flushed, few enough to be held in little
    // memory, whatever restores them.
    if (run.files.held_flushes() >= kHeldFolders) flush_held(run);
    if (in_windows(run)) {
      const size_t last = restore_window(run, i);
      if (run.stopped) return;
      if (last <= i) {
        i = last;
        continue;
      }
    }
    if (!restore_one(run, i, e)) return;
  }
}

// The selected entries the pass never came to (Q, a stop request, no
// memory), for a program that reads the run's rows: each is left.
void report_not_reached(undo_run& run) {
  if (!run.rows_out) return;
  undo_entry e;
  for (size_t i = run.entry_table.size(); i-- > 0;) {
    const int kind = run.entry_table.kind(i);
    if (kind == KIND_LINE || kind == KIND_KEPT || (i < run.reported.size() && run.reported[i]))
      continue;
    run.entry_table.get(i, &e);
    if (entry_selected(run, i, e))
      report(run, i, {"left", e.kind, e.old_path, e.new_path, "", text::run_stopped_reason(), ""});
  }
}

void restore_pass(undo_run& run) {
  try {
    restore_entries(run);
    // A stop request while the last group's copies were made cut them
    // short: the pass ends there, stopped, as between two entries.
    const bool group_left = !run.pending.empty();
    finish_group(run);
    if (group_left && !run.stopped && run.fs.stop_requested()) end_pass_on_request(run);
    flush_held(run);
    run.files.hold_flushes(false);
  } catch (const std::bad_alloc&) {
    run.no_memory = 1;
    // A group being gathered is finished all the same: its copies are
    // made. Should that fail too, its entries stay in the log.
    try {
      finish_group(run);
    } catch (const std::bad_alloc&) {
      run.pending.clear();
      run.held.clear();
    }
  }
  if (run.no_memory) say(run, text::memory_error_in_pass());
  report_not_reached(run);
}

// --- The rewrite ------------------------------------------------------------

// Writes the lines of the entries that remain, and the lines that are no
// entry in their places, to `out` in runs of 64 KiB, with a progress dot
// for every five entries. Returns 1, or 0 with the reason once a write has
// failed.
int write_entries(undo_run& run, disk_file& out, std::string* why) {
  std::string lines;
  int ok = 1;
  undo_entry e;
  gathered_dots shown{run};
  size_t entries = 0;
  for (size_t k = 0; k < run.entry_table.size(); ++k) {
    if (run.entry_table.kind(k) != KIND_LINE && entries++ % 5 == 0) shown.add();
    if (run.entry_table.drop(k)) continue;
    const size_t start = lines.size();
    if (run.format->write_stored) {
      run.format->write_stored(run, lines, k);
    } else {
      run.entry_table.get(k, &e);
      run.format->write(run, lines, e);
    }
    // The log has each "\n" as CR LF. An entry's line usually holds one
    // "\n", at its end (an id list's remark may bring its own).
    const void* nl = std::memchr(lines.data() + start, '\n', lines.size() - start);
    if (nl == lines.data() + lines.size() - 1) {
      lines.back() = '\r';
      lines += '\n';
    } else if (nl) {
      const std::string line = lines.substr(start);
      lines.resize(start);
      for (const char c : line) {
        if (c == '\n') lines += '\r';
        lines += c;
      }
    }
    if (lines.size() >= (1 << 16)) {
      ok = ok && out.write(lines.data(), lines.size(), why);
      lines.clear();
    }
  }
  shown.out();
  return ok && out.write(lines.data(), lines.size(), why);
}

// Writes the entries that remain, in their old order, whole or not at all,
// then puts the new log in place (see log_transaction.h). Only then does
// the marker go.
int rewrite_log(undo_run& run) {
  // The files restored so far must be where the new log says they are.
  run.files.flush_restores();
  say(run, text::updating(run.log_name));
  std::string why;
  const int written = run.transaction.write_new_log(
      [&run](disk_file& out, std::string* w) { return write_entries(run, out, w); }, &why);
  say(run, "\n");
  if (!written) {
    say(run, text::cannot_write_new_log(run.log_name, why));
    return EXIT_LOG_FAILED;
  }
  if (!run.transaction.place_new_log(run.log_name, &why)) {
    say(run, text::cannot_place_new_log(run.log_name, why));
    return EXIT_LOG_FAILED;
  }
  if (!run.marker.finish(&why)) say(run, text::cannot_remove_marker(why));
  return EXIT_DONE;
}

// The entries the new log holds: every one the run did not take out of it,
// failed and unreachable ones among them, and those past the limit, kept as
// lines.
size_t entries_kept(const undo_run& run) {
  size_t kept = run.past_limit;
  for (size_t i = 0; i < run.entry_table.size(); ++i)
    if (run.entry_table.kind(i) != KIND_LINE && !run.entry_table.drop(i)) ++kept;
  return kept;
}

std::string counts_text(const undo_run& run) {
  const undo_run::tally& c = run.counted;
  return text::counts(c.restored, c.dropped, entries_kept(run), c.missing, c.unreachable, c.failed);
}

// The record's last line for this run, and the record onto the disk, before
// the new log takes the old one's place.
void finish_record(undo_run& run) {
  std::string why;
  if (!run.record.finish(counts_text(run) + "\n", &why))
    say(run, text::cannot_write_record(run.record.name(), why));
  if (!run.table.finish("", &why)) say(run, text::cannot_write_record(run.table.name(), why));
}

std::string summary(const undo_run& run) {
  return text::summary(counts_text(run), run.record.started() || run.table.started(),
                       run.record.broken() || run.table.broken(), run.record.name(),
                       run.table.name(), run.opts.run_id);
}

// A run with no log to read: nothing to do, unless the command line chose
// entries, none of which can be there.
int no_log_status(const run_options& options) {
  return options.chooses() ? EXIT_NOTHING_SELECTED : EXIT_DONE;
}

// How a run that reached its rewrite ends, from what became of the entries
// it selected. `rewritten`: how the rewrite ended.
int end_status(const undo_run& run, int rewritten) {
  if (rewritten != EXIT_DONE) return rewritten;
  if (run.no_memory) return EXIT_NO_MEMORY;
  // A stop request that came during the last file or the rewrite counts too.
  if (run.stopped || run.fs.stop_requested()) return EXIT_STOPPED;
  // Taking up a run cut short goes on whatever it selects; that may be none.
  if (run.opts.chooses() && !run.selected) return EXIT_NOTHING_SELECTED;
  // What --yes could not bring back: a failed restore, a file that could not
  // be looked at. A volume without --drive is left on purpose.
  // A plan's row left (its entry changed or gone) was not brought back either.
  if (run.opts.yes && (run.counted.failed || run.counted.unreachable || run.plan_left))
    return EXIT_NOT_ALL;
  return EXIT_DONE;
}

}  // namespace

bool entry_selected(const undo_run& run, std::string_view old_path) {
  return selected(run.opts.only, run.opts.exclude, old_path, run.opts.names_ignore_case);
}

bool paths_here(const undo_run& run, const undo_entry& e, std::string* from, std::string* to,
                std::string* why) {
  return local_path(e.new_path, run.opts.drive_folders, run.opts.drive_letters, from, why) &&
         local_path(e.old_path, run.opts.drive_folders, run.opts.drive_letters, to, why);
}

void give_drive_letters(undo_run& run) {
  for (const auto& given : run.opts.drives) claim_letter(run.drive_map, given.second, given.first);
}

drive_answer ask_drive_letter(console_io& io, drive_letter_map& map, const std::string& volume) {
  const auto every_letter_taken = [&map] {
    for (const drive_slot& s : map.slot)
      if (!s.taken) return false;
    return true;
  };
  for (;;) {
    io.write(text::drive_question(volume));
    key_press key;
    if (!io.read_key(&key)) return DRIVE_NO_KEY;
    if (key.code == kCtrlC) return DRIVE_STOPPED;
    if (key.code == kEsc) {
      skip_volume(map, volume);
      io.write(text::volume_skipped(volume));
      return DRIVE_SKIPPED;
    }
    const int letter = ascii_upper(key.code);
    if (letter < 'A' || letter > 'Z') {
      io.write("\n");
      continue;
    }
    const drive_slot& slot = map.slot[letter - 'A'];
    if (slot.taken) {
      io.write(text::drive_taken(static_cast<char>(letter), slot.volume));
      // The one way forward left: say it.
      if (every_letter_taken()) io.write(text::all_letters_taken(volume));
      continue;
    }
    io.write(text::drive_confirm(static_cast<char>(key.code), volume));
    key_press confirm;
    if (!io.read_key(&confirm)) return DRIVE_NO_KEY;
    if (confirm.code == kCtrlC) return DRIVE_STOPPED;
    io.write("\n");
    const int answer = ascii_upper(confirm.code);
    if (answer == 13 || answer == 'Y') {
      claim_letter(map, letter, volume);
      return DRIVE_MAPPED;
    }
  }
}

namespace {

// The run's steps, in order; returns the exit status.
int undo_steps(undo_run& run) {
  const run_options& options = run.opts;
  if (step_result end = read_the_plan(run)) return *end;
  if (step_result end = show_banner(run)) return *end;
  if (step_result end = lock_folder(run)) return *end;
  if (step_result end = take_up_journal(run)) return *end;
  if (run.taking_up) {
    if (step_result end = load_taken_up(run)) return *end;
    if (run.too_many) return refuse_too_many(run);
    say_folders_gone(run);
  } else {
    std::unique_ptr<disk_file> log;
    if (step_result end = open_log(run, &log)) {
      if (*end != EXIT_DONE) return end_untouched(run, *end);
      say(run, text::no_log());
      return end_untouched(run, no_log_status(options));
    }
    // What is read of the log is hashed: it names the log handed over where
    // a file system numbers its files anew.
    hashing_file hashed(*log);
    line_reader reader(hashed);
    if (step_result end = load_log(run, reader, run.log_name, true)) {
      return run.marker.state().phase == journal_state::EMPTY ? end_untouched(run, *end) : *end;
    }
    if (run.too_many) return refuse_too_many(run);
    if (step_result end = end_if_nothing_selected(run)) return *end;
    say_folders_gone(run);
    if (step_result end = hand_over(run, hashed, reader)) return *end;
  }
  if (run.past_limit) say(run, text::past_limit_kept(run.past_limit, max_entries));
  delete_copies_left(run);
  if (options.yes) run.restore_all = 1;
  match_plan(run);
  report_rows_not_matched(run, true);
  run.reported.assign(run.entry_table.size(), false);
  restore_pass(run);
  finish_record(run);
  const int status = rewrite_log(run);
  say(run, summary(run));
  return end_status(run, status);
}

// The JSON object that ends a run's rows: its counts, its id and its exit
// status.
std::string run_counts_json(const undo_run& run, int status) {
  const undo_run::tally& c = run.counted;
  return json_counts(
      {{"restored", c.restored},
       {"dropped", c.dropped},
       {"kept_in_log", entries_kept(run)},
       {"missing", c.missing},
       {"unreachable", c.unreachable},
       {"failed", c.failed},
       {"left", run.plan_left}},
      {{"run_id", json_string(run.opts.run_id)}, {"status", std::to_string(status)}});
}

}  // namespace

int run_undo(console_io& io, disk& d, const run_options& options,
             const std::function<void(std::string_view)>& rows) {
  gathered_console console(io);
  undo_run run(console, d, options);
  give_drive_letters(run);
  run.show_now = [&console] { console.flush(); };
  // Rows for a program come from a run that asks nothing.
  const bool rows_wanted = machine(options) && options.yes && rows;
  if (rows_wanted) {
    run.rows_out = rows;
    rows(start_of_rows(options) + outcome_header(row_style_of(options)));
  }
  const int status = undo_steps(run);
  if (rows_wanted && options.json) rows(run_counts_json(run, status));
  return status;
}
