// How terminal bytes become keys: every form of cursor, function and Alt
// key, Esc alone, UTF-8 characters, 8-bit bytes, and all of them arriving
// split, within the wait and after it.
#include "key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The bytes as they arrive: each piece after a pause of so many
// milliseconds.
using timeline = std::vector<std::pair<int, std::string>>;

struct want {
  int code;
  std::string text;
};

// Reads the terminal as the console does: a pause longer than the decoder's
// wait ends the wait first. Nothing arrives after the last piece.
std::vector<key_press> decode(const timeline& bytes) {
  key_decoder d;
  std::vector<key_press> keys;
  key_press k;
  const auto collect = [&] {
    while (d.take(&k)) keys.push_back(k);
  };
  for (const auto& [pause, piece] : bytes) {
    if (d.wait_ms() >= 0 && pause > d.wait_ms()) d.expire();
    collect();
    for (const char c : piece) {
      d.feed(static_cast<unsigned char>(c));
      collect();
    }
  }
  if (d.wait_ms() >= 0) d.expire();
  collect();
  EXPECT_EQ(-1, d.wait_ms()) << "bytes still held";
  return keys;
}

struct decode_case {
  const char* what;
  timeline bytes;
  std::vector<want> keys;
};

const std::string kE = "\xc3\xa9";           // é
const std::string kEuro = "\xe2\x82\xac";    // €
const std::string kSmile = "\xf0\x9f\x98\x80";

const decode_case kCases[] = {
    {"a letter", {{0, "y"}}, {{'y', ""}}},
    {"Enter, Ctrl+C and DEL are keys", {{0, "\r\x03\x7f"}}, {{13, ""}, {3, ""}, {127, ""}}},
    {"letters typed ahead, each a key", {{0, "sn"}}, {{'s', ""}, {'n', ""}}},

    // Sequences: one key without a character.
    {"Up (CSI)", {{0, "\x1b[A"}}, {{0, ""}}},
    {"Ctrl+Up (CSI with parameters)", {{0, "\x1b[1;5A"}}, {{0, ""}}},
    {"F5", {{0, "\x1b[15~"}}, {{0, ""}}},
    {"Home (SS3)", {{0, "\x1bOH"}}, {{0, ""}}},
    {"Shift+F1 (SS3 with a parameter)", {{0, "\x1bO2P"}}, {{0, ""}}},
    {"Linux console F1", {{0, "\x1b[[A"}}, {{0, ""}}},
    {"Alt+Up (ESC ESC CSI)", {{0, "\x1b\x1b[A"}}, {{0, ""}}},
    {"Alt+Home (ESC ESC SS3)", {{0, "\x1b\x1bOH"}}, {{0, ""}}},
    {"Alt+y", {{0, "\x1by"}}, {{0, ""}}},
    {"Alt+Esc", {{0, "\x1b\x1b"}}, {{0, ""}}},
    {"Alt+Esc, then another Esc", {{0, "\x1b\x1b\x1b"}}, {{0, ""}, {27, ""}}},
    {"Alt+é", {{0, "\x1b" + kE}}, {{0, ""}}},
    {"a key after a sequence is a key", {{0, "\x1b[Ay"}}, {{0, ""}, {'y', ""}}},
    {"two sequences in a row", {{0, "\x1b[A\x1b[B"}}, {{0, ""}, {0, ""}}},

    // Split, each byte within the wait: still one key.
    {"Up, its bytes 200 ms apart", {{0, "\x1b"}, {200, "["}, {200, "A"}}, {{0, ""}}},
    {"Alt+Up, its bytes 200 ms apart",
     {{0, "\x1b"}, {200, "\x1b"}, {200, "["}, {200, "A"}}, {{0, ""}}},
    {"F5 split after its parameters", {{0, "\x1b[15"}, {450, "~"}}, {{0, ""}}},
    {"Linux console F1, split", {{0, "\x1b["}, {300, "["}, {300, "A"}}, {{0, ""}}},
    {"SS3, split", {{0, "\x1bO"}, {300, "H"}}, {{0, ""}}},

    // Esc: alone once the wait has passed.
    {"a lone Esc", {{0, "\x1b"}}, {{27, ""}}},
    {"two Escs apart", {{0, "\x1b"}, {600, "\x1b"}}, {{27, ""}, {27, ""}}},
    {"Esc, then a letter after the wait", {{0, "\x1b"}, {600, "y"}}, {{27, ""}, {'y', ""}}},
    {"Esc and a letter within the wait: Alt with it", {{0, "\x1b"}, {100, "y"}}, {{0, ""}}},
    {"Esc and [ within the wait start a sequence: the next letter is part of it",
     {{0, "\x1b"}, {100, "["}, {400, "A"}, {0, "s"}}, {{0, ""}, {'s', ""}}},
    {"a sequence cut short by the wait: what comes later is keys",
     {{0, "\x1b["}, {600, "A"}}, {{0, ""}, {'A', ""}}},
    {"a control byte ends a sequence and is a key", {{0, "\x1b[1\r"}}, {{0, ""}, {13, ""}}},
    {"Esc inside a sequence starts another", {{0, "\x1b[1\x1b[A"}}, {{0, ""}, {0, ""}}},

    // UTF-8: one key with its bytes.
    {"é", {{0, kE}}, {{0, kE}}},
    {"€ (three bytes)", {{0, kEuro}}, {{0, kEuro}}},
    {"four bytes", {{0, kSmile}}, {{0, kSmile}}},
    {"é split within the wait", {{0, "\xc3"}, {300, "\xa9"}}, {{0, kE}}},
    {"é, then a letter", {{0, kE + "y"}}, {{0, kE}, {'y', ""}}},

    // Bytes that make no UTF-8 character: a key each.
    {"Latin-1 é, then a letter", {{0, "\xe9y"}}, {{0xE9, ""}, {'y', ""}}},
    {"Latin-1 é alone", {{0, "\xe9"}}, {{0xE9, ""}}},
    {"a character cut short by the wait", {{0, "\xe2\x82"}, {600, "y"}},
     {{0xE2, ""}, {0x82, ""}, {'y', ""}}},
    {"a stray continuation byte", {{0, "\xa9"}}, {{0xA9, ""}}},
    {"a byte that starts nothing", {{0, "\xff"}}, {{0xFF, ""}}},
};

TEST(KeyDecoder, Table) {
  for (const decode_case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<key_press> got = decode(c.bytes);
    ASSERT_EQ(c.keys.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.keys[i].code, got[i].code) << "key " << i;
      EXPECT_EQ(c.keys[i].text, got[i].text) << "key " << i;
    }
  }
}

// No final byte of a sequence, split anywhere, ever answers a question:
// whatever the split, while each piece comes within the wait, the sequence
// is one key.
TEST(KeyDecoder, SequencesSplitAnywhereWithinTheWaitStayOneKey) {
  for (const std::string seq :
       {"\x1b[A", "\x1b\x1b[A", "\x1b[1;3A", "\x1bOP", "\x1b\x1bOP", "\x1b[[E", "\x1b[15;2~"}) {
    for (size_t at = 1; at < seq.size(); ++at) {
      SCOPED_TRACE(testing::PrintToString(seq) + " split at " + std::to_string(at));
      const std::vector<key_press> got =
          decode({{0, seq.substr(0, at)}, {key_decoder::kRestWaitMs, seq.substr(at)}});
      ASSERT_EQ(1u, got.size());
      EXPECT_EQ(0, got[0].code);
    }
  }
}

}  // namespace
