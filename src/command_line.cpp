#include "command_line.h"

#include <cstring>

command parse_command_line(int argc, const char* const* argv, std::string* unknown) {
  if (argc <= 1) return COMMAND_RUN;
  const char* arg = argv[1];
  command c = COMMAND_UNKNOWN;
  if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h") || !std::strcmp(arg, "/?"))
    c = COMMAND_HELP;
  else if (!std::strcmp(arg, "--version"))
    c = COMMAND_VERSION;
  else if (!std::strcmp(arg, "--list"))
    c = COMMAND_LIST;
  // One option at a time: a second word is as unknown as a mistyped one.
  if (c != COMMAND_UNKNOWN && argc > 2) {
    arg = argv[2];
    c = COMMAND_UNKNOWN;
  }
  if (c == COMMAND_UNKNOWN) *unknown = arg;
  return c;
}

std::string usage_text() {
  return "Usage: om_undo [--list | --help | --version]\n"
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
         "  --list     show what a run would do with each entry, and change nothing\n"
         "  --help     show this text (also -h and /?)\n"
         "  --version  show the version\n"
         "\n"
         "Exit status: 0 done or no log; 1 more than 100000 entries; 2 out of memory;\n"
         "3 the log could not be read, handed over or written, or another run works here;\n"
         "4 no console or a stop was requested; 5 an unknown argument (nothing was run).\n"
         "\n"
         "See the manual page om_undo(1) for more.\n";
}
