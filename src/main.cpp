// om_undo: puts back the files a virus scanner moved or renamed, from its
// log in the current folder. Arguments are ignored.
#include "file_ops.h"
#include "platform.h"
#include "undo_run.h"

int main() {
  watch_interruptions();
  const int status = run_undo(system_console(), system_file_system());
  run_finished();
  return status;
}
