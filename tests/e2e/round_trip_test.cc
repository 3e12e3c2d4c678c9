// The loop a user lives in: extract a gametype with slotread, edit its files, insert them
// with slotwrite, and find each byte of the new version where the layout puts it; the image
// taken out of its backup by imgunwrap and put back by imgwrap; and the short road, slotread
// and slotwrite on the backup itself, which gives the same new backup as the long one.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string prompts = "Raw binary image name: \nVela Gametype name: \n";

TEST(RoundTrip, ExtractEditInsert) {
  const std::string before_area =
      Block("") + SampleArea("Alpha", 1) + Block(DataBytes(bytes_per_block, 9));
  // Uneven, so that the tail copy must run to the very last byte.
  const std::string image = before_area + SampleArea("Tide Run", 2) +
                            Block(DataBytes(bytes_per_block, 10)) + DataBytes(100, 11);
  const std::string folder = MakeTempFolder();
  PutFiles(folder, {{"img", image}});
  const std::string warning = "Warning: image file not an even number of blocks. (11)\n";

  Outcome outcome = RunProgram("slotread", folder, "img\nTide Run\n\n");
  ASSERT_EQ(prompts + warning + "Finished.\n", outcome.out);
  ASSERT_EQ(0, outcome.status);

  // Shorter than the meta text it replaces; a whole block; nothing at all.
  const std::string meta = MetaText("Tide Run", "Description=Edited\r\n");
  const std::string data = DataBytes(bytes_per_block, 12);
  const std::string picture = "";
  ASSERT_LT(meta.size(), ReadWholeFile(folder + "/Tide Run/meta.txt").size());
  PutFiles(
      folder,
      {{"Tide Run/meta.txt", meta}, {"Tide Run/data.bin", data}, {"Tide Run/image.bin", picture}});

  outcome = RunProgram("slotwrite", folder, "img\nTide Run\n\n");
  EXPECT_EQ(prompts + warning + "Finished.\n", outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);

  // The new version's layout, row by row, with A the area start; the meta text is ended by
  // an end byte.
  const std::uint64_t a = before_area.size();
  const std::uint64_t block = bytes_per_block;
  const std::string expected =
      image.substr(0, a) + image.substr(a, block) + meta + "\xFF" +
      image.substr(a + block + meta.size() + 1, block - meta.size() - 1) + data +
      image.substr(a + 2 * block + data.size(), block - data.size()) + picture +
      image.substr(a + 3 * block + picture.size(), block - picture.size()) +
      image.substr(a + 4 * block);
  const std::string written = ReadWholeFile(folder + "/New version of img");
  EXPECT_EQ(image.size(), written.size());
  EXPECT_TRUE(written == expected) << DiffFiles({{"new", expected}}, {{"new", written}});
  EXPECT_EQ(image, ReadWholeFile(folder + "/img"));
  fs::remove_all(folder);
}

