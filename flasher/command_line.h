#pragma once

#include "run_options.h"

// The command line: busflash [options] <port> <hex-filename>, or one of --list, --help and
// --version alone.
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kList, kUsage, kBadOption };
  Action action = Action::kRun;
  RunOptions options;
  const char* port = nullptr;
  const char* hexFile = nullptr;
  char problem[160] = {};  // kBadOption: what is wrong, for the user
};

CommandLine parseCommandLine(int argc, char** argv);

// Writes the help: the usage, every option, the exit statuses in brief, where the manual is.
void printHelp(const char* program);
