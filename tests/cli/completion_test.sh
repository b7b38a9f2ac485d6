#!/usr/bin/env bash
# The bash completion: options, the ports busflash --list prints for the first argument, files
# for the second, numbers for --expect. A stand-in busflash prints the port list.
# Usage: completion_test.sh COMPLETION_FILE
set -euo pipefail
. "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/busflash" <<'STUB'
#!/bin/sh
[ "$1" = --list ] && printf '/dev/ttyACM0\n/dev/ttyUSB0  /dev/serial/by-id/usb-Board_A-if00\n'
STUB
chmod +x "$scratch/busflash"
touch "$scratch/firmware.hex"
failed=0

# Completes the words given, the last one being completed, and compares the candidates.
expect() {
  local want=$1
  shift
  COMP_WORDS=("$scratch/busflash" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _busflash
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$want" ]; then
    echo "FAIL: busflash $* -> '$got', expected '$want'"
    failed=1
  fi
}

expect "--expect --entry-sequence" --e
expect "--fast" --f
expect "--strict" --s
expect "--census" --c
expect "/dev/ttyUSB0" --strict /dev/ttyU
expect "/dev/ttyUSB0" /dev/ttyU
expect "/dev/serial/by-id/usb-Board_A-if00" /dev/serial/by
expect "/dev/ttyACM0 /dev/ttyUSB0" --expect 3 --fast /dev/tty
expect "$scratch/firmware.hex" /dev/ttyUSB0 "$scratch/fir"
expect "6 60 61 62 63 64" --expect 6
expect "" /dev/ttyUSB0 "$scratch/firmware.hex" extra
# Options after the two arguments; after "--" only arguments, even one that starts with a dash.
expect "--expect --entry-sequence" /dev/ttyUSB0 "$scratch/firmware.hex" --e
expect "6 60 61 62 63 64" /dev/ttyUSB0 "$scratch/firmware.hex" --expect 6
expect "$scratch/firmware.hex" /dev/ttyUSB0 --strict "$scratch/fir"
expect "/dev/ttyUSB0" -- /dev/ttyU
expect "" -- --e
expect "$scratch/firmware.hex" --expect 3 -- /dev/ttyUSB0 "$scratch/fir"
# --name=value, split by bash at the '=' into three words; the value is completed alone.
expect "6 60 61 62 63 64" --expect = 6
expect "" --entry-sequence =
expect "$scratch/firmware.hex" --report = "$scratch/fir"
expect "/dev/ttyACM0 /dev/ttyUSB0" --expect = 3 /dev/tty
expect "/dev/ttyACM0 /dev/ttyUSB0" --expect = 3 --entry-sequence = 1B,42,46,4C /dev/tty
expect "$scratch/firmware.hex" --expect = 3 /dev/ttyUSB0 "$scratch/fir"
exit $failed