TEST(RoundTrip, UnwrapThenWrapGivesTheBackupBack) {
  const std::string unwrap_prompt = "What is the WHX backup of the disk called? ";
  const std::string wrap_prompts =
      "What is the original WHX backup of the disk called? What is the new raw binary image "
      "name? ";
  struct Row {
    const char* what;
    std::string backup;
  };
  const Row rows[] = {
      {"a header of bytes that text streams alter, an image not of whole blocks",
       DataBytes(whx_header_size - 4, 1) + "\r\n\x1A\xFF" + Block("") + SampleArea("Alpha", 2) +
           DataBytes(100, 3) + "\r\n"},
      {"a header of zero bytes, an image of whole blocks",
       std::string(whx_header_size, '\0') + SampleArea("Alpha", 2) + Block("")},
      {"a backup of just a header, an empty image", DataBytes(whx_header_size, 4)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = MakeTempFolder();
    PutFiles(folder, {{"b", row.backup}});
    Outcome outcome = RunProgram("imgunwrap", folder, "b\n\n");
    EXPECT_EQ(unwrap_prompt + "Finished.\n", outcome.out);
    EXPECT_EQ(0, outcome.status);
    outcome = RunProgram("imgwrap", folder, "b\nRaw binary image of b\n\n");
    EXPECT_EQ(wrap_prompts + "Finished.\n", outcome.out);
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ("", DiffFiles({{"b", row.backup},
                             {"Raw binary image of b", row.backup.substr(whx_header_size)},
                             {"New version of b", row.backup}},
                            FilesIn(folder)));
    fs::remove_all(folder);
  }
}

// The short road copies the disk once, the long road three times: both must give the same
// new backup, or the short one is no road at all.
TEST(RoundTrip, TheBackupItselfGivesWhatTheRoadThroughTheImageGives) {
  const std::string header = DataBytes(whx_header_size, 7);
  const struct {
    const char* what;
    std::string image;
    std::uint64_t area_start;  // in the image
  } rows[] = {
      {"a gametype right after the header",
       SampleArea("Tide Run", 1) + Block(DataBytes(bytes_per_block, 2)) +
           SampleArea("Copper Crown", 3),
       0},
      {"a gametype in the backup's last four blocks",
       Block("") + SampleArea("Copper Crown", 3) + Block(DataBytes(bytes_per_block, 2)) +
           SampleArea("Tide Run", 1),
       6 * bytes_per_block},
  };
  // The edit: a shorter meta text, and another gametype section.
  const std::string meta = MetaText("Tide Run", "Description=Edited\r\n");
  const std::string data = DataBytes(gametype_section_length, 77);
  const Files edited = {{"Tide Run/meta.txt", meta}, {"Tide Run/data.bin", data}};
  const std::string image_of = "Raw binary image of disk.whx";
  auto run = [](const std::string& program, const std::string& folder, const std::string& input,
                const std::string& out) {
    SCOPED_TRACE(program);
    const Outcome outcome = RunProgram(program, folder, input);
    EXPECT_EQ(out, outcome.out);
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(0, outcome.status);
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string backup = header + row.image;
    // The edited sections at their places in the backup; the meta text is ended by an end
    // byte.
    std::string expected = backup;
    const std::uint64_t area_start = whx_header_size + row.area_start;
    expected.replace(area_start + meta_section_block_num * bytes_per_block, meta.size() + 1,
                     meta + "\xFF");
    expected.replace(area_start + gametype_section_block_num * bytes_per_block, data.size(), data);

    // The short road: the backup's size is no whole number of blocks.
    const std::string warning = "Warning: image file not an even number of blocks. (" +
                                std::to_string(row.image.size() / bytes_per_block) + ")\n";
    const std::string short_road = MakeTempFolder();
    PutFiles(short_road, {{"disk.whx", backup}});
    run("slotread", short_road, "disk.whx\nTide Run\n\n", prompts + warning + "Finished.\n");
    EXPECT_EQ("", DiffFiles(With({{"disk.whx", backup}}, Extracted("Tide Run", "Tide Run", 1)),
                            FilesIn(short_road)));
    PutFiles(short_road, edited);
    run("slotwrite", short_road, "disk.whx\nTide Run\n\n", prompts + warning + "Finished.\n");

    // The long road, through the raw image.
    const std::string long_road = MakeTempFolder();
    PutFiles(long_road, {{"disk.whx", backup}});
    run("imgunwrap", long_road, "disk.whx\n\n",
        "What is the WHX backup of the disk called? Finished.\n");
    run("slotread", long_road, image_of + "\nTide Run\n\n", prompts + "Finished.\n");
    PutFiles(long_road, edited);
    run("slotwrite", long_road, image_of + "\nTide Run\n\n", prompts + "Finished.\n");
    run("imgwrap", long_road, "disk.whx\nNew version of " + image_of + "\n\n",
        "What is the original WHX backup of the disk called? What is the new raw binary image "
        "name? Finished.\n");

    const Files gametype = With(Extracted("Tide Run", "Tide Run", 1), edited);
    EXPECT_EQ(
        "", DiffFiles(With(gametype, {{"disk.whx", backup}, {"New version of disk.whx", expected}}),
                      FilesIn(short_road)));
    EXPECT_EQ("", DiffFiles(With(gametype,
                                 {{"disk.whx", backup},
                                  {image_of, row.image},
                                  {"New version of " + image_of, expected.substr(whx_header_size)},
                                  {"New version of disk.whx", expected}}),
                            FilesIn(long_road)));
    fs::remove_all(short_road);
    fs::remove_all(long_road);
  }
}

TEST(RoundTrip, TheEditedMetaTextComesBackByteForByte) {
  const std::string before_area = Block("") + SampleArea("Alpha", 1) + Block("");
  const std::string image = before_area + SampleArea("Tide Run", 2) + Block("") +
                            SampleArea("Copper Crown", 3) + Block(DataBytes(bytes_per_block, 10));
  const std::string extracted_meta = MetaText("Tide Run", "Description=Gametype 2\r\n");
  // A meta text of exactly one block, which no end byte follows.
  const std::string opening = MetaText("Tide Run", "Description=");
  const std::string whole_block = MetaText(
      "Tide Run", "Description=" + std::string((bytes_per_block - opening.size()) / 2, 'x'));
  const struct {
    const char* what;
    std::string meta;
    std::string name;  // the gametype's name in the new version
  } rows[] = {
      {"shorter", MetaText("Tide Run", "Description=Short\r\n"), "Tide Run"},
      {"longer", MetaText("Tide Run", "Description=Longer than before\r\nAuthor=Me\r\n"),
       "Tide Run"},
      {"the same length", MetaText("Tide Run", "Description=Gametype 9\r\n"), "Tide Run"},
      {"a rename", MetaText("Tide Race", "Description=Renamed\r\n"), "Tide Race"},
      {"a whole block", whole_block, "Tide Run"},
  };
  ASSERT_EQ(bytes_per_block, whole_block.size());
  const std::uint64_t meta_start = before_area.size() + bytes_per_block;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = MakeTempFolder();
    PutFiles(folder, {{"img", image}});
    ASSERT_EQ(0, RunProgram("slotread", folder, "img\nTide Run\n\n").status);
    ASSERT_EQ(extracted_meta, ReadWholeFile(folder + "/Tide Run/meta.txt"));
    PutFiles(folder, {{"Tide Run/meta.txt", row.meta}});

    Outcome outcome = RunProgram("slotwrite", folder, "img\nTide Run\n\n");
    EXPECT_EQ(prompts + "Finished.\n", outcome.out);
    EXPECT_EQ("", outcome.err);
    ASSERT_EQ(0, outcome.status);
    // Only the meta section of the edited gametype differs.
    const std::string written = ReadWholeFile(folder + "/New version of img");
    ASSERT_EQ(image.size(), written.size());
    EXPECT_TRUE(written.compare(0, meta_start, image, 0, meta_start) == 0);
    EXPECT_TRUE(written.compare(meta_start + bytes_per_block, std::string::npos, image,
                                meta_start + bytes_per_block) == 0);

    // Extracted again, in a folder of its own, from the new version.
    PutFiles(folder, {{"again/", ""}});
    outcome =
        RunProgram("slotread", folder + "/again", "../New version of img\n" + row.name + "\n\n");
    EXPECT_EQ(prompts + "Finished.\n", outcome.out);
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(0, outcome.status);
    const Files expected = {{row.name + "/", ""},
                            {row.name + "/meta.txt", row.meta},
                            {row.name + "/data.bin", DataBytes(gametype_section_length, 2)},
                            {row.name + "/image.bin", DataBytes(image_section_length, 1002)}};
    EXPECT_EQ("", DiffFiles(expected, FilesIn(folder + "/again")));
    fs::remove_all(folder);
  }
}

