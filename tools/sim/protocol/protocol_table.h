#pragma once

#include <string>

// The wire bytes, the run's steps (wire_steps.h) and its timing, as one line of JSON, for the tools
// that derive their figures from them (the benchmarks' floor of a run, among others).
std::string protocolTableJson();
