#pragma once

#include <string>

// The flasher's wire bytes and the timing of its run, as one line of JSON, for the tools that
// derive their figures from them (the benchmarks' floor of a run, among others).
std::string protocolTableJson();
