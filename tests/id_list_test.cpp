#include "id_list.h"

#include <gtest/gtest.h>

#include "scripted_console.h"
#include "undo_run.h"

namespace {

// Reads a line as a run does: asking through `io` for a volume's letter.
int read_asking(undo_entry& e, std::string_view line, drive_letter_map& map,
                scripted_console& io) {
  std::string volume;
  for (;;) {
    const int parsed = parse_id_line(e, line, map, &volume);
    if (parsed != PARSE_UNMAPPED) return parsed;
    if (!ask_drive_letter(io, map, volume)) return -1;
  }
}

TEST(IdListRead, FirstVolumeAsksThenConverts) {
  drive_letter_map map;
  scripted_console io({'f', 13});
  undo_entry e;
  ASSERT_EQ(1, read_asking(e, "D:\\HOLD\\X.EXE --> SRV1:\\APPS\\X.EXE (remark)\n", map, io));
  EXPECT_EQ("What Drive Letter points to SRV1: (Esc skips it) \nDoes f: map to SRV1: (Y/n)\n", io.shown);
  EXPECT_EQ(KIND_MOVE, e.kind);
  EXPECT_EQ("D:\\HOLD\\X.EXE", e.new_path);
  EXPECT_EQ("F:\\APPS\\X.EXE", e.old_path);
  EXPECT_EQ("(remark)\n", e.note);
  EXPECT_EQ("SRV1", map.slot['F' - 'A'].volume);

  // The same volume in another letter case needs no question.
  undo_entry later;
  ASSERT_EQ(1, read_asking(later, "q --> srv1:\\B (r)\n", map, io));
  EXPECT_EQ("F:\\B", later.old_path);
  EXPECT_EQ(2u, io.next);
}

struct dialogue_case {
  const char* name;
  std::vector<scripted_key> keys;
  const char* shown;
  int result;
  int letter;  // the letter SRV1 gets
};

// The map already has slot C for "OTHER" and slot E for the empty volume.
const dialogue_case kDialogue[] = {
    {"Y confirms", {'g', 'Y'}, "What Drive Letter points to SRV1: (Esc skips it) \nDoes g: map to SRV1: (Y/n)\n",
     1, 'G'},
    {"y confirms", {'G', 'y'}, "What Drive Letter points to SRV1: (Esc skips it) \nDoes G: map to SRV1: (Y/n)\n",
     1, 'G'},
    {"n asks again",
     {'g', 'n', 'h', 13},
     "What Drive Letter points to SRV1: (Esc skips it) \nDoes g: map to SRV1: (Y/n)\n"
     "What Drive Letter points to SRV1: (Esc skips it) \nDoes h: map to SRV1: (Y/n)\n",
     1, 'H'},
    {"a key without a character refuses",
     {'g', 0, 'g', 13},
     "What Drive Letter points to SRV1: (Esc skips it) \nDoes g: map to SRV1: (Y/n)\n"
     "What Drive Letter points to SRV1: (Esc skips it) \nDoes g: map to SRV1: (Y/n)\n",
     1, 'G'},
    {"not a letter asks again",
     {'1', 0, '[', "\xc3\xa9", 'g', 13},
     "What Drive Letter points to SRV1: (Esc skips it) \nWhat Drive Letter points to SRV1: (Esc skips it) \n"
     "What Drive Letter points to SRV1: (Esc skips it) \nWhat Drive Letter points to SRV1: (Esc skips it) \n"
     "What Drive Letter points to SRV1: (Esc skips it) \nDoes g: map to SRV1: (Y/n)\n",
     1, 'G'},
    {"a letter held by another volume is refused",
     {'c', 'g', 13},
     "What Drive Letter points to SRV1: (Esc skips it) \nC: already points to OTHER:\n"
     "What Drive Letter points to SRV1: (Esc skips it) \nDoes g: map to SRV1: (Y/n)\n",
     1, 'G'},
    {"a letter the empty volume took is refused, naming it",
     {'E', 'g', 13},
     "What Drive Letter points to SRV1: (Esc skips it) \nE: already points to the empty volume name\n"
     "What Drive Letter points to SRV1: (Esc skips it) \nDoes g: map to SRV1: (Y/n)\n",
     1, 'G'},
    {"Esc skips the volume", {27},
     "What Drive Letter points to SRV1: (Esc skips it) \nThe entries of SRV1: stay in virus.id as they are.\n",
     DRIVE_SKIPPED, 0},
    {"Esc at the confirmation asks again", {'g', 27, 'h', 'y'},
     "What Drive Letter points to SRV1: (Esc skips it) \nDoes g: map to SRV1: (Y/n)\n"
     "What Drive Letter points to SRV1: (Esc skips it) \nDoes h: map to SRV1: (Y/n)\n",
     1, 'H'},
    {"Ctrl+C at the question stops", {3}, "What Drive Letter points to SRV1: (Esc skips it) ", DRIVE_STOPPED, 0},
    {"Ctrl+C at the confirmation stops", {'g', 3},
     "What Drive Letter points to SRV1: (Esc skips it) \nDoes g: map to SRV1: (Y/n)", DRIVE_STOPPED, 0},
    {"no key at the first question", {}, "What Drive Letter points to SRV1: (Esc skips it) ", 0, 0},
    {"no key at the confirmation", {'g'},
     "What Drive Letter points to SRV1: (Esc skips it) \nDoes g: map to SRV1: (Y/n)", 0, 0},
};

TEST(IdListDialogue, Table) {
  for (const dialogue_case& c : kDialogue) {
    SCOPED_TRACE(c.name);
    drive_letter_map map;
    map.slot['C' - 'A'] = {"OTHER", true};
    map.slot['E' - 'A'] = {"", true};
    scripted_console io(c.keys);
    EXPECT_EQ(c.result, ask_drive_letter(io, map, "SRV1"));
    EXPECT_EQ(c.shown, io.shown);
    EXPECT_EQ(c.keys.size(), io.next);
    EXPECT_EQ(c.letter, find_volume(map, "srv1"));
  }
}

// With every letter taken the dialogue says that Esc is the way on.
TEST(IdListDialogue, EveryLetterTakenPointsToEsc) {
  drive_letter_map map;
  for (int i = 0; i < 26; ++i) map.slot[i] = {"V" + std::to_string(i), true};
  map.slot[0].volume.clear();  // the empty volume name took A
  scripted_console io({'a', 'b', 27});
  EXPECT_EQ(DRIVE_SKIPPED, ask_drive_letter(io, map, "SRV1"));
  EXPECT_EQ("What Drive Letter points to SRV1: (Esc skips it) \nA: already points to the empty volume name\n"
            "All 26 drive letters are taken; Esc skips SRV1: for this run.\n"
            "What Drive Letter points to SRV1: (Esc skips it) \nB: already points to V1:\n"
            "All 26 drive letters are taken; Esc skips SRV1: for this run.\n"
            "What Drive Letter points to SRV1: (Esc skips it) \n"
            "The entries of SRV1: stay in virus.id as they are.\n",
            io.shown);
}

// A skipped volume's lines are accepted as they are, whatever their form,
// ask nothing, and are written back byte for byte.
TEST(IdListRead, SkippedVolumeKeepsItsLinesAsRead) {
  drive_letter_map map;
  skip_volume(map, "SRV9");
  for (const std::string line : {"D:\\H\\X --> SRV9:\\A\\X (remark)\n", "a  --> srv9:b\n",
                                 "a --> Srv9:b (last, no line end)"}) {
    SCOPED_TRACE(line);
    undo_entry e;
    std::string volume;
    ASSERT_EQ(1, parse_id_line(e, line, map, &volume));
    EXPECT_EQ(KIND_KEPT, e.kind);
    std::string out;
    write_id_line(out, e, map);
    EXPECT_EQ(line, out);
  }
  // Other volumes still ask.
  undo_entry e;
  std::string volume;
  EXPECT_EQ(PARSE_UNMAPPED, parse_id_line(e, "a --> SRV1:b\n", map, &volume));
  EXPECT_EQ("SRV1", volume);
}

TEST(IdListDialogue, EmptyVolumeTakesFirstFreeSlotWithoutAsking) {
  drive_letter_map map;
  map.slot[0] = {"SRV1", true};
  EXPECT_EQ('B', find_volume(map, ""));
  EXPECT_EQ('B', find_volume(map, ""));
  EXPECT_EQ(0, claim_letter(map, 'B', "OTHER"));
  EXPECT_EQ(1, claim_letter(map, 'C', "OTHER"));
  EXPECT_EQ('C', find_volume(map, "other"));
}

TEST(IdListDialogue, VolumeAndPathOfAnyLength) {
  drive_letter_map map;
  scripted_console io({'z', 13});
  const std::string volume(300, 'V'), path(5000, 'p');
  undo_entry e;
  ASSERT_EQ(1, read_asking(e, "n --> " + volume + ":" + path, map, io));
  EXPECT_EQ("Z:" + path, e.old_path);
  EXPECT_EQ(volume, map.slot[25].volume);
}

struct shape_case {
  const char* line;
  int accepted;
  const char* new_path;
  const char* volume;
  const char* rest;
  const char* note;
};

const shape_case kShapes[] = {
    {"D:\\H\\X --> SRV1:\\A\\X (remark)\n", 1, "D:\\H\\X", "SRV1", "\\A\\X", "(remark)\n"},
    {"D:\\H\\X --> SRV1:\\A\\X (remark)", 1, "D:\\H\\X", "SRV1", "\\A\\X", "(remark)"},
    // No remark: the target stops before the line end.
    {"D:\\H\\X --> SRV1:\\A\\X\n", 1, "D:\\H\\X", "SRV1", "\\A\\X", ""},
    // Only the blank next to the arrow is cut.
    {"a  --> V:b (n)\n", 1, "a ", "V", "b", "(n)\n"},
    {"a -->  V:b (n)\n", 1, "a", " V", "b", "(n)\n"},
    {"a --> :b (n)\n", 1, "a", "", "b", "(n)\n"},
    // The note is the group that ends the line: the "(" that balances the
    // last ")", with a blank before it. Parentheses before it stay in the path.
    {"D:\\HOLD\\APP.EXE --> SRV1:\\Program Files (x86)\\App\\app.exe (note)\n", 1,
     "D:\\HOLD\\APP.EXE", "SRV1", "\\Program Files (x86)\\App\\app.exe", "(note)\n"},
    {"a --> V:\\Program Files (x86)\\b\n", 1, "a", "V", "\\Program Files (x86)\\b", ""},
    {"a --> V:b (x (y) z)\n", 1, "a", "V", "b", "(x (y) z)\n"},
    {"a --> V:b (x (y)\n", 1, "a", "V", "b (x", "(y)\n"},
    {"a --> V:b\t(n)", 1, "a", "V", "b", "(n)"},
    // No blank before the group, a ")" never balanced, or text after it: no note.
    {"a --> V:b(n)\n", 1, "a", "V", "b(n)", ""},
    {"a --> V:b (n))\n", 1, "a", "V", "b (n))", ""},
    {"a --> V:b (n) \n", 1, "a", "V", "b (n) ", ""},
    // The blank before a group that starts the target is the arrow's own:
    // the group is the target, and the line an entry.
    {"H8 --> (a:b)", 1, "H8", "(a", "b)", ""},
    {"a --> (V:b)\n", 1, "a", "(V", "b)", ""},
    {"a --> (V:b) (n)\n", 1, "a", "(V", "b)", "(n)\n"},
    {"a (x --> V:b)\n", 1, "a (x", "V", "b)", ""},
    // The arrow with its blanks is found before a bare "-->"; without one,
    // the characters either side of the first "-->" are dropped.
    {"x-->y --> V:b\n", 1, "x-->y", "V", "b", ""},
    {"a -->V:b\n", 1, "a", "", "b", ""},
    {"a --> V\\b (n)\n", 0, "", "", "", ""},
    {"a -> V:b\n", 0, "", "", "", ""},
    {"--> V:b\n", 0, "", "", "", ""},
    {"a -->", 0, "", "", "", ""},
    {"a -->\n", 0, "", "", "", ""},
    {"a --> \n", 0, "", "", "", ""},
    {"a --> (V\\b)\n", 0, "", "", "", ""},
    {"\n", 0, "", "", "", ""},
};

TEST(IdListRead, Shapes) {
  for (const shape_case& c : kShapes) {
    SCOPED_TRACE(c.line);
    id_line_parts p;
    ASSERT_EQ(c.accepted, split_id_line(c.line, p));
    if (!c.accepted) continue;
    EXPECT_EQ(c.new_path, p.new_path);
    EXPECT_EQ(c.volume, p.volume);
    EXPECT_EQ(c.rest, p.rest);
    EXPECT_EQ(c.note, p.note);
  }
}

// A line that is no entry asks nothing, is held whole without its line
// end, and is written back as it was read, ending in a line end; read
// again, it is still no entry, and the same line.
TEST(IdListRead, LineThatIsNoEntryAsksNothingAndIsKeptAsRead) {
  const std::string long_line = "Scan note " + std::string(70000, 'n');
  for (const std::string& line :
       {std::string("a --> SRV1\\b (n)\n"), std::string("Scan of SRV1: finished at 03:12\n"),
        std::string("D:\\HOLD\\D.XLS --> SRV1"), std::string("a -> V:b (n)"),
        std::string("\x1b[2J \xff\x01 --> \n"), long_line + "\n"}) {
    SCOPED_TRACE(line.substr(0, 60));
    const std::string bare = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    drive_letter_map map;
    undo_entry e;
    e.note = "(an earlier line's)";
    std::string volume;
    ASSERT_EQ(0, parse_id_line(e, line, map, &volume));
    EXPECT_EQ(KIND_LINE, e.kind);
    EXPECT_EQ(bare, e.middle);
    EXPECT_EQ("", e.note);
    EXPECT_EQ("", volume);

    std::string out;
    write_id_line(out, e, map);
    EXPECT_EQ(bare + "\n", out);
    undo_entry again;
    EXPECT_EQ(0, parse_id_line(again, out, map, &volume));
    EXPECT_EQ(e.middle, again.middle);
  }
}

struct write_case {
  const char* line;
  const char* written;
};

const write_case kWrites[] = {
    // The remark keeps its line end, so an empty line follows.
    {"D:\\H\\X --> SRV1:\\A\\X (remark)\n", "D:\\H\\X --> SRV1:\\A\\X (remark)\n\n"},
    {"D:\\H\\X --> srv1:\\A\\X (r)", "D:\\H\\X --> SRV1:\\A\\X (r)\n"},
    {"D:\\H\\X --> SRV1:\\A\\X\n", "D:\\H\\X --> SRV1:\\A\\X\n"},
    {"a -->  SRV1:b (n)\n", "a -->  SRV1:b (n)\n\n"},
    {"a --> :b (n)\n", "a --> :b (n)\n\n"},
    // Parentheses inside the old place are written back where they were.
    {"D:\\H\\APP.EXE --> SRV1:\\Program Files (x86)\\App\\app.exe (note)\n",
     "D:\\H\\APP.EXE --> SRV1:\\Program Files (x86)\\App\\app.exe (note)\n\n"},
    {"D:\\H\\T.EXE --> SRV1:\\Program Files (x86)\\T.EXE\n",
     "D:\\H\\T.EXE --> SRV1:\\Program Files (x86)\\T.EXE\n"},
    {"H8 --> (a:b)\n", "H8 --> (a:b)\n"},
};

TEST(IdListWrite, BackToVolumeNames) {
  drive_letter_map map;
  scripted_console io({'f', 13, 'g', 13, 'h', 13});  // SRV1 -> F, " SRV1" -> G, "(a" -> H
  for (const write_case& c : kWrites) {
    SCOPED_TRACE(c.line);
    undo_entry e;
    ASSERT_EQ(1, read_asking(e, c.line, map, io));
    std::string out;
    write_id_line(out, e, map);
    EXPECT_EQ(c.written, out);

    // Read back, the written line gives the same entry without a question
    // (a remark that ended the file without a line end now has one).
    undo_entry again;
    const size_t asked = io.next;
    ASSERT_EQ(1, read_asking(again, out.substr(0, out.find('\n') + 1), map, io));
    EXPECT_EQ(asked, io.next);
    EXPECT_EQ(e.old_path, again.old_path);
    EXPECT_EQ(e.new_path, again.new_path);
    const auto bare = [](std::string s) { return s.empty() || s.back() != '\n' ? s : s.substr(0, s.size() - 1); };
    EXPECT_EQ(bare(e.note), bare(again.note));
  }
}

}  // namespace
