#include "undo_run.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "action_log.h"
#include "text_file.h"

namespace {

const char kBackupName[] = "virus.old";

// A step that ends the run gives the exit status to end with; one that lets
// it go on gives nothing.
using step_result = std::optional<int>;
const step_result kGoOn = std::nullopt;

void say(undo_run& run, const std::string& text) { run.io.write(text); }

// The reader and the writer of one log format, chosen once with the log.
}  // namespace

struct log_format {
  /// 1 accepted, 0 rejected, kNoKey when a question found no key.
  int (*parse)(undo_run& run, undo_entry& e, std::string_view line);
  void (*write)(const undo_run& run, std::string& out, const undo_entry& e);
  /// Whether a line would become an entry; asks nothing.
  int (*would_accept)(std::string_view line);
};

namespace {

const int kNoKey = -2;

const log_format kActionLog = {
    [](undo_run&, undo_entry& e, std::string_view line) { return parse_action_line(e, line); },
    [](const undo_run&, std::string& out, const undo_entry& e) { write_action_line(out, e); },
    [](std::string_view line) {
      undo_entry scratch;
      return parse_action_line(scratch, line);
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

// Opens "action.log", or "virus.id" when there is no "action.log", and
// chooses the format with it. Only "not found" means there is no log: one
// that is there but cannot be opened ends the run with nothing touched.
step_result open_log(undo_run& run, std::unique_ptr<log_file>* log) {
  std::string why;
  open_result opened = run.fs.open_log(run.log_name, log, &why);
  if (opened == OPEN_NOT_FOUND) {
    run.log_name = "virus.id";
    run.action_log_format = 0;
    opened = run.fs.open_log(run.log_name, log, &why);
  }
  if (opened == OPEN_NOT_FOUND) return EXIT_DONE;
  if (opened == OPEN_FAILED) {
    say(run, "\nCannot open " + run.log_name + ": " + why + "\nNothing has been touched.\n");
    return EXIT_LOG_FAILED;
  }
  run.format = run.action_log_format ? &kActionLog : &kIdList;
  return kGoOn;
}

step_result load_entries(undo_run& run, line_reader& reader, bool* too_many) {
  std::string line;
  std::string why;
  for (;;) {
    const int got = reader.next(line, &why);
    if (got < 0) {
      say(run, "\nCannot read " + run.log_name + ": " + why + "\n");
      return EXIT_LOG_FAILED;
    }
    if (got == 0) return run.fs.stop_requested() ? step_result(no_key_before_start(run)) : kGoOn;
    if (run.entry_table.size() == max_entries) {
      // Only a further line that would be an entry makes the log too long.
      if (run.format->would_accept(line)) {
        *too_many = true;
        return kGoOn;
      }
      continue;
    }
    if (run.entry_table.size() % 5 == 0) say(run, ".");
    undo_entry e;
    const int parsed = run.format->parse(run, e, line);
    if (parsed == kNoKey) return no_key_before_start(run);
    if (parsed) run.entry_table.push_back(std::move(e));
  }
}

// Reads the whole log into the entry table. Nothing has been touched on
// disk when this fails, so the log is still there as it was.
step_result load_log(undo_run& run, log_file& log, bool* too_many) {
  say(run, "Reading file " + run.log_name + "\n");
  try {
    line_reader reader(log);
    return load_entries(run, reader, too_many);
  } catch (const std::bad_alloc&) {
    // Dropping a line for want of memory would lose it from the log.
    say(run, "Memory allocation error\n");
    return EXIT_NO_MEMORY;
  }
}

// Keeps the log as "virus.old" and removes it, so that the rewrite starts a
// new one. When either fails nothing may be restored: the entries of files
// moved back would then be left in a log that still names them all, or be
// lost with a backup that does not hold them.
step_result back_up_log(undo_run& run) {
  std::string why;
  if (!run.fs.copy(run.log_name, kBackupName, &why)) {
    say(run, "\nCannot copy " + run.log_name + " to " + kBackupName + ": " + why +
                 "\nNothing has been restored; " + run.log_name + " is left as it was.\n");
    return EXIT_LOG_FAILED;
  }
  if (!run.fs.remove(run.log_name, &why)) {
    say(run, "\nCannot delete " + run.log_name + " after copying it to " + kBackupName + ": " +
                 why + "\nNothing has been restored; " + run.log_name +
                 " is left as it was.\n");
    return EXIT_LOG_FAILED;
  }
  say(run, "\n");
  return kGoOn;
}

step_result refuse_too_many(undo_run& run) {
  char text[200];
  std::snprintf(text, sizeof text,
                "Action.log has more than %u entries.  Please split it up into smaller files\n"
                "Then rename each action.log one at a time an run this program.\n",
                static_cast<unsigned>(max_entries));
  say(run, text);
  return EXIT_TOO_MANY;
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

// What restoring one kind of entry says and does.
struct restore_action {
  const char* question;  // before the path
  const char* done;
  const char* failed;    // before the reason
  int (file_system::*put_back)(const std::string& from, const std::string& to,
                               std::string* why);
};

const restore_action kMoveBack = {"Move file ", "Moved\n", "Not moved: ", &file_system::move};
const restore_action kRenameBack = {"Rename file ", "Renamed\n", "Not renamed: ",
                                    &file_system::rename};

// Asks about one entry whose file is there and acts on the answer.
decision restore_entry(undo_run& run, undo_entry& e, const restore_action& action) {
  say(run, action.question + e.old_path + " ?");
  const decision d = ask_decision(run);
  if (d == DROP) e.drop = 1;
  if (d == RESTORE) {
    std::string why;
    e.drop = (run.fs.*action.put_back)(e.new_path, e.old_path, &why) ? 1 : 0;
    say(run, e.drop ? std::string(action.done) : action.failed + why + "\n");
  }
  return d;
}

void restore_pass(undo_run& run) {
  std::string why;
  for (size_t i = run.entry_table.size(); i-- > 0;) {
    // A stop request ends the pass between two files, as Q would.
    if (run.fs.stop_requested()) {
      run.stopped = 1;
      say(run, "Interrupted: the restore stops here.\n");
      return;
    }
    undo_entry& e = run.entry_table[i];
    if (e.kind == KIND_KEPT) continue;
    e.drop = 0;
    const path_state found = run.fs.test_path(e.new_path, &why);
    if (found == PATH_MISSING) {
      say(run, "MISSING: " + e.new_path + "\n");
      e.drop = 1;
      continue;
    }
    if (found == PATH_UNKNOWN) {
      // Could not tell whether the file is there: keep the entry.
      say(run, "UNREACHABLE: " + e.new_path + "\n");
      continue;
    }
    if (e.kind == KIND_OTHER) continue;
    if (restore_entry(run, e, e.kind == KIND_MOVE ? kMoveBack : kRenameBack) == QUIT) return;
  }
}

// Writes the entries that remain, in their old order. The log is opened for
// appending: the scanner may have started a new log while this run went on,
// and its lines must stay.
int rewrite_log(undo_run& run) {
  std::string why;
  std::unique_ptr<log_file> log;
  int ok = run.fs.append_log(run.log_name, &log, &why);
  if (ok) {
    say(run, "Updating " + run.log_name + "\n");
    std::string out;
    for (size_t k = 0; k < run.entry_table.size(); ++k) {
      if (k % 5 == 0) say(run, ".");
      undo_entry& e = run.entry_table[k];
      if (!e.drop) run.format->write(run, out, e);
      e = undo_entry();  // its texts are no longer needed
      if (ok && out.size() >= (1 << 16)) {
        ok = write_text(*log, out, &why);
        out.clear();
      }
    }
    if (ok) ok = write_text(*log, out, &why);
    // On the disk before the tool says it is done: "virus.old" is all
    // there is of the entries until then.
    if (ok) ok = log->sync(&why);
    if (!log->close(&why)) ok = 0;
    say(run, "\n");
  }
  if (ok) return run.stopped ? EXIT_STOPPED : EXIT_DONE;
  say(run, "The new " + run.log_name + " could not be written: " + why + "\n" + kBackupName +
               " holds the entries as they were before this run.\n");
  return EXIT_LOG_FAILED;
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
  if (step_result end = show_banner(run)) return *end;
  bool too_many = false;
  {
    std::unique_ptr<log_file> log;
    if (step_result end = open_log(run, &log)) return *end;
    if (step_result end = load_log(run, *log, &too_many)) return *end;
  }
  if (step_result end = back_up_log(run)) return *end;
  if (too_many) return *refuse_too_many(run);
  restore_pass(run);
  return rewrite_log(run);
}
