#include "key_decoder.h"

namespace {

const unsigned char kEsc = 27;

bool continues_utf8(unsigned char b) { return (b & 0xC0) == 0x80; }

// How many bytes follow a byte that starts a UTF-8 character, or 0 when it
// starts none.
int utf8_rest(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 1;
  if (b >= 0xE0 && b <= 0xEF) return 2;
  if (b >= 0xF0 && b <= 0xF4) return 3;
  return 0;
}

}  // namespace

void key_decoder::done(int code, std::string text) {
  ready_.push_back(key_press{code, std::move(text)});
  state_ = GROUND;
}

void key_decoder::start(unsigned char byte) {
  if (byte == kEsc) {
    state_ = ESC;
  } else if (const int rest = utf8_rest(byte)) {
    utf8_.assign(1, static_cast<char>(byte));
    utf8_left_ = rest;
    alt_ = false;
    state_ = UTF8;
  } else {
    done(byte);
  }
}

// The bytes held were no UTF-8 character after all. With Alt they were one
// key; otherwise each byte is a character of an 8-bit set, and a key.
void key_decoder::give_up_utf8() {
  state_ = GROUND;
  if (alt_) {
    done(0);
    return;
  }
  for (const char c : utf8_) done(static_cast<unsigned char>(c));
}

void key_decoder::feed(unsigned char byte) {
  switch (state_) {
    case GROUND:
      start(byte);
      return;
    case ESC:
    case ESC_ESC:
      if (byte == '[') {
        state_ = SEQ_START;
      } else if (byte == 'O') {
        state_ = SEQ;  // SS3: Home, End, F1 to F4, and their forms with modifiers
      } else if (byte == kEsc) {
        if (state_ == ESC) {
          state_ = ESC_ESC;
        } else {
          done(0);  // Alt with Esc; this ESC starts another key
          state_ = ESC;
        }
      } else if (const int rest = utf8_rest(byte)) {
        utf8_.assign(1, static_cast<char>(byte));
        utf8_left_ = rest;
        alt_ = true;
        state_ = UTF8;
      } else {
        done(0);  // Alt with a key (after ESC ESC: Alt with Alt and a key)
      }
      return;
    case SEQ_START:
      if (byte == '[') {
        state_ = LINUX_KEY;
        return;
      }
      state_ = SEQ;
      feed(byte);
      return;
    case SEQ:
      if (byte >= 0x20 && byte <= 0x3F) return;  // parameter and intermediate bytes
      if (byte >= 0x40 && byte <= 0x7E) {
        done(0);  // the final byte
        return;
      }
      // No byte of a sequence: the sequence ends cut short, and this byte
      // is a key of its own (or starts one).
      done(0);
      start(byte);
      return;
    case LINUX_KEY:
      done(0);
      if (byte < 0x40 || byte > 0x7E) start(byte);
      return;
    case UTF8:
      if (!continues_utf8(byte)) {
        give_up_utf8();
        start(byte);
        return;
      }
      utf8_ += static_cast<char>(byte);
      if (--utf8_left_ == 0) done(0, alt_ ? std::string() : utf8_);
      return;
  }
}

void key_decoder::expire() {
  switch (state_) {
    case GROUND:
      return;
    case ESC:
      done(kEsc);  // a lone Esc
      return;
    case UTF8:
      give_up_utf8();
      return;
    default:
      done(0);  // Alt with Esc, or a sequence cut short
      return;
  }
}

int key_decoder::take(key_press* key) {
  if (ready_.empty()) return 0;
  *key = std::move(ready_.front());
  ready_.pop_front();
  return 1;
}
