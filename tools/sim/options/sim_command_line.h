#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim_options.h"

// busflash-sim's command line, read with CLI11 from the option table (option_table.h).

// Parses the command line (argv[0] excluded). On a mistake returns nothing and sets error.
std::optional<SimOptions> parseSimOptions(const std::vector<std::string>& args, std::string& error);

// The usage text, made from the same table the parser uses.
std::string simHelp();
