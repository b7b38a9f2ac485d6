#!/bin/sh
# Fails when the tests' Wine prefix maps a COM port to anything but a pseudo-terminal a test made
# (its simulator's), or when busflash.exe --list names a port that is not such a link.
# Usage: no_host_ports.sh WINE BUSFLASH.EXE   (WINEPREFIX set, in the tests' session)
set -eu
wine=$1
program=$2
status=0
for link in "$WINEPREFIX"/dosdevices/com* "$WINEPREFIX"/dosdevices/lpt*; do
  [ -e "$link" ] || [ -L "$link" ] || continue
  target=$(readlink "$link")
  case $target in
    /dev/pts/*) ;;
    *)
      echo "the prefix maps $(basename "$link") to $target, which no test made"
      status=1
      ;;
  esac
done
listed=$("$wine" "$program" --list </dev/null | tr -d '\r')
for port in $listed; do
  number=${port##*COM}
  target=$(readlink "$WINEPREFIX/dosdevices/com$number" || true)
  case $target in
    /dev/pts/*) ;;
    *)
      echo "busflash.exe --list names $port, which no test made (${target:-no link})"
      status=1
      ;;
  esac
done
exit $status
