#include "undo_run.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "action_log.h"
#include "text_file.h"

namespace {

const char kBackupName[] = "virus.old";
// The new log while it is written, before it takes the log's name.
const char kNewLogName[] = "OM_UNDO.NEW";
// A log taken up again after a run that did not finish, while its lines go
// into virus.old.
const char kTakenUpName[] = "OM_UNDO.TMP";

// A step that ends the run gives the exit status to end with; one that lets
// it go on gives nothing.
using step_result = std::optional<int>;
const step_result kGoOn = std::nullopt;

void say(undo_run& run, const std::string& text) {
  if (!run.pending.empty()) {
    run.held += text;  // after a restore whose result is not known yet
    return;
  }
  run.io.write(text);
}

// A path or name as it may be shown: control bytes, which a terminal would
// obey (an escape sequence can redraw the question), become visible escapes
// such as \x1B. Every other byte, 8-bit text included, is shown as it is.
std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 32 && b != 127) {
      out += c;
      continue;
    }
    const char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The reader and the writer of one log format, chosen once with the log.
}  // namespace

struct log_format {
  /// 1 accepted, 0 rejected, kNoKey when a question found no key.
  int (*parse)(undo_run& run, undo_entry& e, std::string_view line);
  void (*write)(const undo_run& run, std::string& out, const undo_entry& e);
  /// Whether a line would become an entry; asks nothing.
  int (*would_accept)(std::string_view line);
  /// Where a line's entry can go straight into the table, and back out of
  /// it, without an undo_entry between: stores it (1) or rejects the line
  /// (0); writes entry i's line. Null where that is not so.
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
      if (!split_action_line(parts, line)) return 0;
      run.entry_table.push_back(parts.kind, parts.old_path, parts.new_path, parts.middle, false);
      return 1;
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
        const drive_answer answer = ask_drive_letter(run.io, run.drive_map, volume);
        if (answer == DRIVE_STOPPED) run.stopped_by_key = 1;
        if (answer == DRIVE_NO_KEY || answer == DRIVE_STOPPED) return kNoKey;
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

const int kCtrlC = 3;
const int kEsc = 27;

// Text that names nothing: progress dots, line ends, and the word that says
// a restore worked. Only such text is gathered.
bool names_nothing(std::string_view text) {
  return text == "." || text == "\n" || text == "Moved\n" || text == "Renamed\n";
}

// Gathers console output for a few tens of milliseconds, so that progress
// dots and a long run of restores do not cost a system call each. Nothing
// that names a file is held back: any other text goes out at once, with
// what was gathered before it, so that a question or a file's name is on
// the screen before the run works on that file. A thread of its own sends
// gathered text once it has waited kGather, however long the run's next
// step takes; whatever is left goes out before a key is read and at the end.
class gathered_console : public console_io {
 public:
  explicit gathered_console(console_io& console) : console_(console) {
    try {
      sender_ = std::thread([this] { send_when_due(); });
    } catch (const std::system_error&) {
      // No thread to be had: nothing is gathered.
    }
  }
  ~gathered_console() override {
    if (sender_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
      }
      wake_.notify_one();
      sender_.join();
    }
    flush();
  }

  int read_key(key_press* key) override {
    flush();
    return console_.read_key(key);
  }
  void write(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool first = pending_.empty();
    pending_ += text;
    if (!sender_.joinable() || !names_nothing(text) || pending_.size() >= (1 << 16)) {
      send();
    } else if (first) {
      since_ = std::chrono::steady_clock::now();
      wake_.notify_one();
    }
  }
  void flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    send();
  }

 private:
  static constexpr std::chrono::milliseconds kGather{30};

  // With the lock held.
  void send() {
    if (pending_.empty()) return;
    console_.write(pending_);
    pending_.clear();
  }

  void send_when_due() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!closing_) {
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto due = since_ + kGather;
      if (std::chrono::steady_clock::now() >= due)
        send();
      else
        wake_.wait_until(lock, due);
    }
  }

  console_io& console_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  std::chrono::steady_clock::time_point since_;  // when the oldest pending text came
  bool closing_ = false;
  std::thread sender_;  // last: it starts once everything else is there
};

// No key could be read before anything was touched: the run ends here.
int no_key_before_start(undo_run& run) {
  if (run.stopped_by_key || run.fs.stop_requested())
    say(run, "\nInterrupted: nothing has been touched.\n");
  else
    say(run, "\nom_undo must be run from a console: no key can be read here.\n");
  return EXIT_STOPPED;
}

