/*
 * Turns the program's words into a command and a run_options, or into COMMAND_UNKNOWN with a
 * one-line reason in `problem`; usage_text is the matching help text. parse_command_line first
 * lets "--help", "-h", "/?" or "--version" stand alone as the first word, then walks every word,
 * filling `options` as it goes, with option_value reading the options that take a value and
 * drive_answer or drive_folder reading the two forms of --drive. Only after the walk are the
 * combinations checked, in a fixed order, the first that fails giving the message. A refusal can
 * leave `options` partly filled.
 */
#include "command_line.h"

#include <cstring>

#include "ascii.h"

namespace {

// "--only PATTERN" or "--only=PATTERN": the value in *value, and *i moved
// past it. 0 when `arg` is not `name`; -1 when its value is missing.
int option_value(const char* name, int argc, const char* const* argv, int* i, std::string* value) {
  // Returns 1 with the value, 0 when `arg` is not this option at all, or -1 when the value is
  // missing. Example: name "--only", arg "--only=*.doc" gives "*.doc"; "--only=" gives an empty
  // value, which each caller refuses.
  const char* arg = argv[*i];
  const size_t n = std::strlen(name);
  // Only a prefix is compared here, so "--onlyX" passes this test and is turned away by the check
  // on arg[n] below.
  if (std::strncmp(arg, name, n) != 0) return 0;
  if (arg[n] == '=') {
    *value = arg + n + 1;
    return 1;
  }
  if (arg[n] != '\0') return 0;
  // The option is the last word: *i is left as it was.
  if (*i + 1 >= argc) return -1;
  *value = argv[++*i];
  return 1;
}

// "VOLUME=LETTER": the volume is all before the last "=", the letter one of
// A to Z. Both may end in the colon they are written with elsewhere
// ("SRV1:=D:"): a volume name never holds one. (An id list's empty volume
// name takes a free letter by itself.)
bool drive_answer(const std::string& text, std::pair<std::string, char>* answer) {
  // The last "=" is taken, so a volume name may itself hold "=": "A=B=C:" gives volume "A=B" and
  // letter C.
  size_t eq = text.rfind('=');
  if (eq == std::string::npos) return false;
  size_t end = text.size();
  // A colon after the letter is dropped; after that exactly one byte must follow the "=", so
  // "SRV1=DE" is refused.
  if (end == eq + 3 && text[eq + 2] == ':') --end;
  if (end != eq + 2) return false;
  // A byte outside a to z is left unchanged by ascii_upper and so fails the A to Z range check,
  // 8-bit bytes included.
  const int letter = ascii_upper(text[eq + 1]);
  if (letter < 'A' || letter > 'Z') return false;
  std::string volume = text.substr(0, eq);
  // "SRV1:=D:" gives "SRV1"; a volume that is ":" alone becomes empty and is refused.
  if (!volume.empty() && volume.back() == ':') volume.pop_back();
  if (volume.empty()) return false;
  *answer = {volume, static_cast<char>(letter)};
  return true;
}

// "D:=FOLDER": a drive letter, its colon, and the folder that drive is
// mounted at here (local_paths.h), which is anything but a drive letter
// alone ("D:=E:" gives the volume D the letter E, as above; a folder of one
// letter's name is "./E").
bool drive_folder(const std::string& text, std::pair<char, std::string>* given) {
  // At least one byte of folder must follow "D:=".
  if (text.size() < 4 || text[1] != ':' || text[2] != '=') return false;
  const int letter = ascii_upper(static_cast<unsigned char>(text[0]));
  std::pair<std::string, char> answer;
  // Text that also reads as VOLUME=LETTER is left to that form: "D:=E" gives volume "D" the letter
  // E, while "D:=./E" fails drive_answer (two bytes after "=" with no colon) and becomes a folder.
  if (letter < 'A' || letter > 'Z' || drive_answer(text, &answer)) return false;
  *given = {static_cast<char>(letter), text.substr(3)};
  return true;
}

// Volume names compare with ASCII letters folded, so "srv1" and "SRV1" count as one volume when a
// second --drive is checked.
bool same_volume(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

// A run's id goes into the record's cells and a program's rows as it is:
// letters, digits and a few marks, never a comma, a quote or a space.
bool good_run_id(const std::string& id) {
  // One to 64 bytes, each a digit, an ASCII letter or one of - _ . :
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool mark = c == '-' || c == '_' || c == '.' || c == ':';
    if (!mark && !(c >= '0' && c <= '9') && !(ascii_upper(c) >= 'A' && ascii_upper(c) <= 'Z'))
      return false;
  }
  return true;
}

// Sets the message and returns COMMAND_UNKNOWN, so each refusal below is a single return.
command unknown(std::string* problem, const std::string& what) {
  *problem = what;
  return COMMAND_UNKNOWN;
}

}  // namespace

