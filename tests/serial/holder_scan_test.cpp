// The holder scan where it cannot look: a folder that is no process file system in place of
// /proc, as a minimal container has it, is said to be one, never taken for a machine where no
// process holds the port.
#include "holder_scan.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <string>

#include "temp_dir.h"

namespace {

TEST(HolderScan, SaysWhyItCannotLookWhereThereIsNoProcessFileSystem) {
  TempDir dir;
  const std::string folder = dir.path().string();
  dir.write("1", "");  // a "process" that a listing of the folder would find
  const std::string missing = folder + "/no-such-folder";
  struct Case {
    std::string procDir;
    std::string problem;
  };
  for (const Case& c : {Case{folder, folder + " is not the process file system"},
                        Case{missing, missing + ": No such file or directory"}}) {
    SCOPED_TRACE(c.procDir);
    PortHolder holder{};
    EXPECT_EQ(findHolder(c.procDir.c_str(), ::makedev(136, 0), -1, &holder),
              HolderScan::kCannotLook);
    EXPECT_EQ(holderScanProblem(), c.problem);
  }
  PortHolder holder{};
  EXPECT_NE(findHolder("/proc", ::makedev(136, 0), -1, &holder), HolderScan::kCannotLook);
  EXPECT_STREQ(holderScanProblem(), "") << "a scan that could look kept the last problem";
}

}  // namespace
