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

TEST(WrittenLine, TellsTheSizeTheTimeAndTheSpeed) {
  struct Row {
    std::uint64_t size;
    double seconds;
    bool cloned;
    const char* line;
  };
  const Row rows[] = {
      {4ull << 30, 8.4, false, "Wrote \"x\": 4.0 GiB in 8.4 s, 487.6 MiB/s."},
      // Under 1 KiB in whole bytes, one of them a byte.
      {0, 0.2, false, "Wrote \"x\": 0 bytes in 0.2 s, 0 bytes/s."},
      {1, 0.5, false, "Wrote \"x\": 1 byte in 0.5 s, 2 bytes/s."},
      {1023, 0.5, false, "Wrote \"x\": 1023 bytes in 0.5 s, 2.0 KiB/s."},
      {1024, 1, false, "Wrote \"x\": 1.0 KiB in 1.0 s, 1.0 KiB/s."},
      // A run too short for its time to show has no speed to tell, not an endless one.
      {512, 0, false, "Wrote \"x\": 512 bytes in under 0.1 s."},
      {100 * mib, 0.049, false, "Wrote \"x\": 100.0 MiB in under 0.1 s."},
      {100 * mib, 0.05, false, "Wrote \"x\": 100.0 MiB in 0.1 s, 2.0 GiB/s."},
      // From a minute on, as the progress line tells its times.
      {250ull << 30, 59.96, false, "Wrote \"x\": 250.0 GiB in 1:00, 4.2 GiB/s."},
      {250ull << 30, 1679, false, "Wrote \"x\": 250.0 GiB in 27:59, 152.5 MiB/s."},
      {250ull << 30, 3725, false, "Wrote \"x\": 250.0 GiB in 1:02:05, 68.7 MiB/s."},
      // A clone copied nothing: its speed would be the scan's.
      {4ull << 30, 0.3, true, "Wrote \"x\": 4.0 GiB in 0.3 s, blocks shared, not copied."},
      {4ull << 30, 0, true, "Wrote \"x\": 4.0 GiB in under 0.1 s, blocks shared, not copied."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.line, WrittenLine("x", row.size, row.seconds, row.cloned, 0));
  }
}

// As the progress line: the name shortened in its middle first, then the speed goes, the
// time and the size.
TEST(WrittenLine, FitsTheColumnsGiven) {
  const std::string name = "/home/someone/My console backups/2026 spring/New version of disk.whx";
  struct Row {
    std::size_t columns;
    bool cloned;
    const char* line;
  };
  const Row rows[] = {
      {0, false,
       "Wrote \"/home/someone/My console backups/2026 spring/New version of disk.whx\": 4.0 GiB "
       "in 8.4 s, 487.6 MiB/s."},
      {108, false,
       "Wrote \"/home/someone/My console backups/2026 spring/New version of disk.whx\": 4.0 GiB "
       "in 8.4 s, 487.6 MiB/s."},
      // Terminals of 80 and 60 columns, less the three kept free.
      {77, false, "Wrote \"/home/someone/My ...rsion of disk.whx\": 4.0 GiB in 8.4 s, 487.6 MiB/s."},
      {57, false, "Wrote \"/home/s...isk.whx\": 4.0 GiB in 8.4 s, 487.6 MiB/s."},
      {77, true,
       "Wrote \"/home/some...f disk.whx\": 4.0 GiB in 8.4 s, blocks shared, not copied."},
      // A clone's note goes as the speed would.
      {57, true, "Wrote \"/home/someone/...n of disk.whx\": 4.0 GiB in 8.4 s."},
      {45, false, "Wrote \"/home/so...isk.whx\": 4.0 GiB in 8.4 s."},
      {30, false, "Wrote \"/home....whx\": 4.0 GiB."},
      {20, false, "Wrote \"/hom....whx\"."},
      {12, false, "Wrote \"...\"."},
      {10, false, "Wrote \"..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.columns);
    const std::string line = WrittenLine(name, 4ull << 30, 8.4, row.cloned, row.columns);
    EXPECT_EQ(row.line, line);
    if (row.columns > 0) {
      EXPECT_LE(ColumnsOf(line), row.columns);
    }
  }
}

}  // namespace