// A name that holds a character with the end byte comes out cut, and slotwrite says why it
// can't put the cut file back; a first line without that character then renames the
// gametype, which comes back by its new name.
TEST(RoundTrip, ANameThatHoldsTheEndByteComesBackOnlyRenamed) {
  const std::string name = "Caf\xFF";
  const std::string image = Block("") + SampleArea(name, 1) + Block("");
  const std::string folder = MakeTempFolder();
  PutFiles(folder, {{"img", image}});
  const std::string input = "img\n" + name + "\n\n";
  Outcome outcome = RunProgram("slotread", folder, input);
  EXPECT_EQ(0, outcome.status);
  EXPECT_NE(std::string::npos, outcome.out.find("Warning: the meta text of \"" + name + "\""));
  const std::string meta_path = NameOnDisk(name) + "/meta.txt";
  ASSERT_EQ("\xFF\xFE" + Utf16Le("Name= Caf"), ReadWholeFile(folder + "/" + meta_path));

  outcome = RunProgram("slotwrite", folder, input);
  EXPECT_EQ(prompts, outcome.out);
  EXPECT_EQ("The gametype's first file \"" + name +
                "/meta.txt\" ends where the image's meta text holds the character U+00FF (\"\xFF\") "
                "in its first line: a meta text ends at its first byte 0xFF, and that character "
                "holds one. slotread takes a text out only up to such a character, and slotwrite "
                "can't put back a first line that holds one. Write the first line, \"Name= \" and "
                "the gametype's name ended by a line end, without that character, then save the "
                "file again. Nothing was written.\n",
            outcome.err);
  EXPECT_EQ(1, outcome.status);
  EXPECT_FALSE(fs::exists(folder + "/New version of img"));

  const std::string renamed = MetaText("Cafe", "Description=Gametype 1\r\n");
  PutFiles(folder, {{meta_path, renamed}});
  outcome = RunProgram("slotwrite", folder, input);
  EXPECT_EQ(prompts + "Finished.\n", outcome.out);
  EXPECT_EQ(0, outcome.status);
  PutFiles(folder, {{"again/", ""}});
  outcome = RunProgram("slotread", folder + "/again", "../New version of img\nCafe\n\n");
  EXPECT_EQ(prompts + "Finished.\n", outcome.out);
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("", DiffFiles(Extracted("Cafe", "Cafe", 1), FilesIn(folder + "/again")));
  fs::remove_all(folder);
}

}  // namespace
