// The copies of imgunwrap, slotwrite and imgwrap where a Linux file system keeps holes: every
// result holds its input's bytes, and its holes wherever whole blocks of the result lie in
// one; zeros written as data become holes too, on Linux and under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/sparse_files_posix.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t mib = 1024 * 1024;
const std::string slot_prompts = "Raw binary image name: \nVela Gametype name: \n";
const std::string unwrap_finished = "What is the WHX backup of the disk called? Finished.\n";
const std::string wrap_finished =
    "What is the original WHX backup of the disk called? What is the new raw binary image name? "
    "Finished.\n";
const std::string header = DataBytes(whx_header_size, 7);

// A whole disk in small: holes at its start, between its data and at its end, one gametype
// right after a hole and another right before one, every byte value between them.
constexpr std::uint64_t image_size = 24 * mib;
constexpr std::uint64_t low_tide_at = 8 * mib - area_length;
const std::vector<std::pair<std::uint64_t, std::string>> image_runs = {
    {mib, SampleArea("Tidewater", 1)},
    {3 * mib, RandomBytes(2 * mib + 5, 2)},
    {low_tide_at, SampleArea("Low Tide", 2)}};

// The same runs after a backup's header.
std::vector<std::pair<std::uint64_t, std::string>> BackupRuns() {
  std::vector<std::pair<std::uint64_t, std::string>> runs = {{0, header}};
  for (const auto& run : image_runs) runs.push_back({whx_header_size + run.first, run.second});
  return runs;
}

// Low Tide's folder, its gametype section edited.
const std::string edited_data = DataBytes(gametype_section_length, 77);
Files EditedFolder() {
  return With(Extracted("Low Tide", "Low Tide", 2), {{"Low Tide/data.bin", edited_data}});
}

std::string WithEditedData(std::string image) {
  image.replace(low_tide_at + gametype_section_block_num * bytes_per_block, edited_data.size(),
                edited_data);
  return image;
}

// One run on a road from the backup to its new version.
struct Step {
  const char* program;
  std::string answers;
  std::string out;
  std::string result;
  std::string bytes;  // the result's
};

// Runs the step in `folder`, which must end well with its result whole; returns the result's
// path.
std::string RunStep(const Step& step, const std::string& folder) {
  const Outcome outcome = RunProgram(step.program, folder, step.answers);
  EXPECT_EQ(step.out, outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);
  const std::string result = folder + "/" + NameOnDisk(step.result);
  EXPECT_TRUE(step.bytes == ReadWholeFile(result)) << "the result's bytes differ";
  return result;
}

class CopiesOnLinux : public OnLinuxTest {
 protected:
  void SetUp() override {
    OnLinuxTest::SetUp();
    if (IsSkipped()) return;
    image_ = WriteSparse(folder_ + "/img", image_runs, image_size);
    backup_ = WriteSparse(folder_ + "/b", BackupRuns(), whx_header_size + image_size);
    if (AllocatedBytes(folder_ + "/img") >= image_size) {
      GTEST_SKIP() << "this file system keeps no holes";
    }
    PutFiles(folder_, EditedFolder());
  }
  std::string image_;
  std::string backup_;
};

TEST_F(CopiesOnLinux, EachResultHoldsItsInputsBytesAndHoles) {
  // Shifted by the header, each run of data may take a block more at either end.
  const std::uint64_t shifted_room = 2 * BackupRuns().size() * page_bytes;
  struct Row {
    Step step;
    std::string room_of;  // the input whose room the result takes, near enough
    std::uint64_t more_room;
  };
  const Row road[] = {
      {{"imgunwrap", "b\n\n", unwrap_finished, "Raw binary image of b", image_}, "b", shifted_room},
      {{"slotwrite", "img\nLow Tide\n\n", slot_prompts + "Finished.\n", "New version of img",
        WithEditedData(image_)},
       "img",
       0},
      {{"imgwrap", "b\nNew version of img\n\n", wrap_finished, "New version of b",
        header + WithEditedData(image_)},
       "New version of img",
       shifted_room},
  };
  for (const Row& row : road) {
    SCOPED_TRACE(row.step.program);
    const std::string result = RunStep(row.step, folder_);
    EXPECT_LE(AllocatedBytes(result), AllocatedBytes(folder_ + "/" + row.room_of) + row.more_room);
  }
  EXPECT_TRUE(image_ == ReadWholeFile(folder_ + "/img"));
  EXPECT_TRUE(backup_ == ReadWholeFile(folder_ + "/b"));

  const Outcome listed = RunProgram("slotlist", folder_, "img\n\n");
  EXPECT_EQ(
      "Raw binary image name: \n"
      "\"Tidewater\" at block 64: files \"meta.txt\", \"data.bin\", \"image.bin\"\n"
      "\"Low Tide\" at block 508: files \"meta.txt\", \"data.bin\", \"image.bin\"\n"
      "The image holds 2 gametypes.\nTo take every gametype out, each into a folder named after "
      "it:\n  slotread \"img\" --all\nFinished.\n",
      listed.out);
}

