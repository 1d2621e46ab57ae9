/*
 * Checks line reading and text writing on the system disk: read_lines writes bytes into a
 * temporary folder and reads them back through line_reader, the table fixes how CR, NUL, byte 26
 * and line ends are treated, and the other tests check appending with CR LF line ends and the "not
 * found" status and reason the open calls give.
 */
#include "text_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform.h"
#include "temp_folder.h"

namespace {

using namespace std::string_literals;

// Reads lines while next returns 1, then expects one more call to return 0, so the end of the text
// is still reported as 0 after it has been reached.
std::vector<std::string> read_lines(const temp_folder& dir, const std::string& bytes) {
  dir.put("log", bytes);
  std::unique_ptr<disk_file> f;
  EXPECT_EQ(FS_DONE, system_disk().open_read(dir.at("log"), &f, nullptr));
  line_reader reader(*f);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line, nullptr) == 1) lines.push_back(line);
  EXPECT_EQ(0, reader.next(line, nullptr));
  return lines;
}

struct read_case {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(TextRead, Table) {
  const std::string big(200000, 'x');  // longer than any read buffer
  const read_case cases[] = {
      {"empty", "", {}},
      {"CR LF and LF end lines", "a\r\nb\nc", {"a\n", "b\n", "c"}},
      {"every CR is dropped", "a\rb\r\r\n\r", {"ab\n"}},
      {"byte 26 ends the text", std::string("a\nb\x1a" "c\nd\n"), {"a\n", "b"}},
      {"byte 26 at a line start", std::string("a\n\x1a" "b\n"), {"a\n"}},
      {"empty lines are lines", "\n\n", {"\n", "\n"}},
      {"a long line comes whole", big + "\r\nend", {big + "\n", "end"}},
      {"NUL bytes are dropped like CR",
       "\0\0\0File [o2] was MOVED to [n2]\r\nFile [o3] was MOVED to [n3\0]\r\n\0\r\0\n"s,
       {"File [o2] was MOVED to [n2]\n", "File [o3] was MOVED to [n3]\n", "\n"}},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so one case's "log" never holds another's bytes.
    temp_folder dir;
    EXPECT_EQ(c.lines, read_lines(dir, c.bytes));
  }
}

TEST(TextWrite, LineEndsBecomeCrLfAndAppend) {
  temp_folder dir;
  dir.put("log", "old\r\n");
  std::unique_ptr<disk_file> f;
  ASSERT_EQ(FS_DONE, system_disk().open_append(dir.at("log"), &f, nullptr));
  // The file was opened for appending, so "a\nb\n\n" lands after "old\r\n" with each "\n" written
  // as "\r\n".
  ASSERT_EQ(1, write_text(*f, "a\nb\n\n", nullptr));
  ASSERT_EQ(1, f->close(nullptr));
  EXPECT_EQ("old\r\na\r\nb\r\n\r\n", dir.get("log"));
}

TEST(TextFile, OpenFailuresSayWhy) {
  temp_folder dir;
  std::unique_ptr<disk_file> f;
  std::string why;
  // Only a name that is not there at all means "no log"; appending never
  // makes a log that is not there.
  EXPECT_EQ(FS_NOT_FOUND, system_disk().open_read(dir.at("absent"), &f, &why));
  EXPECT_FALSE(why.empty());
  why.clear();
  // A folder missing from the path counts as not found too, not as some other failure.
  EXPECT_EQ(FS_NOT_FOUND, system_disk().open_read(dir.at("no/such/folder"), &f, &why));
  EXPECT_FALSE(why.empty());
  why.clear();
  EXPECT_EQ(FS_NOT_FOUND, system_disk().open_append(dir.at("absent"), &f, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(dir.has("absent"));
}

}  // namespace
