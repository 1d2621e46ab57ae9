#!/bin/sh
# Exits 0 when this machine runs 32-bit x86 (IA-32) programs, 1 when it
# cannot (a kernel without IA-32 support answers "Exec format error"), and
# says which on standard output. It asks the kernel itself, with the
# smallest IA-32 program there is (exit(0) through int 0x80, 93 bytes), so it
# needs no package: it is asked before anything is installed.
set -u
probe=$(mktemp "${PWD}/.ia32-probe.XXXXXX") || exit 1
trap 'rm -f "$probe"' EXIT
# ELF header, one loadable segment at 0x08048000, then:
#   mov eax, 1; xor ebx, ebx; int 0x80
printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000\001\000\000\000\124\200\004\010\064\000\000\000\000\000\000\000\000\000\000\000\064\000\040\000\001\000\000\000\000\000\000\000\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010\135\000\000\000\135\000\000\000\005\000\000\000\000\020\000\000\270\001\000\000\000\061\333\315\200' >"$probe"
chmod +x "$probe"
why=$("$probe" 2>&1)
status=$?
if [ "$status" = 0 ]; then
  echo "this machine runs 32-bit x86 programs"
  exit 0
fi
# The shell names itself, its line and the probe's path before the error.
why=${why##*: }
echo "this machine cannot run 32-bit x86 programs (${why:-exit status $status})"
exit 1
