#include "core/progress.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ProgressLine, ShowsTheShareTheBytesAndTheSpeed) {
  constexpr std::uint64_t mib = 1024 * 1024;
  struct Row {
    std::uint64_t done, total;
    double seconds;
    const char* line;
  };
  const Row rows[] = {
      {0, 0, 0, "Copying: 100% (0 bytes of 0 bytes)"},
      {0, 250, 0.5, "Copying: 0% (0 bytes of 250 bytes), 0 bytes/s"},
      {512 * mib, 1024 * mib, 1, "Copying: 50% (512.0 MiB of 1.0 GiB), 512.0 MiB/s"},
      // Never 100% before the last byte.
      {999, 1000, 2, "Copying: 99% (999 bytes of 1000 bytes), 499 bytes/s"},
      {250ull << 30, 250ull << 30, 1600, "Copying: 100% (250.0 GiB of 250.0 GiB), 160.0 MiB/s"},
      {3ull << 40, 6ull << 40, 1, "Copying: 50% (3.0 TiB of 6.0 TiB), 3.0 TiB/s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.line, ProgressLine("Copying", row.done, row.total, row.seconds));
  }
}

}  // namespace
