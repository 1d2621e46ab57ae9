#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CommandLine, WhatEachArgumentAsksFor) {
  const struct {
    std::vector<const char*> args;
    command want;
    const char* unknown;
  } cases[] = {
      {{"om_undo"}, COMMAND_RUN, ""},
      {{"om_undo", "--help"}, COMMAND_HELP, ""},
      {{"om_undo", "-h"}, COMMAND_HELP, ""},
      {{"om_undo", "/?"}, COMMAND_HELP, ""},
      {{"om_undo", "--version"}, COMMAND_VERSION, ""},
      {{"om_undo", "--list"}, COMMAND_LIST, ""},
      // A mistyped option never starts a run.
      {{"om_undo", "--lsit"}, COMMAND_UNKNOWN, "--lsit"},
      {{"om_undo", "-list"}, COMMAND_UNKNOWN, "-list"},
      {{"om_undo", ""}, COMMAND_UNKNOWN, ""},
      {{"om_undo", "action.log"}, COMMAND_UNKNOWN, "action.log"},
      {{"om_undo", "--list", "--help"}, COMMAND_UNKNOWN, "--help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    std::string unknown;
    EXPECT_EQ(c.want, parse_command_line(static_cast<int>(c.args.size()), c.args.data(), &unknown));
    EXPECT_EQ(c.unknown, unknown);
  }
}

TEST(CommandLine, UsageNamesTheLogsOptionsKeysAndStatuses) {
  const std::string usage = usage_text();
  for (const char* text : {"action.log", "virus.id", "--list", "--help", "--version", "  Y  ",
                           "  Q  ", "5 an unknown argument", "om_undo(1)"})
    EXPECT_NE(std::string::npos, usage.find(text)) << text;
}

}  // namespace
