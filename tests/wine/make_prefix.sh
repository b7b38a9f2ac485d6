#!/bin/sh
# Makes the tests' private Wine prefix: Wine's own first start, then without its mount manager,
# which at the start of every session maps COM1... to the machine's serial devices (/dev/ttyS*,
# /dev/ttyUSB*, /dev/ttyACM*) and LPT1... to its printer ports. Without it the prefix has no port
# but the links a test makes in dosdevices, so no test can reach a serial port of the machine.
# The drives stay: Wine finds them through dosdevices itself.
# Usage: make_prefix.sh WINESERVER WINE   (WINEPREFIX set)
set -eu
wineserver=$1
wine=$2
"$wine" wineboot -i
"$wineserver" -w
"$wine" reg add 'HKLM\System\CurrentControlSet\Services\MountMgr' /v Start /t REG_DWORD /d 4 /f \
  >/dev/null
"$wineserver" -w
rm -f "$WINEPREFIX"/dosdevices/com* "$WINEPREFIX"/dosdevices/lpt*