step_result show_banner(undo_run& run) {
  say(run,
      "Ombrane - OM_UNDO.EXE\n"
      "This program will undo actions taken on virus infected files.\n"
      "If this is a NT server all RENAMES and MOVES will be undone.\n"
      "If this is a Netware server only MOVES will be undone.\n"
      "\n"
      "Press any key to start processing.\n");
  key_press key;
  if (!run.io.read_key(&key)) return no_key_before_start(run);
  // Ctrl+C or Esc: the operator would rather not start.
  if (key.code == kCtrlC || key.code == kEsc) {
    run.stopped_by_key = 1;
    return no_key_before_start(run);
  }
  return kGoOn;
}

// Takes the log's folder for this run. A second run in the same folder
// would work on a log the first has already handed over.
step_result lock_folder(undo_run& run, std::string* left) {
  std::string why;
  switch (run.fs.lock_folder(left, &why)) {
    case RUN_LOCKED:
      return kGoOn;
    case RUN_BUSY:
      say(run, "\nAnother om_undo run is working in this folder: nothing has been touched.\n");
      return EXIT_LOG_FAILED;
    default:
      say(run, "\nCannot create OM_UNDO.RUN in this folder: " + why +
                   "\nNothing has been touched.\n");
      return EXIT_LOG_FAILED;
  }
}

// Ends a run that handed nothing over: the marker goes, nothing is left to
// take up.
int end_untouched(undo_run& run, int status) {
  std::string why;
  run.fs.unlock_folder(&why);
  return status;
}

void choose_format(undo_run& run, const std::string& log_name) {
  run.log_name = log_name;
  run.action_log_format = log_name != "virus.id";
  run.format = run.action_log_format ? &kActionLog : &kIdList;
}

// Opens "action.log", or "virus.id" when there is no "action.log", and
// chooses the format with it. Only "not found" means there is no log: one
// that is there but cannot be opened ends the run with nothing touched.
step_result open_log(undo_run& run, std::unique_ptr<log_file>* log) {
  std::string why;
  choose_format(run, "action.log");
  open_result opened = run.fs.open_log(run.log_name, log, &why);
  if (opened == OPEN_NOT_FOUND) {
    choose_format(run, "virus.id");
    opened = run.fs.open_log(run.log_name, log, &why);
  }
  if (opened == OPEN_NOT_FOUND) return EXIT_DONE;
  if (opened == OPEN_FAILED) {
    say(run, "\nCannot open " + run.log_name + ": " + why + "\nNothing has been touched.\n");
    return EXIT_LOG_FAILED;
  }
  return kGoOn;
}

// Reads lines into the entry table up to the end of what is there now. A
// last line without its line end is held back while `hold_cut_line` is set.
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

