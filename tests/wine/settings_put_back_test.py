#!/usr/bin/env python3
"""busflash.exe puts back the port's settings as Windows knows them, its DCB: a terminal found at
9600 baud, 7 data bits, even parity, two stop bits and XON/XOFF both ways is run at 1,000,000 baud
8N1 and has its speed, framing and flow control back once busflash.exe ends. Wine maps a DCB onto
the terminal in its own way and sets some flags of the terminal on every change (IGNBRK, CLOCAL,
NOFLSH, VMIN 0), which no Windows call can clear, so only what the DCB holds is compared.

Usage: settings_put_back_test.py WINE BUSFLASH.EXE HEX-FILE   (WINEPREFIX set)"""

import os
import pty
import subprocess
import sys
import termios

# The DCB's share of the terminal's settings.
CFLAGS = termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB
IFLAGS = termios.IXON | termios.IXOFF
CHARS = (termios.VSTART, termios.VSTOP)


def main():
    wine, exe, hex_file = sys.argv[1:4]
    master, slave = pty.openpty()
    name = os.ttyname(slave)
    iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(slave)
    cflag = (cflag & ~(termios.CSIZE | termios.PARODD)) | termios.CS7 | termios.PARENB
    cflag |= termios.CSTOPB
    iflag |= termios.IXON | termios.IXOFF
    termios.tcsetattr(slave, termios.TCSANOW,
                      [iflag, oflag, cflag, lflag, termios.B9600, termios.B9600, cc])
    found = termios.tcgetattr(slave)
    os.close(slave)

    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "com96")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(name, link)
    try:
        # Nothing answers: both entry attempts fail, and the run ends with -4.
        run = subprocess.run([wine, exe, r"\\.\COM96", hex_file], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=120)
    finally:
        os.unlink(link)
    problems = []
    if run.returncode != 252 or not run.stdout.endswith("Could not enter bootloader!\n"):
        problems.append("the run did not end as on a silent line: status %d\n%s%s"
                        % (run.returncode, run.stdout, run.stderr))
    slave = os.open(name, os.O_RDWR | os.O_NOCTTY)
    after = termios.tcgetattr(slave)
    os.close(slave)
    os.close(master)
    if after[4:6] != found[4:6]:
        problems.append("speed %s, found %s" % (after[4:6], found[4:6]))
    if after[2] & CFLAGS != found[2] & CFLAGS:
        problems.append("framing c_cflag 0x%x, found 0x%x" % (after[2] & CFLAGS, found[2] & CFLAGS))
    if after[0] & IFLAGS != found[0] & IFLAGS:
        problems.append("XON/XOFF c_iflag 0x%x, found 0x%x" % (after[0] & IFLAGS, found[0] & IFLAGS))
    for char in CHARS:
        if after[6][char] != found[6][char]:
            problems.append("c_cc[%d] %r, found %r" % (char, after[6][char], found[6][char]))
    for problem in problems:
        print("FAIL:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
