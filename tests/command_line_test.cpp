/*
 * Checks parse_command_line against a table of argument lists. Each row gives the command the list
 * should yield and the exact problem text. The file then checks the values stored in run_options
 * for --only, --exclude, --drive, --plan and --run-id. It also checks that usage_text names every
 * option, log, key and exit status the tests list. Each malformed or conflicting row in the table
 * must give COMMAND_UNKNOWN with a message, never a run.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each row gives argv as main would receive it, program name first. An accepted row expects an
// empty problem, so a parser that writes a message while still accepting fails here.
TEST(CommandLine, WhatEachArgumentAsksFor) {
  const struct {
    std::vector<const char*> args;
    command want;
    // The whole message, compared byte for byte, including its quoting of the offending argument.
    const char* problem;
  } cases[] = {
      {{"om_undo"}, COMMAND_RUN, ""},
      {{"om_undo", "--help"}, COMMAND_HELP, ""},
      {{"om_undo", "-h"}, COMMAND_HELP, ""},
      {{"om_undo", "/?"}, COMMAND_HELP, ""},
      {{"om_undo", "--version"}, COMMAND_VERSION, ""},
      {{"om_undo", "--list"}, COMMAND_LIST, ""},
      {{"om_undo", "--only", "C:\\DATA"}, COMMAND_RUN, ""},
      {{"om_undo", "--list", "--csv", "--only=*.xls"}, COMMAND_LIST, ""},
      {{"om_undo", "--yes", "--only", "*"}, COMMAND_RUN, ""},
      {{"om_undo", "--drive", "SRV1=f", "--list"}, COMMAND_LIST, ""},
      {{"om_undo", "--list", "--exclude", "*.exe"}, COMMAND_LIST, ""},
      {{"om_undo", "--yes", "--only", "*", "--exclude=D:\\x"}, COMMAND_RUN, ""},
      {{"om_undo", "--one-at-a-time", "--yes", "--only", "*"}, COMMAND_RUN, ""},
      // A mistyped option never starts a run.
      {{"om_undo", "--lsit"}, COMMAND_UNKNOWN, "unknown argument '--lsit'"},
      {{"om_undo", "-list"}, COMMAND_UNKNOWN, "unknown argument '-list'"},
      {{"om_undo", ""}, COMMAND_UNKNOWN, "unknown argument ''"},
      {{"om_undo", "action.log"}, COMMAND_UNKNOWN, "unknown argument 'action.log'"},
      {{"om_undo", "--list", "--help"}, COMMAND_UNKNOWN, "unknown argument '--help'"},
      {{"om_undo", "--help", "--list"}, COMMAND_UNKNOWN, "unknown argument '--list'"},
      {{"om_undo", "--onlyx"}, COMMAND_UNKNOWN, "unknown argument '--onlyx'"},
      // No run restores without asking unless told which entries.
      {{"om_undo", "--yes"}, COMMAND_UNKNOWN,
       "--yes needs --only PATTERN (--only '*' for every entry)"},
      {{"om_undo", "--yes", "--list", "--only", "*"}, COMMAND_UNKNOWN,
       "--yes and --list do not go together"},
      {{"om_undo", "--yes", "--exclude", "*.exe"}, COMMAND_UNKNOWN,
       "--yes needs --only PATTERN (--only '*' for every entry)"},
      {{"om_undo", "--only"}, COMMAND_UNKNOWN, "--only needs a PATTERN"},
      {{"om_undo", "--exclude"}, COMMAND_UNKNOWN, "--exclude needs a PATTERN"},
      {{"om_undo", "--exclude="}, COMMAND_UNKNOWN, "--exclude needs a PATTERN"},
      {{"om_undo", "--only="}, COMMAND_UNKNOWN, "--only needs a PATTERN"},
      {{"om_undo", "--csv"}, COMMAND_UNKNOWN, "--csv goes with --list, --yes or --plan"},
      {{"om_undo", "--json", "--only", "*"}, COMMAND_UNKNOWN,
       "--json goes with --list, --yes or --plan"},
      {{"om_undo", "--list", "--csv", "--json"}, COMMAND_UNKNOWN,
       "--csv and --json do not go together"},
      {{"om_undo", "--list", "--utf8"}, COMMAND_UNKNOWN, "--utf8 goes with --csv or --json"},
      // Rows for a program from a run that asks nothing, and a plan that
      // is the whole selection.
      {{"om_undo", "--yes", "--only", "*", "--csv", "--utf8"}, COMMAND_RUN, ""},
      {{"om_undo", "--plan", "plan.csv", "--json", "--run-id", "fleet-7.2:a_b"}, COMMAND_RUN, ""},
      {{"om_undo", "--plan=-"}, COMMAND_RUN, ""},
      {{"om_undo", "--plan"}, COMMAND_UNKNOWN, "--plan needs a FILE (- for standard input)"},
      {{"om_undo", "--plan", "p.csv", "--list"}, COMMAND_UNKNOWN,
       "--plan and --list do not go together"},
      {{"om_undo", "--plan", "p.csv", "--only", "app"}, COMMAND_UNKNOWN,
       "--plan does not go with --only or --exclude"},
      {{"om_undo", "--plan", "p.csv", "--exclude", "app"}, COMMAND_UNKNOWN,
       "--plan does not go with --only or --exclude"},
      {{"om_undo", "--list", "--run-id", "r1"}, COMMAND_UNKNOWN,
       "--run-id names a run: it does not go with --list"},
      {{"om_undo", "--run-id", "a b"}, COMMAND_UNKNOWN,
       "--run-id needs an ID of up to 64 letters, digits, '-', '_', '.' or ':'"},
      {{"om_undo", "--run-id", "x,\"y"}, COMMAND_UNKNOWN,
       "--run-id needs an ID of up to 64 letters, digits, '-', '_', '.' or ':'"},
      {{"om_undo", "--drive", "SRV1"}, COMMAND_UNKNOWN,
       "--drive needs VOLUME=LETTER, the letter one of A to Z, or D:=FOLDER"},
      {{"om_undo", "--drive", "SRV1=1"}, COMMAND_UNKNOWN,
       "--drive needs VOLUME=LETTER, the letter one of A to Z, or D:=FOLDER"},
      {{"om_undo", "--drive", "=F"}, COMMAND_UNKNOWN,
       "--drive needs VOLUME=LETTER, the letter one of A to Z, or D:=FOLDER"},
      {{"om_undo", "--drive", "SRV1=FG"}, COMMAND_UNKNOWN,
       "--drive needs VOLUME=LETTER, the letter one of A to Z, or D:=FOLDER"},
      {{"om_undo", "--drive", ":=F"}, COMMAND_UNKNOWN,
       "--drive needs VOLUME=LETTER, the letter one of A to Z, or D:=FOLDER"},
      {{"om_undo", "--drive", "SRV1=F::"}, COMMAND_UNKNOWN,
       "--drive needs VOLUME=LETTER, the letter one of A to Z, or D:=FOLDER"},
      {{"om_undo", "--drive", "SRV1=F", "--drive", "srv1=G"}, COMMAND_UNKNOWN,
       "--drive srv1=G gives a volume or a letter twice"},
      {{"om_undo", "--drive", "SRV1=F", "--drive", "SRV2=f"}, COMMAND_UNKNOWN,
       "--drive SRV2=f gives a volume or a letter twice"},
      {{"om_undo", "--drive", "D:=/mnt/d", "--drive", "d:=/mnt/e"}, COMMAND_UNKNOWN,
       "--drive d:=/mnt/e gives a drive a second folder"},
      {{"om_undo", "--drive", "D:="}, COMMAND_UNKNOWN,
       "--drive needs VOLUME=LETTER, the letter one of A to Z, or D:=FOLDER"},
      {{"om_undo", "--drive", "1:=/mnt/d"}, COMMAND_UNKNOWN,
       "--drive needs VOLUME=LETTER, the letter one of A to Z, or D:=FOLDER"},
  };
  // The arguments, joined with blanks, go into SCOPED_TRACE so a failing row names itself. Each
  // row gets fresh run_options and a fresh problem, so nothing carries over from an earlier row.
  for (const auto& c : cases) {
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    run_options options;
    std::string problem;
    // The vector holds no null after its last entry, so parse_command_line has to go by the count
    // it is given rather than by a terminator.
    EXPECT_EQ(c.want, parse_command_line(static_cast<int>(c.args.size()), c.args.data(), &options,
                                         &problem));
    // Checked even when the command matches, which pins the wording of every message and the
    // argument it names, such as '--list' in "--help --list".
    EXPECT_EQ(c.problem, problem);
  }
}

// Options repeat here and mix the '--x VALUE' and '--x=VALUE' forms. Their values are expected in
// the order given, whichever form carried them.
TEST(CommandLine, TheOptionsValues) {
  // Thirteen entries, the count passed below. "A=B=c" shows that a volume name may itself contain
  // '='.
  const char* args[] = {"om_undo",      "--only",         "C:\\DATA\\", "--drive",    "A=B=c",
                        "--only=*.xls", "--drive=SRV2=z", "--yes",      "--drive",    "SRV3:=d:",
                        "--exclude",    "C:\\DATA\\x",   "--exclude=*.exe"};
  run_options options;
  std::string problem;
  ASSERT_EQ(COMMAND_RUN, parse_command_line(13, args, &options, &problem));
  // The trailing separator of 'C:\DATA\' is kept as given. Values are stored as written, not
  // normalised.
  EXPECT_EQ((std::vector<std::string>{"C:\\DATA\\", "*.xls"}), options.only);
  EXPECT_EQ((std::vector<std::string>{"C:\\DATA\\x", "*.exe"}), options.exclude);
  // The letter is the part after the last "="; the colons they are written
  // with are not theirs.
  EXPECT_EQ((std::vector<std::pair<std::string, char>>{{"A=B", 'C'}, {"SRV2", 'Z'}, {"SRV3", 'D'}}),
            options.drives);
  EXPECT_TRUE(options.yes);
  // No --csv among these arguments, so csv must come out false even though --yes is set.
  EXPECT_FALSE(options.csv);
}

// --drive D:=FOLDER gives a drive of the machine that wrote the log its
// folder here; a drive letter alone after "=" is still a volume's letter.
TEST(CommandLine, DriveFolders) {
  // A letter with a colon before the first '=' asks for a drive folder. The folder is everything
  // after that '=', so "share=2" keeps its own '='. "F:=G:" has only a letter after '=', so it
  // still maps volume F to letter G.
  const char* args[] = {"om_undo", "--drive", "d:=/mnt/d", "--drive=E:=share=2", "--drive",
                        "F:=G:",   "--drive", "H:=./I",    "--list"};
  run_options options;
  std::string problem;
  // The problem text is streamed so that an unexpected rejection shows why it happened.
  ASSERT_EQ(COMMAND_LIST, parse_command_line(9, args, &options, &problem)) << problem;
  // Drive letters come out upper case ('d:' gives 'D'), and the folders keep their case and
  // relative form.
  EXPECT_EQ((drive_folder_list{{'D', "/mnt/d"}, {'E', "share=2"}, {'H', "./I"}}),
            options.drive_folders);
  EXPECT_EQ((std::vector<std::pair<std::string, char>>{{"F", 'G'}}), options.drives);
}

// A plan asks nothing, as --yes, without --only.
TEST(CommandLine, APlanImpliesYes) {
  // Six entries. '-' as the plan is accepted, matching "- for standard input" in the --plan
  // message checked in the table.
  const char* args[] = {"om_undo", "--plan", "-", "--run-id", "r-1", "--csv"};
  run_options options;
  std::string problem;
  ASSERT_EQ(COMMAND_RUN, parse_command_line(6, args, &options, &problem));
  EXPECT_EQ("-", options.plan);
  EXPECT_EQ("r-1", options.run_id);
  // Set by --plan alone, while only stays empty. Without --plan, this is the combination that
  // draws the "--yes needs --only" problem.
  EXPECT_TRUE(options.yes);
  EXPECT_TRUE(options.only.empty());
}

TEST(CommandLine, UsageNamesTheLogsOptionsKeysAndStatuses) {
  const std::string usage = usage_text();
  for (const char* text :
       {"action.log", "virus.id", "--list", "--help", "--version", "--only", "--yes", "--drive",
        "--csv", "--exclude", "--json", "--utf8", "--plan FILE", "--run-id ID", "OM_UNDO.LOG",
        "OM_UNDO.CSV", "\\udcXX", "  Y  ", "  Q  ", "3  for a person to look at",
        "5  a wrong argument", "6  with --yes or --plan", "7  --only and --exclude selected no entry",
        "8  another run is working", "om_undo(1)", "Patterns add up", "--only 'D:\\SHARE\\*.xls'",
        "--drive D:=FOLDER", "--one-at-a-time"})
    EXPECT_NE(std::string::npos, usage.find(text)) << text;
}

}  // namespace
