#pragma once

#include <nlohmann/json.hpp>
#include <string>

// One JSON value as one line of text, keys in the order they were set. A string that is not
// UTF-8 (a path's bytes) has its bad bytes written as U+FFFD, so the line always parses.
inline std::string jsonLine(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
