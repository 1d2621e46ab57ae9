// Letter case as the logs and the operator's keys know it: only the ASCII
// letters fold; every other byte, 8-bit text included, compares unchanged.
#ifndef OM_UNDO_ASCII_H
#define OM_UNDO_ASCII_H

/// 'a' to 'z' become 'A' to 'Z'; every other code is returned unchanged.
inline int ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

#endif
