// Everything om_undo asks of the operating system: the console, memory for
// large tables, and the file system's primitives (disk.h).
// platform_posix.cpp and platform_win32.cpp implement it with system calls
// and nothing more; what the run does with them is decided once, above.
#ifndef OM_UNDO_PLATFORM_H
#define OM_UNDO_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console.h"
#include "disk.h"

/// The real console. The first call puts it into the run's mode, which holds
/// until run_finished() or the end of the process: no echo, no line editing,
/// keys typed ahead kept unseen and read later as they were typed. Its
/// read_key waits for one key press without waiting for Enter; Ctrl+C
/// arrives as 3 and Enter as 13; a cursor, function or Alt key is one key
/// with code 0, and 27 is a lone Esc. It fails at once when no key can be
/// read (the input is not a console) or a stop has been requested. Outside
/// read_key, Ctrl+C is a stop request (below). On a POSIX terminal, Ctrl+Z
/// suspends the run with the terminal's own settings back until it goes on.
console_io& system_console();

/// From here on, a request to stop (SIGTERM, SIGHUP or SIGINT; on Windows a
/// console close, logoff or shutdown, or Ctrl+Break) no longer ends the
/// process: it is noted, and a wait for a key ends at once.
void watch_interruptions();

/// Whether a stop has been requested.
int interrupted();

/// Called once the run's files are safe; a stop request waiting for them
/// (a console closing on Windows) may then end the process. The console gets
/// its own settings back.
void run_finished();

/// Whether standard output is a console, rather than a file or a pipe.
bool output_is_console();

/// Whether the system's file names compare without regard to letter case.
bool names_ignore_case();

/// Whether "\" separates folder names as "/" does (Windows).
bool backslash_separates();

/// Standard output takes the bytes written to it as they are (Windows
/// otherwise turns each "\n" into CR LF): for rows a program reads, which
/// end as they say.
void write_output_as_bytes();

/// Reads all of standard input into *bytes, up to `limit` bytes and one
/// more (so that the caller tells a larger input): 1, or 0 with the reason.
int read_standard_input(std::string* bytes, size_t limit, std::string* why);

/// `text`, in the system's ANSI code page (Windows), in UTF-8; as it is
/// where names are bytes (POSIX), or where the code page cannot read it.
std::string ansi_to_utf8(std::string_view text);

/// The stable code (reason_codes.h) of the system's description of an
/// error, as the platform gives it in a why; "" when it is none the code
/// list knows.
std::string system_reason_code(const std::string& why);

/// For the record: this machine's name, the user the run runs as, and the
/// current folder (in the system's code page); "" where it cannot be told.
std::string host_name();
std::string user_name();
std::string current_folder();

/// Whether a path may start with a drive letter ("D:\...") or name a share
/// ("\\server\share\...") (Windows).
bool has_drive_letters();

/// The size of the pieces allocate_block gives best: 2 MiB.
constexpr size_t kBlockBytes = size_t{1} << 21;

/// How a block's memory is backed.
enum block_pages {
  HUGE_PAGES,      // where the system can: fewer faults, but each huge page is zeroed whole
  ORDINARY_PAGES,  // small pages, each made only when it is first touched
};

/// Memory for the run's large tables, `bytes` at a time (a multiple of
/// kBlockBytes): with HUGE_PAGES, where the system can, backed by huge
/// pages, as touching a fresh small page costs a virtual machine several
/// microseconds each; a table that fills little of its block is better off
/// in ORDINARY_PAGES, as a fresh huge page costs the zeroing of all of it.
/// Throws std::bad_alloc when there is none. free_block gives it back.
void* allocate_block(size_t bytes, block_pages pages = HUGE_PAGES);
void free_block(void* block, size_t bytes);

/// The real file system, through system calls.
disk& system_disk();

#endif
