#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim_run.h"
#include "virtual_carrier.h"

// The simulator's run on virtual time, with the flasher's own entry point on the virtual line in
// place of a command on a terminal: busflash-inprocess drives every scenario through it.
class VirtualDriver final : public sim_run::Driver {
 public:
  // args: the flasher's command line, its program name first; limitUs: virtual time after which
  // the run counts as hung; dir: where the run's virtual duration is written (virtual_us).
  VirtualDriver(const SimOptions& options, std::vector<std::string> args, std::int64_t limitUs,
                std::filesystem::path dir)
      : options_(options), args_(std::move(args)), limitUs_(limitUs), dir_(std::move(dir)) {}

  McuPacing pacing() const override { return McuPacing::kVirtual; }
  bool open(std::string&) override { return true; }
  bool run(Devices& devices, RunRecord& record, std::string& error) override;
  int commandStatus() const override { return status_; }
  int passedStatus() const override { return status_; }

  // The port of the flasher's command line.
  static constexpr const char* kPort = "/dev/busflash-virtual-line";

 private:
  const SimOptions& options_;
  std::vector<std::string> args_;
  std::int64_t limitUs_;
  std::filesystem::path dir_;
  std::optional<VirtualCarrier> carrier_;  // until the process ends: the port reaches for it
  int status_ = -1;
};
