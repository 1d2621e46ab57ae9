// The operator's side of the run: keys in, text out. The real console sits
// behind this in platform.h; tests script it.
#ifndef OM_UNDO_CONSOLE_H
#define OM_UNDO_CONSOLE_H

#include <string>
#include <string_view>

#include "ascii.h"

/// One key press.
struct key_press {
  /// The key's character when that is one byte (Enter 13, Ctrl+C 3, Esc 27,
  /// 'y'), or 0 for a key that has none: cursor, function and Alt keys, and
  /// a character of several bytes.
  int code = 0;
  /// A character of several bytes (UTF-8) as typed, for the echo; empty for
  /// every other key.
  std::string text;
};

struct console_io {
  virtual ~console_io() = default;
  /// Waits for the next key press. Returns 1 with the key in *key, or 0 when
  /// no key can be read at all.
  virtual int read_key(key_press* key) = 0;
  /// Shows the text; it is on the console when this returns.
  virtual void write(std::string_view text) = 0;
  /// Forgets the keys typed so far and not yet read: called once what they
  /// would answer is on the screen, so that nothing typed before the
  /// operator could see it answers anything.
  virtual void discard_typed_ahead() {}
  /// Shows `text` alone on the line the cursor is on, in place of what the
  /// last call showed there, or clears that line when `text` is empty: for
  /// what changes in place, such as how far a copy is. Only a console shows
  /// it; output to a file or a pipe gets none of it, so that it is never
  /// part of what the run writes.
  virtual void show_in_place(std::string_view text) { (void)text; }
};

#endif
