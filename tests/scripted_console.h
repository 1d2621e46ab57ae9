// A console_io for tests: keys come from a script, text goes to a string.
#ifndef OM_UNDO_TESTS_SCRIPTED_CONSOLE_H
#define OM_UNDO_TESTS_SCRIPTED_CONSOLE_H

#include <mutex>
#include <string>
#include <vector>

#include "console.h"

// A key of a script: its code, or a character of several bytes as its UTF-8
// text (code 0).
struct scripted_key {
  scripted_key(int c) : code(c) {}
  scripted_key(const char* utf8) : text(utf8) {}
  int code = 0;
  std::string text;
};

struct scripted_console : console_io {
  scripted_console(std::vector<scripted_key> script = {}) : keys(std::move(script)) {}

  int read_key(key_press* key) override {
    if (next == keys.size()) return 0;  // script used up: as if no console
    key->code = keys[next].code;
    key->text = keys[next].text;
    ++next;
    return 1;
  }
  void write(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex);
    shown += text;
    drawn += text;
  }
  // Drawn in place: in `drawn` only, between brackets.
  void show_in_place(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex);
    drawn += "[";
    drawn += text;
    drawn += "]";
  }
  // Keys typed ahead are forgotten: the script's keys are those typed
  // afterwards, so none is dropped; the call is counted with the key it
  // came before.
  void discard_typed_ahead() override {
    ++discarded;
    discarded_before_key = next;
  }
  /// What is on the screen now, while a run may be writing to it.
  std::string screen() {
    std::lock_guard<std::mutex> lock(mutex);
    return shown;
  }

  std::vector<scripted_key> keys;
  size_t next = 0;
  int discarded = 0;
  size_t discarded_before_key = 0;
  std::string shown;  // what the run wrote
  std::string drawn;  // the same, with what was drawn in place
  std::mutex mutex;
};

#endif
