"""Turns what wine's console draws on a terminal back into the tool's text.

wine keeps a Windows console of its own and draws it on the terminal: it
hides and shows the cursor around each piece of output, erases to the end of
a row and moves the cursor forward over blanks, redraws a row it has already
drawn when a long line arrives in pieces, ends each row with CR CR LF, and
starts a new row when a line is wider than the terminal. Only the harness
undoes this: the tool's own output is compared byte for byte afterwards.

wine draws in the terminal's character set: UTF-8 under a UTF-8 locale. The
drawing is read as UTF-8 (a byte that is not UTF-8 stays that byte), so that
columns count characters, and handed back in the harness's 8-bit form: a
character up to U+00FF as that byte, any other as a visible \\uXXXX.

The terminal is made as wide as a console can be (TERMINAL_COLUMNS), so that
only the suite's longest lines wrap. A row that ends exactly at the right
edge is taken as wrapped and joined to the next one: wine draws a wrap and a
line end there alike, and no line of the suite is exactly that wide.
"""

import re

# The widest console screen buffer wine keeps (a Windows console's width is
# a 16-bit signed number).
TERMINAL_COLUMNS = 32767

# wine sets its terminal up more slowly than a native program: give it longer
# to reach raw mode before a key is typed.
RAW_WAIT_SECONDS = 5.0

# Printable runs, the three control bytes that move the cursor, and escape
# sequences: CSI (ESC [ ... final byte), OSC (ESC ] ... BEL or ESC \) and
# two-byte ones.
_TOKENS = re.compile(r"[^\r\n\x1b]+|\r|\n|"
                     r"\x1b\[([0-?]*)[ -/]*([@-~])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b.?",
                     re.S)


def _as_bytes(text: str) -> bytes:
    try:
        return text.encode("latin-1", "surrogateescape")
    except UnicodeEncodeError:
        return "".join(c if ord(c) < 0x100 or 0xDC80 <= ord(c) <= 0xDCFF
                       else "\\u%04X" % ord(c) for c in text).encode("latin-1", "surrogateescape")


def normalise(raw: bytes) -> bytes:
    text = raw.decode("utf-8", "surrogateescape")
    lines = []            # finished lines
    line = []             # the line being drawn, over one row or more, a character each
    base = 0              # where in `line` the cursor's row starts
    col = 0               # the cursor's column in that row
    at_edge = False       # the last text drawn filled its row to the right edge
    for m in _TOKENS.finditer(text):
        token = m.group(0)
        if token == "\r":
            col = 0
        elif token == "\n":
            if at_edge:   # a wrap: the line goes on in the next row
                base += TERMINAL_COLUMNS
            else:
                lines.append("".join(line))
                line = []
                base = 0
            col = 0
            at_edge = False
        elif token[0] != "\x1b":
            pos = base + col
            if len(line) < pos:
                line += " " * (pos - len(line))
            line[pos:pos + len(token)] = token
            pos += len(token)
            while pos - base > TERMINAL_COLUMNS:
                base += TERMINAL_COLUMNS
            col = pos - base
            at_edge = col == TERMINAL_COLUMNS
        elif m.group(2) == "C":  # cursor forward, over blanks
            col += int(m.group(1) or "1")
            if len(line) < base + col:
                line += " " * (base + col - len(line))
        elif m.group(2) == "K":  # erase to the end of the row
            del line[base + col:]
    return _as_bytes("\n".join(lines + ["".join(line)]))
