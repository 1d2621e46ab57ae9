// How console input records become keys on Windows: what is passed over,
// what a key gives. Runs with the Windows build (under wine on Linux).
#include "win32_console_keys.h"

#include <gtest/gtest.h>

namespace {

// A record as ReadConsoleInputW gives it: the character in UTF-16.
INPUT_RECORD key_record(BOOL down, WORD vk, WCHAR ch, DWORD state = 0) {
  // Zeroing the whole record leaves the scan code and the other union members at zero, so only the
  // fields set below can sway console_key.
  INPUT_RECORD rec = {};
  rec.EventType = KEY_EVENT;
  rec.Event.KeyEvent.bKeyDown = down;
  // A repeat count of one makes each record a single press.
  rec.Event.KeyEvent.wRepeatCount = 1;
  rec.Event.KeyEvent.wVirtualKeyCode = vk;
  rec.Event.KeyEvent.uChar.UnicodeChar = ch;
  rec.Event.KeyEvent.dwControlKeyState = state;
  return rec;
}

// One row of the table: a label printed on failure, the record, and what console_key should report
// for it.
struct key_case {
  const char* what;
  INPUT_RECORD rec;
  int taken;  // 1: a key press for the run
  int key;    // its code, when taken
};

// Keys with no one-byte code (arrows, F5, Alt combinations, a character beyond ASCII) are still
// taken but give 0. A release, or a modifier pressed alone, is not taken at all. AltGr arrives as
// Right Alt plus Left Ctrl, so '@' still comes through.
TEST(ConsoleKey, Table) {
  const key_case cases[] = {
      {"a letter", key_record(TRUE, 'Y', 'y'), 1, 'y'},
      {"with Shift", key_record(TRUE, 'Y', 'Y', SHIFT_PRESSED), 1, 'Y'},
      {"under Caps Lock", key_record(TRUE, 'Y', 'Y', CAPSLOCK_ON), 1, 'Y'},
      {"Ctrl+C is a key", key_record(TRUE, 'C', 3, LEFT_CTRL_PRESSED), 1, 3},
      {"Enter", key_record(TRUE, VK_RETURN, '\r'), 1, 13},
      {"Esc", key_record(TRUE, VK_ESCAPE, 27), 1, 27},
      {"Esc without a character, as wine's console gives it", key_record(TRUE, VK_ESCAPE, 0), 1,
       27},
      {"Alt+Esc", key_record(TRUE, VK_ESCAPE, 27, LEFT_ALT_PRESSED), 1, 0},
      {"Up arrow: no character", key_record(TRUE, VK_UP, 0, ENHANCED_KEY), 1, 0},
      {"F5: no character", key_record(TRUE, VK_F5, 0), 1, 0},
      {"Alt+Up: one key, no character",
       key_record(TRUE, VK_UP, 0, LEFT_ALT_PRESSED | ENHANCED_KEY), 1, 0},
      {"Alt+A is no letter", key_record(TRUE, 'A', 'a', LEFT_ALT_PRESSED), 1, 0},
      {"a character beyond ASCII is one key without a one-byte code (its text is echoed)",
       key_record(TRUE, VK_OEM_7, 0x00E9), 1, 0},
      {"AltGr types its character",
       key_record(TRUE, 'Q', '@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), 1, '@'},
      {"a key released", key_record(FALSE, 'Y', 'y'), 0, 0},
      {"Shift alone", key_record(TRUE, VK_SHIFT, 0, SHIFT_PRESSED), 0, 0},
      {"Ctrl alone", key_record(TRUE, VK_CONTROL, 0, LEFT_CTRL_PRESSED), 0, 0},
      {"Alt alone", key_record(TRUE, VK_MENU, 0, LEFT_ALT_PRESSED), 0, 0},
      {"Caps Lock alone", key_record(TRUE, VK_CAPITAL, 0, CAPSLOCK_ON), 0, 0},
  };
  for (const key_case& c : cases) {
    // Starting at -1 means a taken record that leaves key unwritten fails against its expected
    // code.
    int key = -1;
    EXPECT_EQ(c.taken, console_key(c.rec, &key)) << c.what;
    // The code is checked only for taken records; whatever console_key writes for a record it
    // passes over is not checked here.
    if (c.taken) {
      EXPECT_EQ(c.key, key) << c.what;
    }
  }
}

TEST(ConsoleKey, RecordsThatAreNoKeysArePassedOver) {
  INPUT_RECORD rec = {};
  int key = -1;
  // Each event type other than KEY_EVENT, in an otherwise zeroed record, must return 0.
  for (WORD type : {WORD{MOUSE_EVENT}, WORD{WINDOW_BUFFER_SIZE_EVENT}, WORD{FOCUS_EVENT},
                    WORD{MENU_EVENT}}) {
    rec.EventType = type;
    EXPECT_EQ(0, console_key(rec, &key)) << type;
  }
  // Key still holds -1 after every call, so passing over a record writes nothing to key.
  EXPECT_EQ(-1, key);
}

}  // namespace
