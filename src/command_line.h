// What the command line asks for. With no arguments the tool runs as it
// always has; the options choose the entries, answer beforehand what the
// run would ask, or only look.
#ifndef OM_UNDO_COMMAND_LINE_H
#define OM_UNDO_COMMAND_LINE_H

#include <string>

#include "run_options.h"

enum command {
  COMMAND_RUN,      // no arguments, or options for the run
  COMMAND_HELP,     // --help, -h or /?
  COMMAND_VERSION,  // --version
  COMMAND_LIST,     // --list: a read-only preview
  COMMAND_UNKNOWN,  // anything else: never starts a run
};

/// What argv asks for, with the run's options in *options. For
/// COMMAND_UNKNOWN, *problem says what is wrong ("unknown argument '-x'").
command parse_command_line(int argc, const char* const* argv, run_options* options,
                           std::string* problem);

/// The usage text, for --help and after an unknown argument.
std::string usage_text();

#endif
