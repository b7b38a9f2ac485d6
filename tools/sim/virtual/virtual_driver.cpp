#include "virtual_driver.h"

#include <cstdio>

#include "entry_point.h"

bool VirtualDriver::run(Devices& devices, RunRecord&, std::string&) {
  VirtualCarrier& carrier = carrier_.emplace(devices, options_, kPort, limitUs_);
  virtualCarrier = &carrier;
  std::vector<char*> argv;
  for (std::string& arg : args_)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  status_ = runBusflash(static_cast<int>(args_.size()), argv.data()) & 0xFF;
  carrier.finish();
  if (std::FILE* took = std::fopen((dir_ / "virtual_us").c_str(), "w")) {
    std::fprintf(took, "%lld\n", static_cast<long long>(carrier.nowUs()));
    std::fclose(took);
  }
  return true;
}
