#include "action_log.h"

#include <gtest/gtest.h>

namespace {

struct read_case {
  const char* line;
  int accepted;
  int kind;
  const char* old_path;
  const char* new_path;
};

const read_case kReadCases[] = {
    {"File [C:\\DATA\\TOOL.EXE] was MOVED to [C:\\HOLD\\TOOL.EXE]\n", 1, KIND_MOVE,
     "C:\\DATA\\TOOL.EXE", "C:\\HOLD\\TOOL.EXE"},
    {"File [C:\\A.COM] was RENAMED to [C:\\A.VIR]", 1, KIND_RENAME, "C:\\A.COM", "C:\\A.VIR"},
    // "MOV" is looked for before "REN", and case matters.
    {"File [a] was REMOVED to [b]\n", 1, KIND_MOVE, "a", "b"},
    {"File [a] was moved to [b]\n", 1, KIND_OTHER, "a", "b"},
    {"File [a] was RENAMED, MOVED to [b]\n", 1, KIND_MOVE, "a", "b"},
    {"[x][y]", 1, KIND_OTHER, "x", "y"},
    {"[][]", 1, KIND_OTHER, "", ""},
    // The scanner's own form is split at its words, so brackets inside the
    // paths stay: the old path runs to the last separator, the new one to the
    // last "]"; only blanks may follow.
    {"File [app/report[1].txt] was MOVED to [hold/R1.TXT]\n", 1, KIND_MOVE, "app/report[1].txt",
     "hold/R1.TXT"},
    {"File [C:\\A]B.EXE] was MOVED to [D:\\B.EXE]", 1, KIND_MOVE, "C:\\A]B.EXE", "D:\\B.EXE"},
    {"File [a] was RENAMED to [b[2]]] \t\n", 1, KIND_RENAME, "a", "b[2]]"},
    {"File [a] was MOVED to [b]c]\n", 1, KIND_MOVE, "a", "b]c"},
    {"File [] was MOVED to []", 1, KIND_MOVE, "", ""},
    {"File [a] was MOVED to [b] was RENAMED to [c]\n", 1, KIND_RENAME, "a] was MOVED to [b", "c"},
    // Not that form (text after the new path, text before "File [", lower
    // case): read loosely, where a "]" ends a path.
    {"File [a] was MOVED to [b] extra\n", 1, KIND_MOVE, "a", "b"},
    {"File [r[1]] was MOVED to [b] extra\n", 1, KIND_MOVE, "r[1", "b"},
    {" File [C:\\A]B.EXE] was MOVED to [D:\\B.EXE]", 1, KIND_MOVE, "C:\\A", "D:\\B.EXE"},
    {"File [r[1]] was moved to [b]\n", 1, KIND_OTHER, "r[1", "b"},
    // No entry: a line without two bracketed paths, kept as it was read.
    {"File [a] was MOVED to b\n", 0, KIND_LINE, "", ""},
    {"File [a] was MOVED to [b\n", 0, KIND_LINE, "", ""},
    {"File [a was MOVED to b\n", 0, KIND_LINE, "", ""},
    {"no brackets at all\n", 0, KIND_LINE, "", ""},
    {"Scan of D: finished at 03:12\n", 0, KIND_LINE, "", ""},
    {"\x01\xfe]] garbage [[ \t", 0, KIND_LINE, "", ""},
    // An entry cut short when the scanner's disk filled: no line end.
    {"File [/srv/shares/finance/d.xls] was MOVED to [/var/quaran", 0, KIND_LINE, "", ""},
    {"\n", 0, KIND_LINE, "", ""},
    {"", 0, KIND_LINE, "", ""},
};

TEST(ActionLogRead, Table) {
  for (const read_case& c : kReadCases) {
    SCOPED_TRACE(c.line);
    undo_entry e;
    ASSERT_EQ(c.accepted, parse_action_line(e, c.line));
    EXPECT_EQ(c.kind, e.kind);
    EXPECT_EQ(c.old_path, e.old_path);
    EXPECT_EQ(c.new_path, e.new_path);
    EXPECT_EQ("", e.note);
    EXPECT_EQ(0, e.drop);
  }
}

// A line that is no entry is held whole, without its line end, and written
// back as it was read, ending in a line end; read again, it is still no
// entry, and the same line.
TEST(ActionLogRead, LineThatIsNoEntryIsKeptAsRead) {
  const std::string long_line = "Scan note " + std::string(70000, 'n');
  for (const std::string& line :
       {std::string("Scan of D: finished at 03:12\n"), std::string("[only one pair]"),
        std::string("File [/srv/shares/finance/d.xls] was MOVED to [/var/quaran"),
        std::string("  \t\n"), std::string("\x1b[2J \xff\x01"), long_line + "\n"}) {
    SCOPED_TRACE(line.substr(0, 60));
    const std::string bare = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    undo_entry e;
    ASSERT_EQ(0, parse_action_line(e, line));
    EXPECT_EQ(KIND_LINE, e.kind);
    EXPECT_EQ(bare, e.middle);
    action_parts parts;
    ASSERT_EQ(0, split_action_line(parts, line));
    EXPECT_EQ(KIND_LINE, parts.kind);
    EXPECT_EQ(bare, parts.middle);

    std::string out;
    write_action_line(out, e);
    EXPECT_EQ(bare + "\n", out);
    undo_entry again;
    EXPECT_EQ(0, parse_action_line(again, out));
    EXPECT_EQ(e.middle, again.middle);
  }
}

TEST(ActionLogRead, LongLineIsReadWhole) {
  const std::string path(70000, 'p');
  undo_entry e;
  ASSERT_EQ(1, parse_action_line(e, "File [" + path + "] was MOVED to [q/" + path + "]\n"));
  EXPECT_EQ(path, e.old_path);
  EXPECT_EQ("q/" + path, e.new_path);
}

TEST(ActionLogRead, NulBytesStayInsideTheTexts) {
  const std::string line("File [a\0b] was MOVED to [c]", 27);
  undo_entry e;
  ASSERT_EQ(1, parse_action_line(e, line));
  EXPECT_EQ(std::string("a\0b", 3), e.old_path);
}

struct write_case {
  const char* line;     // as read
  const char* written;  // as written back
};

const write_case kWriteCases[] = {
    {"File [C:\\DATA\\TOOL.EXE] was MOVED to [C:\\HOLD\\TOOL.EXE]\n",
     "File [C:\\DATA\\TOOL.EXE] was MOVED to [C:\\HOLD\\TOOL.EXE]\n"},
    {"File [a] was RENAMED to [b]", "File [a] was RENAMED to [b]\n"},
    {"[a]REMOVED[b]", "File [a] was MOVED to [b]\n"},
    {"File [a] was MOVED to [b] extra\n", "File [a] was MOVED to [b]\n"},
    // Neither kind: written back byte for byte, never as a move or rename.
    {"File [a] was deleted from [b]\n", "File [a] was deleted from [b]\n"},
    {"[x][y]", "[x][y]\n"},
    {"junk [x] moved ] to [y] tail\n", "junk [x] moved ] to [y] tail\n"},
    {"Scanner note [a] COPIED to [hold/b] at 10:02",
     "Scanner note [a] COPIED to [hold/b] at 10:02\n"},
    // Brackets inside the paths are written back as they were read.
    {"File [app/report[1].txt] was MOVED to [hold/R1.TXT]\n",
     "File [app/report[1].txt] was MOVED to [hold/R1.TXT]\n"},
    {"File [C:\\A]B.EXE] was RENAMED to [C:\\A]B.VIR]  \n",
     "File [C:\\A]B.EXE] was RENAMED to [C:\\A]B.VIR]\n"},
};

TEST(ActionLogWrite, Table) {
  for (const write_case& c : kWriteCases) {
    SCOPED_TRACE(c.line);
    undo_entry e;
    ASSERT_EQ(1, parse_action_line(e, c.line));
    std::string out;
    write_action_line(out, e);
    EXPECT_EQ(c.written, out);
  }
}

// Whatever line is accepted, its written form reads back as the same entry.
TEST(ActionLogWrite, WrittenLineReadsBackTheSame) {
  for (const read_case& c : kReadCases) {
    undo_entry e;
    if (!parse_action_line(e, c.line)) continue;
    SCOPED_TRACE(c.line);
    std::string out;
    write_action_line(out, e);
    undo_entry again;
    ASSERT_EQ(1, parse_action_line(again, out));
    EXPECT_EQ(e.kind, again.kind);
    EXPECT_EQ(e.old_path, again.old_path);
    EXPECT_EQ(e.new_path, again.new_path);
    EXPECT_EQ(e.middle, again.middle);
  }
}

}  // namespace
