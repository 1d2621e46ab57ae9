// How the bytes a terminal sends become key presses. Pure: bytes in, keys
// out. Whoever reads the terminal asks wait_ms() how long the next byte may
// take, and calls expire() when it did not come in that time.
//
// A cursor, function or Alt key is one key without a character (code 0),
// whatever its form: CSI with parameters (ESC [ 1 ; 5 A), SS3 (ESC O H),
// the Linux console's ESC [ [ A, Alt with a sequence (ESC ESC [ A) and Alt
// with a key (ESC y). No byte of such a sequence is ever a key of its own as
// long as each byte follows the one before within the wait, so a final "A"
// never answers A. A lone Esc is 27 once the wait has passed; an Esc and a
// letter typed within it are Alt with that letter. A character of several
// bytes (UTF-8) is one key carrying its bytes; bytes that make no such
// character (an 8-bit character set) are a key each.
#ifndef OM_UNDO_KEY_DECODER_H
#define OM_UNDO_KEY_DECODER_H

#include <deque>
#include <string>

#include "console.h"

class key_decoder {
 public:
  /// How long the rest of a key may take, for each further byte. A terminal
  /// sends a key in one write; a slow remote link may space its bytes out.
  static constexpr int kRestWaitMs = 500;

  /// How long to wait for the next byte before calling expire(), in
  /// milliseconds; -1 when no byte is held (wait as long as it takes).
  int wait_ms() const { return state_ == GROUND ? -1 : kRestWaitMs; }
  /// Takes one byte from the terminal.
  void feed(unsigned char byte);
  /// No byte came within wait_ms(): the bytes held make what key they can.
  void expire();
  /// Moves the oldest finished key into *key; 0 when there is none.
  int take(key_press* key);

 private:
  enum state {
    GROUND,     // no byte held
    ESC,        // ESC
    ESC_ESC,    // ESC ESC: Alt with Esc, or Alt with a sequence
    SEQ_START,  // ESC [, where a second "[" makes the Linux console's form
    SEQ,        // in a sequence: parameter and intermediate bytes until a final one
    LINUX_KEY,  // ESC [ [: one more byte
    UTF8,       // a character of several bytes, begun
  };

  void start(unsigned char byte);
  void done(int code, std::string text = std::string());
  void give_up_utf8();

  state state_ = GROUND;
  std::string utf8_;   // the bytes of the character so far
  int utf8_left_ = 0;  // how many more it needs
  bool alt_ = false;   // an ESC came before the character: Alt with it
  std::deque<key_press> ready_;
};

#endif
