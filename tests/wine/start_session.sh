#!/bin/sh
# Starts the Wine session that every test run under Wine shares, with standard input and output
# on /dev/null. The first program of a session starts Wine's services, and they keep that
# program's output open for as long as the session lasts; a test that started them would wait
# for the end of the whole session. Once the services run, each program under Wine starts in a
# fraction of a second. The session ends by itself 15 s after its last program.
# Usage: start_session.sh WINESERVER WINE PROGRAM.exe   (WINEPREFIX set)
set -eu
wineserver=$1
wine=$2
program=$3
"$wineserver" -k 2>/dev/null || true  # a session test discovery started, holding its output
"$wineserver" -w
"$wineserver" -p15 </dev/null >/dev/null 2>&1
"$wine" "$program" --version </dev/null >/dev/null 2>&1