command parse_command_line(int argc, const char* const* argv, run_options* options,
                           std::string* problem) {
  // No words at all: an interactive run with `options` as the caller set them.
  if (argc <= 1) return COMMAND_RUN;
  const char* first = argv[1];
  command c = COMMAND_RUN;
  // These are recognised only as the first word; found later in the loop they fall through to
  // "unknown argument".
  if (!std::strcmp(first, "--help") || !std::strcmp(first, "-h") || !std::strcmp(first, "/?"))
    c = COMMAND_HELP;
  else if (!std::strcmp(first, "--version"))
    c = COMMAND_VERSION;
  // Help and version return here, before any option is read into `options`.
  if (c != COMMAND_RUN) {
    // These stand alone: a second word is as unknown as a mistyped one.
    if (argc > 2) return unknown(problem, "unknown argument '" + std::string(argv[2]) + "'");
    return c;
  }
  bool list = false;
  // The walk starts at the first word again, which is known by now not to be help or version.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string value;
    // Holds option_value's answer: 1 value found, -1 value missing, 0 another option.
    int got;
    if (arg == "--list") {
      list = true;
    } else if (arg == "--yes") {
      options->yes = true;
    } else if (arg == "--one-at-a-time") {
      options->one_at_a_time = true;
    } else if (arg == "--csv") {
      options->csv = true;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--utf8") {
      options->utf8 = true;
    } else if ((got = option_value("--plan", argc, argv, &i, &value)) != 0) {
      // "-" is a value like any other here; only a missing or empty one is refused.
      if (got < 0 || value.empty())
        return unknown(problem, "--plan needs a FILE (- for standard input)");
      // A later --plan or --run-id replaces an earlier one, while --only and --exclude add up.
      options->plan = value;
    } else if ((got = option_value("--run-id", argc, argv, &i, &value)) != 0) {
      if (got < 0 || !good_run_id(value))
        return unknown(problem,
                       "--run-id needs an ID of up to 64 letters, digits, '-', '_', '.' or ':'");
      options->run_id = value;
    } else if ((got = option_value("--only", argc, argv, &i, &value)) != 0) {
      if (got < 0 || value.empty()) return unknown(problem, "--only needs a PATTERN");
      options->only.push_back(value);
    } else if ((got = option_value("--exclude", argc, argv, &i, &value)) != 0) {
      if (got < 0 || value.empty()) return unknown(problem, "--exclude needs a PATTERN");
      options->exclude.push_back(value);
    } else if ((got = option_value("--drive", argc, argv, &i, &value)) != 0) {
      std::pair<char, std::string> folder;
      // The folder form is tried first; when the value is missing (got < 0) it is empty, so it
      // goes on to the general --drive message below.
      if (got > 0 && drive_folder(value, &folder)) {
        for (const auto& given : options->drive_folders) {
          // Letters compare after drive_folder has made them upper case, so "d:=x" and "D:=y"
          // count as the same drive.
          if (given.first == folder.first)
            return unknown(problem, "--drive " + value + " gives a drive a second folder");
        }
        options->drive_folders.push_back(folder);
        // Skips the VOLUME=LETTER reading for a value already taken as a folder.
        continue;
      }
      std::pair<std::string, char> answer;
      if (got < 0 || !drive_answer(value, &answer))
        return unknown(problem,
                       "--drive needs VOLUME=LETTER, the letter one of A to Z, or D:=FOLDER");
      for (const auto& given : options->drives) {
        // Checked only against earlier VOLUME=LETTER answers: a repeated volume, compared with
        // letters folded, or a repeated letter is refused.
        if (same_volume(given.first, answer.first) || given.second == answer.second)
          return unknown(problem, "--drive " + value + " gives a volume or a letter twice");
      }
      options->drives.push_back(answer);
    } else {
      return unknown(problem, "unknown argument '" + arg + "'");
    }
  }
  // A plan given is never empty, since an empty value was refused above.
  const bool planned = !options->plan.empty();
  // The combination checks run in this order, so when several fail the message is the first one's:
  // "--csv --json --list --yes" reports csv and json, not yes and list.
  if (options->csv && options->json) return unknown(problem, "--csv and --json do not go together");
  const char* form = options->csv ? "--csv" : options->json ? "--json" : nullptr;
  // Rows for a program, where no question can come between them.
  if (form && !list && !options->yes && !planned)
    return unknown(problem, std::string(form) + " goes with --list, --yes or --plan");
  if (options->utf8 && !form) return unknown(problem, "--utf8 goes with --csv or --json");
  if (options->yes && list) return unknown(problem, "--yes and --list do not go together");
  if (planned && list) return unknown(problem, "--plan and --list do not go together");
  if (!options->run_id.empty() && list)
    return unknown(problem, "--run-id names a run: it does not go with --list");
  // The plan's rows are the selection, whole: a pattern beside them would
  // leave some of what the operator approved.
  if (planned && (!options->only.empty() || !options->exclude.empty()))
    return unknown(problem, "--plan does not go with --only or --exclude");
  // A plan implies --yes, set only after the --list checks above, and the --yes check below
  // exempts planned runs from its need of --only.
  if (planned) options->yes = true;
  // A run without questions restores everything it selects: a typo, or a
  // forgotten --only, must not make that the whole log.
  if (options->yes && !planned && options->only.empty())
    return unknown(problem, "--yes needs --only PATTERN (--only '*' for every entry)");
  // Every check has passed: --list gives COMMAND_LIST, anything else a run.
  return list ? COMMAND_LIST : COMMAND_RUN;
}