step_result load_lines(undo_run& run, line_reader& reader, bool hold_cut_line,
                       gathered_dots& dots) {
  std::string line;
  std::string why;
  undo_entry e;
  while (!run.too_many) {
    const int got = reader.next(line, &why, hold_cut_line);
    if (got < 0) {
      dots.out();
      say(run, "\nCannot read " + run.log_name + ": " + why + "\n");
      return EXIT_LOG_FAILED;
    }
    if (got == 0) return kGoOn;
    if (run.entry_table.size() == max_entries) {
      // Only a further line that would be an entry makes the log too long.
      if (run.format->would_accept(line)) run.too_many = 1;
      if (run.too_many) return kGoOn;
      continue;
    }
    if (run.entry_table.size() % 5 == 0 && !run.listing) dots.add();
    if (run.format->store) {
      run.format->store(run, line);
      continue;
    }
    dots.out();  // before any question the line may bring
    // One entry to read into, its strings' storage reused line after line.
    e.kind = KIND_OTHER;
    e.drop = 0;
    e.note.clear();
    e.middle.clear();
    const int parsed = run.format->parse(run, e, line);
    if (parsed == kNoKey) return no_key_before_start(run);
    if (parsed) run.entry_table.push_back(e);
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

// Whether the log `name` holds more than max_entries entries, told without
// building the table or asking anything: its lines are counted, and only
// when there are more lines than that is each looked at. A log that cannot
// be read here is left to the load to report.
bool too_many_entries(undo_run& run, const std::string& name) {
  std::unique_ptr<log_file> log;
  std::string why;
  if (run.fs.open_log(name, &log, &why) != OPENED) return false;
  static char buf[1 << 16];
  size_t lines = 0;
  char last = '\n';
  long n;
  while ((n = log->read(buf, sizeof buf, &why)) > 0) {
    lines += count_line_ends(buf, static_cast<size_t>(n));
    last = buf[n - 1];
  }
  if (last != '\n') ++lines;  // a last line without its line end
  if (n < 0 || lines <= max_entries) return false;
  log.reset();
  if (run.fs.open_log(name, &log, &why) != OPENED) return false;
  line_reader reader(*log);
  std::string line;
  size_t entries = 0;
  while (reader.next(line, &why) > 0) {
    if (run.format->would_accept(line) && ++entries > max_entries) return true;
  }
  return false;
}

// Reads the log into the entry table, up to what is there now. Nothing has
// been touched on disk when this fails, so the log is still there as it was.
// A log with too many entries is not read at all.
step_result load_log(undo_run& run, line_reader& reader, const std::string& shown_name) {
  if (!run.listing) say(run, "Reading file " + shown_name + "\n");
  if (too_many_entries(run, shown_name)) {
    run.too_many = 1;
    return kGoOn;
  }
  try {
    if (step_result end = load_entries(run, reader, true)) return end;
  } catch (const std::bad_alloc&) {
    // Dropping a line for want of memory would lose it from the log.
    say(run, "Memory allocation error\n");
    return EXIT_NO_MEMORY;
  }
  if (run.fs.stop_requested()) return no_key_before_start(run);
  return kGoOn;
}

// Hands the log over to "virus.old" in one rename, replacing an earlier
// one, so that the rewrite starts a new log and nothing the scanner writes
// can fall between a copy and a delete. The marker says so first: a run cut
// short from here on is taken up by the next one. Lines the scanner added
// before the rename are read from the open log afterwards.
step_result hand_over(undo_run& run, line_reader& reader) {
  std::string why;
  if (!run.fs.mark_folder(run.log_name + "\n", &why) ||
      !run.fs.hand_over(run.log_name, kBackupName, &why)) {
    std::string ignored;
    run.fs.mark_folder("", &ignored);
    say(run, "\nCannot rename " + run.log_name + " to " + kBackupName + ": " + why +
                 "\nNothing has been restored; " + run.log_name + " is left as it was.\n");
    return end_untouched(run, EXIT_LOG_FAILED);
  }
  try {
    if (step_result end = load_entries(run, reader, false)) return end;
  } catch (const std::bad_alloc&) {
    run.no_memory = 1;
  }
  say(run, "\n");
  return kGoOn;
}

// Appends the whole lines of `name` to "virus.old" and deletes it. A last
// line cut off in the middle (a writer killed then) is not taken: its
// whole copy is elsewhere.
int fold_into_backup(undo_run& run, const std::string& name, std::string* why) {
  std::unique_ptr<log_file> in;
  const open_result opened = run.fs.open_log(name, &in, why);
  if (opened == OPEN_NOT_FOUND) return 1;
  if (opened == OPEN_FAILED) return 0;
  std::string text;
  char buf[1 << 16];
  long n;
  while ((n = in->read(buf, sizeof buf, why)) > 0) text.append(buf, static_cast<size_t>(n));
  if (n < 0 || !in->close(why)) return 0;
  text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  std::unique_ptr<log_file> out;
  if (!text.empty()) {
    // On a line of its own, even after a line that a fold cut off.
    text.insert(0, "\r\n");
    if (!run.fs.append_log(kBackupName, &out, why) || !out->write(text.data(), text.size(), why) ||
        !out->sync(why) || !out->close(why))
      return 0;
  }
  return run.fs.remove(name, why);
}

// A run that did not finish left its marker saying which log it had handed
// over: its entries are in "virus.old", and in whatever log exists now
// (lines the scanner wrote since, a rewrite cut short). Those lines join
// "virus.old" first, which this run then reads instead of replacing it. A
// duplicated entry is harmless: its second copy shows as MISSING.
step_result take_up(undo_run& run, const std::string& left, std::unique_ptr<log_file>* log) {
  choose_format(run, left.substr(0, left.find('\n')) == "virus.id" ? "virus.id" : "action.log");
  say(run, "The last run in this folder did not finish: its entries are taken up again from " +
               std::string(kBackupName) + ".\n");
  std::string why;
  if (!fold_into_backup(run, kTakenUpName, &why) ||
      (run.fs.test_path(run.log_name, &why) != PATH_MISSING &&
       (!run.fs.hand_over(run.log_name, kTakenUpName, &why) ||
        !fold_into_backup(run, kTakenUpName, &why)))) {
    say(run, "Cannot add " + run.log_name + " to " + kBackupName + ": " + why +
                 "\nNothing has been restored.\n");
    return EXIT_LOG_FAILED;
  }
  std::string ignored;
  run.fs.remove(kNewLogName, &ignored);  // a copy of entries virus.old holds
  if (run.fs.open_log(kBackupName, log, &why) != OPENED) {
    say(run, "Cannot open " + std::string(kBackupName) + ": " + why +
                 "\nNothing has been restored.\n");
    return EXIT_LOG_FAILED;
  }
  return kGoOn;
}

step_result refuse_too_many(undo_run& run) {
  const std::string log = run.log_name;
  std::string shown = log;
  shown[0] = static_cast<char>(ascii_upper(shown[0]));
  char text[300];
  std::snprintf(text, sizeof text,
                "%s has more than %u entries.  Please split it up into smaller files\n"
                "Then rename each %s one at a time an run this program.\n"
                "%s is now in %s.\n",
                shown.c_str(), static_cast<unsigned>(max_entries), log.c_str(), log.c_str(),
                kBackupName);
  say(run, text);
  return end_untouched(run, EXIT_TOO_MANY);
}

// Asks " : [Y/N/S/A/Q/?] : " until a choice is made.
decision ask_decision(undo_run& run) {
  if (run.restore_all) {
    say(run, "\n");
    return RESTORE;
  }
  for (;;) {
    say(run, " : [Y/N/S/A/Q/?] : ");
    key_press key;
    if (!run.io.read_key(&key)) {
      // Nobody can answer: stop here; the rewrite keeps what is left.
      run.stopped = 1;
      say(run, run.fs.stop_requested() ? "\nInterrupted: the restore stops here.\n"
                                       : "\nNo key can be read: the restore stops here.\n");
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
      say(run, "\nY = Restore file and remove entry from " + run.log_name +
                   "\nN = Do not restore file but remove entry from " + run.log_name +
                   "\nS = Skip file and do not remove entry from " + run.log_name +
                   "\nA = Restore all files and clear " + run.log_name +
                   "\nQ = Quit program.\n");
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
std::string result_text(bool move, restore_result r, const std::string& new_path,
                        const std::string& kept, const std::string& why) {
  if (r == RESTORED) {
    std::string text = move ? "Moved\n" : "Renamed\n";
    if (!kept.empty()) text += "The file that was in its place is kept as " + visible(kept) + "\n";
    return text;
  }
  if (r == RESTORED_NOT_REMOVED)
    return "Copied back, but " + visible(new_path) + " could not be deleted: " + why +
           "\nThe entry stays.\n";
  return (move ? "Not moved: " : "Not renamed: ") + why + "\n";
}

// Under A a restore that needs a copy to another file system waits for its
// group; the first line of a group is on the screen before its copy starts.
restore_result start_restore(undo_run& run, const undo_entry& e, size_t index, std::string* kept,
                             std::string* why) {
  const std::function<void()> before_copy = [&run] {
    if (run.pending.empty()) run.show_now();
  };
  const restore_result r =
      e.kind == KIND_MOVE ? run.fs.start_move(e.new_path, e.old_path, kept, why, before_copy)
                          : run.fs.start_rename(e.new_path, e.old_path, why, before_copy);
  if (r == RESTORE_PENDING)
    run.pending.push_back({index, e.kind, e.old_path, e.new_path, run.held.size()});
  return r;
}

// Finishes the group of restores waiting, and shows what was held back with
// their results in place.
void finish_group(undo_run& run) {
  if (run.pending.empty()) return;
  std::vector<group_result> results;
  run.fs.finish_group(&results);
  std::vector<undo_run::pending_restore> pending;
  pending.swap(run.pending);
  std::string held;
  held.swap(run.held);
  std::string text;
  size_t shown = 0;
  for (size_t k = 0; k < pending.size(); ++k) {
    const undo_run::pending_restore& p = pending[k];
    group_result r;
    if (k < results.size()) r = results[k];
    text.append(held, shown, p.at - shown);
    shown = p.at;
    text += result_text(p.kind == KIND_MOVE, r.result, p.new_path, r.kept, r.why);
    run.entry_table.set_drop(p.index, r.result == RESTORED);
  }
  text.append(held, shown, std::string::npos);
  say(run, text);
}

// Whether the entry names a file of a restore still waiting: then the
// group finishes first, so that the entry finds the file where it is.
bool touches_pending(const undo_run& run, const undo_entry& e) {
  for (const undo_run::pending_restore& p : run.pending) {
    if (p.new_path == e.new_path || p.old_path == e.old_path || p.new_path == e.old_path ||
        p.old_path == e.new_path)
      return true;
  }
  return false;
}

// Asks about one entry whose file is there and acts on the answer.
decision restore_entry(undo_run& run, undo_entry& e, size_t index) {
  const bool move = e.kind == KIND_MOVE;
  say(run, (move ? "Move file " : "Rename file ") + visible(e.old_path) + " ?");
  const decision d = ask_decision(run);
  if (d == DROP) e.drop = 1;
  if (d != RESTORE) return d;
  std::string why, kept;
  const restore_result r = run.restore_all ? start_restore(run, e, index, &kept, &why)
                           : move ? run.fs.move(e.new_path, e.old_path, &kept, &why)
                                  : run.fs.rename(e.new_path, e.old_path, &why);
  if (r == RESTORE_PENDING) return d;  // its result comes with its group's
  e.drop = r == RESTORED;
  say(run, result_text(move, r, e.new_path, kept, why));
  return d;
}

void restore_entries(undo_run& run) {
  std::string why;
  undo_entry e;
  for (size_t i = run.entry_table.size(); i-- > 0;) {
    run.entry_table.get(i, &e);
    if (!run.pending.empty() && (run.fs.group_full() || touches_pending(run, e) ||
                                 !run.fs.joins_group(e.new_path)))
      finish_group(run);
    // A stop request ends the pass between two files, as Q would; a group
    // being gathered is finished first.
    if (run.fs.stop_requested()) {
      finish_group(run);
      run.stopped = 1;
      say(run, "Interrupted: the restore stops here.\n");
      return;
    }
    // A skipped volume's lines are neither looked at nor asked about.
    if (e.kind == KIND_KEPT) continue;
    run.entry_table.set_drop(i, 0);
    const path_state found = run.fs.test_path(e.new_path, &why);
    if (found == PATH_MISSING) {
      say(run, "MISSING: " + visible(e.new_path) + "\n");
      run.entry_table.set_drop(i, 1);
      continue;
    }
    if (found == PATH_UNKNOWN) {
      // Could not tell whether the file is there: keep the entry.
      say(run, "UNREACHABLE: " + visible(e.new_path) + "\n");
      continue;
    }
    if (e.kind == KIND_OTHER) continue;
    e.drop = 0;
    const decision d = restore_entry(run, e, i);
    run.entry_table.set_drop(i, e.drop);
    if (d == QUIT) return;
  }
}

void restore_pass(undo_run& run) {
  restore_entries(run);
  finish_group(run);
}

// Writes the entries that remain, in their old order, whole or not at all:
// into a new file beside the log, flushed, then given the log's name. When
// the scanner has started a new log during the run, its lines stay and come
// first: the entries are appended to it. Only then does the marker go.
// Writes the lines of the entries that remain to `out` in runs of 64 KiB,
// with a progress dot for every five entries when `dots` is set. Returns 1,
// or 0 with the reason once a write has failed.
int write_entries(undo_run& run, log_file& out, bool dots, std::string* why) {
  std::string text;
  int ok = 1;
  undo_entry e;
  gathered_dots shown{run};
  for (size_t k = 0; k < run.entry_table.size(); ++k) {
    if (dots && k % 5 == 0) shown.add();
    if (run.entry_table.drop(k)) continue;
    const size_t start = text.size();
    if (run.format->write_stored) {
      run.format->write_stored(run, text, k);
    } else {
      run.entry_table.get(k, &e);
      run.format->write(run, text, e);
    }
    // The log has each "\n" as CR LF. An entry's line usually holds one
    // "\n", at its end (an id list's remark may bring its own).
    const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
    if (nl == text.data() + text.size() - 1) {
      text.back() = '\r';
      text += '\n';
    } else if (nl) {
      const std::string line = text.substr(start);
      text.resize(start);
      for (const char c : line) {
        if (c == '\n') text += '\r';
        text += c;
      }
    }
    if (text.size() >= (1 << 16)) {
      ok = ok && out.write(text.data(), text.size(), why);
      text.clear();
    }
  }
  shown.out();
  return ok && out.write(text.data(), text.size(), why);
}

int rewrite_log(undo_run& run) {
  // The files restored so far must be where the new log says they are.
  run.fs.flush_restores();
  say(run, "Updating " + run.log_name + "\n");
  std::string why;
  std::unique_ptr<log_file> out;
  int ok = run.fs.create_log(kNewLogName, &out, &why);
  if (ok) {
    ok = write_entries(run, *out, true, &why) && out->sync(&why);
    if (!out->close(&why)) ok = 0;
  }
  say(run, "\n");
  if (ok) {
    const int placed = run.fs.place_log(kNewLogName, run.log_name, &why);
    if (placed < 0) {
      std::unique_ptr<log_file> scanners;
      ok = run.fs.append_log(run.log_name, &scanners, &why);
      if (ok) {
        ok = write_entries(run, *scanners, false, &why) && scanners->sync(&why);
        if (!scanners->close(&why)) ok = 0;
      }
    } else {
      ok = placed;
    }
  }
  std::string ignored;
  run.fs.remove(kNewLogName, &ignored);
  if (!ok) {
    say(run, "The new " + run.log_name + " could not be written: " + why + "\n" + kBackupName +
                 " holds the entries as they were before this run.\n"
                 "The next run in this folder takes them up again.\n");
    return EXIT_LOG_FAILED;
  }
  if (!run.fs.unlock_folder(&why))
    say(run, "Cannot delete OM_UNDO.RUN: " + why +
                 "\nThe next run in this folder will take up virus.old again.\n");
  return EXIT_DONE;
}

}  // namespace

namespace {

// A volume as the dialogue names it in a sentence.
std::string volume_named(const std::string& volume) {
  return volume.empty() ? "the empty volume name" : volume + ":";
}

bool every_letter_taken(const drive_letter_map& map) {
  for (const drive_slot& s : map.slot)
    if (!s.taken) return false;
  return true;
}

}  // namespace

drive_answer ask_drive_letter(console_io& io, drive_letter_map& map, const std::string& volume) {
  for (;;) {
    io.write("What Drive Letter points to " + volume + ": ");
    key_press key;
    if (!io.read_key(&key)) return DRIVE_NO_KEY;
    if (key.code == kCtrlC) return DRIVE_STOPPED;
    if (key.code == kEsc) {
      skip_volume(map, volume);
      io.write("\nThe entries of " + volume_named(volume) + " stay in virus.id as they are.\n");
      return DRIVE_SKIPPED;
    }
    const int letter = ascii_upper(key.code);
    if (letter < 'A' || letter > 'Z') {
      io.write("\n");
      continue;
    }
    const drive_slot& slot = map.slot[letter - 'A'];
    if (slot.taken) {
      io.write("\n" + std::string(1, static_cast<char>(letter)) + ": already points to " +
               volume_named(slot.volume) + "\n");
      // The one way forward left: say it.
      if (every_letter_taken(map))
        io.write("All 26 drive letters are taken; Esc skips " + volume_named(volume) +
                 " for this run.\n");
      continue;
    }
    io.write("\nDoes " + std::string(1, static_cast<char>(key.code)) + ": map to " + volume +
             ": (Y/n)");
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

int run_undo(console_io& io, file_system& fs) {
  gathered_console console(io);
  undo_run run(console, fs);
  run.show_now = [&console] { console.flush(); };
  if (step_result end = show_banner(run)) return *end;
  std::string left;
  if (step_result end = lock_folder(run, &left)) return *end;
  std::unique_ptr<log_file> log;
  if (!left.empty()) {
    if (step_result end = take_up(run, left, &log)) return *end;
    line_reader reader(*log);
    if (step_result end = load_log(run, reader, kBackupName)) return *end;
    say(run, "\n");
  } else {
    if (step_result end = open_log(run, &log)) return end_untouched(run, *end);
    line_reader reader(*log);
    if (step_result end = load_log(run, reader, run.log_name)) return end_untouched(run, *end);
    if (step_result end = hand_over(run, reader)) return *end;
  }
  log.reset();
  if (run.too_many) return *refuse_too_many(run);
  if (!run.no_memory) {
    try {
      restore_pass(run);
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
  }
  if (run.no_memory) say(run, "Memory allocation error: the restore stops here.\n");
  const int status = rewrite_log(run);
  if (status != EXIT_DONE) return status;
  if (run.no_memory) return EXIT_NO_MEMORY;
  // A stop request that came during the last file or the rewrite counts too.
  if (run.stopped || fs.stop_requested()) return EXIT_STOPPED;
  return EXIT_DONE;
}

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

preview_state preview(undo_run& run, const undo_entry& e, std::string* line) {
  std::string why;
  const std::string from = visible(e.new_path), to = visible(e.old_path);
  switch (run.fs.test_path(e.new_path, &why)) {
    case PATH_MISSING:
      *line = "MISSING: " + from;
      return PREVIEW_MISSING;
    case PATH_UNKNOWN:
      *line = "UNREACHABLE: " + from + " (" + why + ")";
      return PREVIEW_UNREACHABLE;
    case PATH_OTHER:
      if (e.kind == KIND_OTHER) break;
      *line = "NOT A REGULAR FILE: " + from;
      return PREVIEW_NOT_A_FILE;
    case PATH_FILE:
      break;
  }
  if (e.kind == KIND_OTHER) {
    *line = "NOT ASKED: " + from + " (neither a move nor a rename)";
    return PREVIEW_NOT_ASKED;
  }
  const bool move = e.kind == KIND_MOVE;
  const path_state there = run.fs.test_path(e.old_path, &why);
  const std::string what = (move ? "move " : "rename ") + from + " back to " + to;
  if (there == PATH_MISSING || there == PATH_UNKNOWN) {
    *line = "RESTORE: " + what;
    return PREVIEW_RESTORE;
  }
  if (move && there == PATH_FILE) {
    *line = "RESTORE: " + what + ", keeping the file there under a new name";
    return PREVIEW_RESTORE_KEEPING;
  }
  *line = "BLOCKED: " + to + " exists, so " + from + " cannot be " +
          (move ? "moved" : "renamed") + " back";
  return PREVIEW_BLOCKED;
}

}  // namespace

int list_undo(console_io& io, file_system& fs, const std::function<void(std::string_view)>& out) {
  undo_run run(io, fs);
  run.listing = 1;
  std::unique_ptr<log_file> log;
  if (step_result end = open_log(run, &log)) {
    if (*end == EXIT_DONE) out("There is neither action.log nor virus.id here.\n");
    return *end;
  }
  line_reader reader(*log);
  if (step_result end = load_log(run, reader, run.log_name)) return *end;
  try {
    // The last line too, line end or not: nobody is waiting to write it.
    if (step_result end = load_entries(run, reader, false)) return *end;
  } catch (const std::bad_alloc&) {
    out("Memory allocation error\n");
    return EXIT_NO_MEMORY;
  }
  if (run.too_many) {
    char text[200];
    std::snprintf(text, sizeof text, "%s has more than %u entries: a run would refuse it.\n",
                  run.log_name.c_str(), static_cast<unsigned>(max_entries));
    out(text);
    return EXIT_TOO_MANY;
  }
  out(run.log_name + ", newest entry first:\n");
  size_t count[PREVIEW_STATES] = {};
  std::string line;
  undo_entry e;
  for (size_t i = run.entry_table.size(); i-- > 0;) {
    run.entry_table.get(i, &e);
    ++count[preview(run, e, &line)];
    out(line + "\n");
  }
  const auto n = [](size_t k) { return std::to_string(k); };
  out(n(run.entry_table.size()) + " entries: " +
      n(count[PREVIEW_RESTORE] + count[PREVIEW_RESTORE_KEEPING]) + " would be restored (" +
      n(count[PREVIEW_RESTORE_KEEPING]) + " of them keeping a file in the way), " +
      n(count[PREVIEW_MISSING]) + " missing, " + n(count[PREVIEW_UNREACHABLE]) +
      " unreachable, " + n(count[PREVIEW_NOT_A_FILE]) + " not regular files, " +
      n(count[PREVIEW_BLOCKED]) + " blocked, " + n(count[PREVIEW_NOT_ASKED]) +
      " neither moves nor renames.\n");
  return EXIT_DONE;
}
