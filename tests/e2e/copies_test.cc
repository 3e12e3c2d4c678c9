// The copies of imgunwrap, slotwrite and imgwrap where a Linux file system keeps holes: every
// result holds its input's bytes, and its holes wherever whole blocks of the result lie in one.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/sparse_files_posix.h"

namespace {

constexpr std::uint64_t mib = 1024 * 1024;
const std::string slot_prompts = "Raw binary image name: \nVela Gametype name: \n";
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
  struct Step {
    const char* program;
    std::string answers;
    std::string out;
    std::string result;
    std::string bytes;
    std::string room_of;  // the input whose room the result takes, near enough
    std::uint64_t more_room;
  };
  const Step road[] = {
      {"imgunwrap", "b\n\n", "What is the WHX backup of the disk called? Finished.\n",
       "Raw binary image of b", image_, "b", shifted_room},
      {"slotwrite", "img\nLow Tide\n\n", slot_prompts + "Finished.\n", "New version of img",
       WithEditedData(image_), "img", 0},
      {"imgwrap", "b\nNew version of img\n\n",
       "What is the original WHX backup of the disk called? What is the new raw binary image "
       "name? Finished.\n",
       "New version of b", header + WithEditedData(image_), "New version of img", shifted_room},
  };
  for (const Step& step : road) {
    SCOPED_TRACE(step.program);
    const Outcome outcome = RunProgram(step.program, folder_, step.answers);
    EXPECT_EQ(step.out, outcome.out);
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(0, outcome.status);
    const std::string result = folder_ + "/" + step.result;
    EXPECT_TRUE(step.bytes == ReadWholeFile(result)) << "the result's bytes differ";
    EXPECT_LE(AllocatedBytes(result),
              AllocatedBytes(folder_ + "/" + step.room_of) + step.more_room);
  }
  EXPECT_TRUE(image_ == ReadWholeFile(folder_ + "/img"));
  EXPECT_TRUE(backup_ == ReadWholeFile(folder_ + "/b"));

  const Outcome listed = RunProgram("slotlist", folder_, "img\n\n");
  EXPECT_EQ(
      "Raw binary image name: \n"
      "\"Tidewater\" at block 64: files \"meta.txt\", \"data.bin\", \"image.bin\"\n"
      "\"Low Tide\" at block 508: files \"meta.txt\", \"data.bin\", \"image.bin\"\n"
      "The image holds 2 gametypes.\nTo take every gametype out, each into a folder named after "
      "it: slotread \"img\" --all\nFinished.\n",
      listed.out);
}

}  // namespace
