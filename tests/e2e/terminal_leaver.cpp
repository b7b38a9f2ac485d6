// A command for busflash-sim that leaves the terminal as a careless flasher would: "raw PORT"
// sets the flasher's mode (raw at 1,000,000 baud, reads that return at once; the simulator
// hands it over raw at its own speed) and exits without putting the settings back, "exclusive PORT"
// sets exclusive mode (TIOCEXCL) and exits without clearing it.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: terminal_leaver raw|exclusive PORT\n");
    return 2;
  }
  const int fd = ::open(argv[2], O_RDWR | O_NOCTTY);
  if (fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  if (std::strcmp(argv[1], "raw") == 0) {
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B1000000);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
      return 1;
  } else if (std::strcmp(argv[1], "exclusive") == 0) {
    if (::ioctl(fd, TIOCEXCL) != 0)
      return 1;
  } else {
    return 2;
  }
  ::close(fd);
  return 0;
}
