// om_undo: puts back the files a virus scanner moved or renamed, from its
// log in the current folder. Without arguments it runs and asks; --only
// chooses the entries, --yes restores them without asking, --drive gives an
// id list's letters, --plan restores the rows of an approved preview;
// --list shows what a run would do, --csv and --json say it to a program,
// --help and --version say what it is.
#include <cstdio>

#include "command_line.h"
#include "platform.h"
#include "preview.h"
#include "run_identity.h"
#include "undo_run.h"

#ifndef OM_UNDO_VERSION
#define OM_UNDO_VERSION "unknown"
#endif

namespace {

// The preview's questions (drive letters for an id list) and its messages
// go to the console's error stream, so that the listing itself can be
// piped; so does a run's text when its rows are for a program.
struct questions_aside : console_io {
  int read_key(key_press* key) override { return system_console().read_key(key); }
  void write(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
};

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  run_options options;
  std::string problem;
  const command what = parse_command_line(argc, argv, &options, &problem);
  options.names_ignore_case = names_ignore_case();
  options.backslash_separates = backslash_separates();
  options.drive_letters = has_drive_letters();
  options.output_is_console = output_is_console();
  options.version = OM_UNDO_VERSION;
  options.arguments.assign(argv + 1, argv + argc);
  options.host = host_name();
  options.user = user_name();
  options.folder = current_folder();
  options.standard_input = read_standard_input;
  options.to_utf8 = ansi_to_utf8;
  // Rows for a program are bytes, their line ends as written.
  if (options.csv || options.json) write_output_as_bytes();
  switch (what) {
    case COMMAND_HELP:
      std::fputs(usage_text().c_str(), stdout);
      return EXIT_DONE;
    case COMMAND_VERSION:
      std::fputs("om_undo " OM_UNDO_VERSION "\n", stdout);
      return EXIT_DONE;
    case COMMAND_UNKNOWN:
      std::fprintf(stderr, "om_undo: %s; nothing was run.\n\n%s", problem.c_str(),
                   usage_text().c_str());
      return EXIT_USAGE;
    case COMMAND_LIST: {
      watch_interruptions();
      questions_aside questions;
      const int status = list_undo(questions, system_disk(), print, options);
      run_finished();
      return status;
    }
    case COMMAND_RUN:
      break;
  }
  if (options.run_id.empty()) options.run_id = made_run_id();
  watch_interruptions();
  int status;
  if (options.csv || options.json) {
    questions_aside text_aside;
    status = run_undo(text_aside, system_disk(), options, print);
  } else {
    status = run_undo(system_console(), system_disk(), options);
  }
  run_finished();
  return status;
}
