#!/bin/sh
# Installs those of the Debian packages named as arguments that are not
# installed yet, with apt-get, as root or through sudo; a name ending in
# ":i386" first enables that architecture. Installs nothing when everything
# is there, so it needs neither root nor a network then.
#   scripts/install-missing.sh cmake make g++ ...
#   scripts/install-missing.sh --missing cmake make g++ ...   (only names them)
set -eu

list_only=
if [ "${1:-}" = --missing ]; then
  list_only=1
  shift
fi

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=""
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -n "$missing" ] || exit 0
if [ -n "$list_only" ]; then
  echo $missing
  exit 0
fi

case "$missing" in
  *:i386*)
    dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386 ;;
esac
echo "Installing:$missing"
as_root apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
