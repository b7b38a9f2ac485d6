#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

// The line of JSON that busflash-sim --summary writes, and the whole numbers in it by key.
struct SimSummary {
  std::string json;  // empty when the simulator wrote none

  static SimSummary read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())};
  }

  std::optional<long> number(const std::string& key) const {
    const std::string field = "\"" + key + "\":";
    const std::size_t at = json.find(field);
    if (at == std::string::npos)
      return std::nullopt;
    const char* start = json.c_str() + at + field.size();
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10);
    return end == start ? std::nullopt : std::optional<long>(value);
  }

  bool passed() const { return json.find("\"passed\":true") != std::string::npos; }

  // Simulated MCUs fell behind real time: the run says nothing about the flasher or firmware.
  bool timingVoid() const { return json.find("\"timing_void\": true") != std::string::npos; }
};
