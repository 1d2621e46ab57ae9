// A console_io for tests: keys come from a script, text goes to a string.
#ifndef OM_UNDO_TESTS_SCRIPTED_CONSOLE_H
#define OM_UNDO_TESTS_SCRIPTED_CONSOLE_H

#include <string>
#include <vector>

#include "console.h"

struct scripted_console : console_io {
  explicit scripted_console(std::vector<int> script = {}) : keys(std::move(script)) {}

  int read_key(int* key) override {
    if (next == keys.size()) return 0;  // script used up: as if no console
    *key = keys[next++];
    return 1;
  }
  void write(std::string_view text) override { shown += text; }

  std::vector<int> keys;
  size_t next = 0;
  std::string shown;
};

#endif