// The text states the same rules parse_command_line enforces (which options go together, what
// --yes needs) and the exit statuses; a change to either side needs the other changed to match.
std::string usage_text() {
  return "Usage: om_undo [--only PATTERN]... [--exclude PATTERN]...\n"
         "               [--drive VOLUME=LETTER|D:=FOLDER]... [--yes]\n"
         "               [--csv | --json [--utf8]] [--run-id ID] [--one-at-a-time]\n"
         "       om_undo --plan FILE [--drive VOLUME=LETTER|D:=FOLDER]...\n"
         "               [--csv | --json [--utf8]] [--run-id ID] [--one-at-a-time]\n"
         "       om_undo --list [--csv | --json [--utf8]] [--only PATTERN]...\n"
         "               [--exclude PATTERN]... [--drive VOLUME=LETTER|D:=FOLDER]...\n"
         "       om_undo --help | --version\n"
         "\n"
         "Puts back the files a virus scanner moved or renamed, from its log in the current\n"
         "folder: action.log, or the id list virus.id when there is no action.log. The log is\n"
         "handed over to virus.old; the entries that remain are written into a new log.\n"
         "\n"
         "Without options, om_undo asks about each file, newest first:\n"
         "  Y  restore the file and remove its entry from the log\n"
         "  N  leave the file, remove its entry\n"
         "  S  leave the file and its entry\n"
         "  A  restore this file and all the following ones\n"
         "  Q  stop here; this entry and the older ones stay in the log\n"
         "  ?  show this help\n"
         "\n"
         "Options:\n"
         "  --only PATTERN  only the entries whose original path PATTERN matches: * and ?\n"
         "                  wildcards, a folder for everything under it. Patterns add up:\n"
         "                  an entry any of them matches is selected; to narrow, say it\n"
         "                  in one (--only 'D:\\SHARE\\*.xls', the spreadsheets under\n"
         "                  D:\\SHARE). The other entries stay in the log untouched\n"
         "  --exclude PATTERN\n"
         "                  leave out the entries PATTERN matches, matched as --only\n"
         "                  matches, from those selected (a real infection among them);\n"
         "                  they stay in the log untouched. Patterns add up\n"
         "  --yes           no key and no question: restore every selected entry (needs\n"
         "                  --only; --only '*' for all); no console needed\n"
         "  --drive VOLUME=LETTER\n"
         "                  the drive letter of an id list's volume, not asked; with --yes,\n"
         "                  or --list given any --drive, a volume not given is skipped\n"
         "  --drive D:=FOLDER\n"
         "                  the folder where the drive D: of the Windows machine that wrote\n"
         "                  the log is mounted here (\\ separates names below it, and no ..\n"
         "                  leaves it); elsewhere than on Windows a path on a drive without\n"
         "                  one, or on a share, is no path here: its entry stays\n"
         "  --plan FILE     restore exactly the entries whose rows a --list --csv wrote\n"
         "                  and FILE still holds (- for standard input); a row whose entry\n"
         "                  changed since is left, and said so. Asks nothing, as --yes\n"
         "  --one-at-a-time restore each file in turn: under A, --yes and --plan up to 64\n"
         "                  files are otherwise looked at and put back at once, from 16\n"
         "                  threads, each said in its turn, and a group's small copies from\n"
         "                  another file system made at once, which is faster on a share\n"
         "                  that answers slowly; what the run shows, records and keeps is\n"
         "                  the same\n"
         "  --list          show what a run would do with each entry, and change nothing\n"
         "  --csv           with --list, --yes or --plan: comma-separated values, one row\n"
         "                  per entry (its state, or what the run did with it) on standard\n"
         "                  output; the run's text goes to standard error\n"
         "  --json          the same as JSON Lines, and one object with the counts; names\n"
         "                  in ASCII escapes, a byte of no UTF-8 character as \\udcXX\n"
         "  --utf8          with --csv or --json: names from the ANSI code page in UTF-8\n"
         "                  (Windows), the CSV with a byte-order mark\n"
         "  --run-id ID     the name of this run in OM_UNDO.LOG and OM_UNDO.CSV (else one\n"
         "                  is made, and shown in the summary)\n"
         "  --help          show this text (also -h and /?)\n"
         "  --version       show the version\n"
         "\n"
         "Each run adds what it did and found to OM_UNDO.LOG, and a row per entry to\n"
         "OM_UNDO.CSV, in the log's folder.\n"
         "A copy that takes more than a second shows how far it is, on a console only.\n"
         "\n"
         "Exit status:\n"
         "  0  every selected entry is back, or was already; or no log, without --only\n"
         "  1  more than 100000 entries: split the log up\n"
         "  2  out of memory\n"
         "  3  for a person to look at: the log could not be read, handed over, written or\n"
         "     trusted, a plan could not be read, or the journal OM_UNDO.RUN was refused;\n"
         "     the message says which\n"
         "  4  no console, or a stop was requested\n"
         "  5  a wrong argument: nothing was run\n"
         "  6  with --yes or --plan, some selected entries are not back (they stay in the\n"
         "     log), or a row of the plan was left\n"
         "  7  --only and --exclude selected no entry, or there is no log: nothing touched\n"
         "  8  another run is working in this folder (a run or --list): try again later\n"
         "\n"
         "See the manual page om_undo(1) for more.\n";
}