// A whole-disk backup holds the console's unused space as zeros written as data. Every
// result of both roads reads back the bytes that it must, and takes the room of its blocks
// that hold data, and no more: on Linux, and under Wine, where a result can be made sparse.
// Random bytes are written whole, as ever.
TEST(ZerosWrittenAsData, BecomeHolesInEveryResultOfBothRoads) {
  const std::string name = "Quiet Shoal";
  constexpr std::uint64_t size = 3 * mib;
  constexpr std::uint64_t area_at = mib + 5 * bytes_per_block;
  const std::string edited = DataBytes(100, 78);
  struct Row {
    const char* what;
    std::string image;
  };
  Row rows[] = {{"zeros, a gametype and a run of data", std::string(size, '\0')},
                {"random bytes and a gametype", RandomBytes(size, 6)}};
  rows[0].image.replace(2 * mib + 1000, 100000, RandomBytes(100000, 5));
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.image.replace(area_at, area_length, SampleArea(name, 3));
    std::string new_image = row.image;
    new_image.replace(area_at + gametype_section_block_num * bytes_per_block, edited.size(),
                      edited);
    const std::string folder = MakeTempFolder();
    WriteSparse(folder + "/probe", {{0, "x"}}, 4 * page_bytes);
    if (AllocatedBytes(folder + "/probe") >= 4 * page_bytes) {
      fs::remove_all(folder);
      GTEST_SKIP() << "this file system keeps no holes";
    }
    PutFiles(folder,
             With(Extracted(name, name, 3),
                  {{"img", row.image}, {"b", header + row.image}, {name + "/data.bin", edited}}));
    // A few blocks more: the file system's own, that map a file of many runs, and under Wine
    // the last one, into which Wine's SetEndOfFile writes a byte past the new end before it
    // cuts the file there.
    const std::uint64_t slack = 4 * page_bytes;
    const std::string blocks_warning = "Warning: image file not an even number of blocks. (" +
                                       std::to_string((whx_header_size + size) / bytes_per_block) +
                                       ")\n";
    // slotwrite writes the gametype's area whole, whatever it holds, over its copy.
    const std::uint64_t area_written = area_length;
    const std::pair<Step, std::uint64_t> road[] = {
        {{"imgunwrap", "b\n\n", unwrap_finished, "Raw binary image of b", row.image}, 0},
        {{"slotwrite", "img\n" + name + "\n\n", slot_prompts + "Finished.\n", "New version of img",
          new_image},
         area_written},
        {{"imgwrap", "b\nNew version of img\n\n", wrap_finished, "New version of b",
          header + new_image},
         0},
        // The short road gives the same new backup.
        {{"slotwrite", "b\n" + name + "\n\n", slot_prompts + blocks_warning + "Finished.\n",
          "New version of b", header + new_image},
         area_written},
    };
    for (const auto& [step, written_whole] : road) {
      SCOPED_TRACE(step.program + (" to " + step.result));
      const std::string result = RunStep(step, folder);
      const std::string map = ZeroBlockMap(step.bytes);
      const std::uint64_t data = std::count(map.begin(), map.end(), 'd') * page_bytes;
      EXPECT_GE(AllocatedBytes(result), data);
      EXPECT_LE(AllocatedBytes(result), data + written_whole + slack);
    }
    EXPECT_TRUE(row.image == ReadWholeFile(folder + "/img"));
    EXPECT_TRUE(header + row.image == ReadWholeFile(folder + "/b"));
    fs::remove_all(folder);
  }
}

}  // namespace
