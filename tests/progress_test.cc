#include "core/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/platform.h"

namespace {

constexpr std::uint64_t mib = 1024 * 1024;

TEST(ProgressLine, ShowsTheShareTheBytesTheSpeedAndTheTimes) {
  struct Row {
    std::uint64_t done, total;
    double seconds;
    bool saving;
    const char* line;
  };
  const Row rows[] = {
      {0, 0, 0, false, "Copying: 100% (0 of 0 bytes)"},
      {0, 250, 0.5, false, "Copying: 0% (0 of 250 bytes), 0 bytes/s, 0:00 gone"},
      // Both amounts in the total's unit.
      {512 * mib, 1024 * mib, 1, false, "Copying: 50% (0.5 of 1.0 GiB), 512.0 MiB/s, 0:01 gone"},
      // Never 100% before the last byte; the time left once the speed can be told.
      {999, 1000, 2, false, "Copying: 99% (999 of 1000 bytes), 499 bytes/s, 0:02 gone, 0:00 left"},
      {100 * mib, 400 * mib, 1.99, false,
       "Copying: 25% (100.0 of 400.0 MiB), 50.3 MiB/s, 0:01 gone"},
      {100 * mib, 400 * mib, 20, false,
       "Copying: 25% (100.0 of 400.0 MiB), 5.0 MiB/s, 0:20 gone, 1:00 left"},
      {250ull << 30, 250ull << 30, 1600, false,
       "Copying: 100% (250.0 of 250.0 GiB), 160.0 MiB/s, 26:40 gone"},
      {1ull << 30, 250ull << 30, 3725, false,
       "Copying: 0% (1.0 of 250.0 GiB), 281.5 KiB/s, 1:02:05 gone, 257:38:45 left"},
      {3ull << 40, 6ull << 40, 1, false, "Copying: 50% (3.0 of 6.0 TiB), 3.0 TiB/s, 0:01 gone"},
      // The final sync: nothing more to count, and no speed to tell.
      {2ull << 30, 2ull << 30, 65, true,
       "Copying: 100% (2.0 of 2.0 GiB), saving to the disk, 1:05 gone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.line, ProgressLine("Copying", row.done, row.total, row.seconds, 0, row.saving));
  }
}

// A long name is shortened in its middle first; then the speed goes, the time gone and the
// amounts; the share and the time left stay.
TEST(ProgressLine, FitsTheColumnsGiven) {
  const std::string what = "Writing \"/home/someone/My console backups/2026 spring/disk.whx\"";
  const std::uint64_t total = 250ull << 30, done = 97 * total / 100;
  struct Row {
    std::size_t columns;
    const char* line;
  };
  const Row rows[] = {
      {0,
       "Writing \"/home/someone/My console backups/2026 spring/disk.whx\": 97% (242.5 of 250.0 "
       "GiB), "
       "151.2 MiB/s, 27:22 gone, 0:50 left"},
      {199,
       "Writing \"/home/someone/My console backups/2026 spring/disk.whx\": 97% (242.5 of 250.0 "
       "GiB), "
       "151.2 MiB/s, 27:22 gone, 0:50 left"},
      {100,
       "Writing \"/home/someone...ing/disk.whx\": 97% (242.5 of 250.0 GiB), 151.2 MiB/s, 27:22 "
       "gone, 0:50 left"},
      {79, "Writing \"/home/som...disk.whx\": 97% (242.5 of 250.0 GiB), 27:22 gone, 0:50 left"},
      {59, "Writing \"/home....whx\": 97% (242.5 of 250.0 GiB), 0:50 left"},
      // A terminal of 60 columns, less the three kept free.
      {57, "Writing \"/hom...whx\": 97% (242.5 of 250.0 GiB), 0:50 left"},
      {30, "Writing \"/...\": 97%, 0:50 left"},
      {20, "Writing \"...\": 97%, "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.columns);
    const std::string line = ProgressLine(what, done, total, 1642, row.columns);
    EXPECT_EQ(row.line, line);
    if (row.columns > 0) {
      EXPECT_LE(ColumnsOf(line), row.columns);
    }
  }
  // Without a name, the figures go in the same order.
  EXPECT_EQ("Scanning the image: 97% (242.5 of 250.0 GiB), 27:22 gone, 0:50 left",
            ProgressLine("Scanning the image", done, total, 1642, 79));
  EXPECT_EQ("Scanning the image: 97%, saving to the disk",
            ProgressLine("Scanning the image", done, total, 1642, 45, true));
}

// A name is cut between its characters, never inside one: a Linux name is UTF-8.
TEST(ProgressLine, CutsANameBetweenItsCharacters) {
  if (WindowsNames()) GTEST_SKIP() << "Windows names are in a code page of one byte a character";
  std::string name;
  for (int k = 0; k < 20; ++k) name += "\xC3\xA9";      // é, two bytes
  for (int k = 0; k < 20; ++k) name += "\xE2\x82\xAC";  // €, three
  const std::string line = ProgressLine("Writing \"" + name + "\"", 1, 2, 0, 44);
  std::string kept = "Writing \"";
  for (int k = 0; k < 6; ++k) kept += "\xC3\xA9";
  kept += "...";
  for (int k = 0; k < 5; ++k) kept += "\xE2\x82\xAC";
  EXPECT_EQ(kept + "\": 50% (1 of 2 bytes)", line);
  EXPECT_EQ(44u, ColumnsOf(line));
}

}  // namespace
