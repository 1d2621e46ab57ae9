// The stable codes beside this tool's own reasons: one word whatever path a
// reason names, and "other" for what no code knows.
#include "reason_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "messages.h"

namespace {

TEST(ReasonCodes, ThisToolsOwnReasons) {
  // Reasons are built with the text:: helpers where one exists, so each code is checked against
  // the wording the tool really produces. An empty reason has an empty code.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"its folder D:\\HOLD is not there", "folder-gone"},
      {"the folder app/new is not there", "folder-gone"},
      {text::own_file_place("OM_UNDO.CSV"), "own-file"},
      {text::no_name_to_keep(999), "no-name-free"},
      {"the source and the target are the same file", "same-file"},
      {"a symbolic link, not a regular file", "not-a-file"},
      {text::still_there_after_deletion(), "not-deleted"},
      {text::not_removed_reason("hold/a", "Permission denied"), "not-deleted"},
      {text::copy_stopped(), "stopped"},
      {text::run_stopped_reason(), "stopped"},
      {text::not_asked_reason(), "not-asked"},
      {text::kept_reason("app/a (1)"), "keeps-file"},
      {text::not_in_log_reason(), "not-in-log"},
      {text::plan_state_changed("missing", "restore"), "state-changed"},
      {"the folder is not there, or is it", "other"},
      {"something no system says", "other"},
  };
  // The last two cases show that a reason has to fit a known shape whole. A near miss of the
  // folder-gone wording gets other.
  for (const auto& [why, code] : cases) EXPECT_EQ(code, reason_code(why)) << why;
}

}  // namespace
