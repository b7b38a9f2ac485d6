#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The path of the one file a fuzzer writes each input to, since the loader reads a file: in a
// folder of its own under TMPDIR (prefix names it), removed when the fuzzer exits.
inline std::string makeInputPath(const char* prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  static std::string path;
  path = dir + "/input.hex";
  std::atexit([] {
    unlink(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
  });
  return path;
}
