#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The line of JSON that busflash-sim --summary writes, read by key.
struct SimSummary {
  std::string json;      // as written; empty when the simulator wrote none
  nlohmann::json value;  // discarded when json does not parse

  static SimSummary read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    return {std::move(text), std::move(value)};
  }

  // A whole number at the top level.
  std::optional<long> number(const std::string& key) const {
    if (!value.is_object() || !value.contains(key) || !value[key].is_number_integer())
      return std::nullopt;
    return value[key].get<long>();
  }

  bool passed() const { return flag(nlohmann::json::json_pointer("/passed")); }

  // Simulated MCUs, or the simulator itself, fell behind real time: the run says nothing about
  // the flasher or the firmware.
  bool timingVoid() const { return flag(nlohmann::json::json_pointer("/mcus/timing_void")); }

  // Why the run is void, as the simulator said it; "; " between.
  std::string voidReasons() const {
    const nlohmann::json::json_pointer at("/mcus/failures");
    std::string reasons;
    if (!value.is_object() || !value.contains(at) || !value[at].is_array())
      return reasons;
    for (const nlohmann::json& failure : value[at])
      if (failure.is_string() &&
          failure.get<std::string>().find("its timing means nothing") != std::string::npos)
        reasons += (reasons.empty() ? "" : "; ") + failure.get<std::string>();
    return reasons;
  }

 private:
  bool flag(const nlohmann::json::json_pointer& at) const {
    return value.is_object() && value.contains(at) && value[at].is_boolean() &&
           value[at].get<bool>();
  }
};
