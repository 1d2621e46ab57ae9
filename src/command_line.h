// What the command line asks for. With no arguments the tool runs as it
// always has; the options only add a way to look before restoring.
#ifndef OM_UNDO_COMMAND_LINE_H
#define OM_UNDO_COMMAND_LINE_H

#include <string>

enum command {
  COMMAND_RUN,      // no arguments: the run
  COMMAND_HELP,     // --help, -h or /?
  COMMAND_VERSION,  // --version
  COMMAND_LIST,     // --list: a read-only preview
  COMMAND_UNKNOWN,  // anything else: never starts a run
};

/// What argv asks for; for COMMAND_UNKNOWN the offending argument is in
/// *unknown.
command parse_command_line(int argc, const char* const* argv, std::string* unknown);

/// The usage text, for --help and after an unknown argument.
std::string usage_text();

#endif
