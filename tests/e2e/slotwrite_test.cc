// slotwrite run end to end: the dialogue, the messages, the exit status and every byte that
// it leaves on disk, the image's and the gametype files' included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <cstdlib>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string prompts = "Raw binary image name: \nVela Gametype name: \n";
// The new version is named after the image's own file name and lies beside the image: for
// "sub/img" the rows expect "sub/New version of img".
const std::string new_name = "New version of img";

// Erased storage, unrelated data and two gametypes, one with spaces in its name.
const std::string before_alpha = Block("") + Block(DataBytes(bytes_per_block, 9));
// Seven blocks, 114688 bytes, so the size of this string is the offset at which the area of "Tide
// Run" starts, and the tests use it as that. It needs before_alpha, which therefore has to be
// defined above it.
const std::string before_tide = before_alpha + SampleArea("Alpha", 1) + Block("");
std::string TestImage() {
  return before_tide + SampleArea("Tide Run", 2) + Block(DataBytes(bytes_per_block, 10));
}

// A gametype folder with the three file names that SampleArea gives.
Files Folder(const std::string& folder, const std::string& meta, const std::string& data,
             const std::string& image_part) {
  // An empty string makes an empty file here, not a missing one; a missing file is made with
  // Without.
  return {{folder + "/", ""},
          {folder + "/meta.txt", meta},
          {folder + "/data.bin", data},
          {folder + "/image.bin", image_part}};
}

// The image with the three files over the start of blocks 1, 2 and 3 of the area, the
// first followed by an end byte when it is shorter than its block.
std::string Inserted(std::string image, std::uint64_t area_start,
                     const std::array<std::string, 3>& files) {
  // Block 0 of an area is passed over, so file k goes to block k + 1. For "Tide Run", whose area
  // starts at 114688, the three files go to 131072, 147456 and 163840.
  for (std::size_t k = 0; k < files.size(); ++k) {
    // An empty first file becomes the single byte 0xFF, which falls on the 0xFF that the old meta
    // text's mark begins with and so changes nothing. A first file that fills its block gets no
    // end byte, as that byte would fall into the next block.
    const std::string bytes =
        k == 0 && files[k].size() < bytes_per_block ? files[k] + "\xFF" : files[k];
    // As many bytes are taken out as are put in, so the image keeps its length and the rest of the
    // block keeps its old bytes.
    image.replace(area_start + (k + 1) * bytes_per_block, bytes.size(), bytes);
  }
  return image;
}

Files Without(Files files, const std::string& path) {
  // `files` is a copy, so the caller's set keeps the entry.
  files.erase(path);
  return files;
}

// The expected new version is built by Inserted from the image and the three files, apart from
// slotwrite's own work. The inputs are in the expected files too, so a run that changed the image
// or a gametype file would fail.
TEST(Slotwrite, WritesTheNewVersion) {
  const std::string image = TestImage();
  const Files alpha = With({{"img", image}}, Extracted("Alpha", "Alpha", 1));
  const std::string short_meta = "\xFF\xFE" + Utf16Le("Name= Tide Run\r\n");
  const std::string long_data = DataBytes(1000, 20);
  const std::string whole_block = DataBytes(bytes_per_block, 21);
  // Three lengths in one row: a meta text shorter than its block, which needs the end byte, 1000
  // bytes of data, and a third file of exactly one block, which must be taken to its last byte
  // without running into the next area.
  const Files edited =
      With({{"img", image}}, Folder("Tide Run", short_meta, long_data, whole_block));
  const std::string uneven = image + "xyz";
  // The area lies in blocks 0 to 3 with one block after it. Its first file is short_meta, so the
  // row also renames "First" to "Tide Run", which passes because this image has no other gametype
  // of that name.
  const std::string at_start = SampleArea("First", 3) + Block(DataBytes(bytes_per_block, 11));
  // One block of data and then the area, in blocks 1 to 4: the third file, a whole block long,
  // ends exactly where the image does.
  const std::string at_end = Block(DataBytes(bytes_per_block, 12)) + SampleArea("Last", 4);
  // The image is in "sub" but the gametype folder is in the current folder. The new version goes
  // with the image, not with the gametype folder.
  const Files in_sub = With({{"sub/", ""}, {"sub/img", image}}, Extracted("Alpha", "Alpha", 1));
  // The text stops after the carriage return, with no line feed. That is enough of a line end for
  // the name to be found again.
  const std::string line_only = "\xFF\xFE" + Utf16Le("Name= Tide Run\r");
  const Files line_only_folder = With({{"img", image}}, Folder("Tide Run", line_only, "", ""));
  const std::string twins = NameTwinsBehindATextWithNoSpace("Marrow Field");
  const std::string twin_meta = MetaText("Marrow Field", "Description=Edited\r\n");
  // The first of the two gametypes has its area at block 1, so Inserted is given bytes_per_block
  // as the area's start. An edit of the second one would change other blocks.
  const Files twins_edited = With({{"img", twins}}, Folder("Marrow Field", twin_meta, "", ""));
  // In the row with an older new version, that file is twice as long as the image, so writing over
  // its start without cutting it short would leave a tail of 'o' behind.
  const Case rows[] = {
      {"files as slotread left them give a copy of the image", alpha, "img\nAlpha\n\n",
       prompts + "Finished.\n", "", 0, With(alpha, {{new_name, image}})},
      {"of two of one name the first is edited, its mark inside a Name= text with no space",
       twins_edited, "img\nMarrow Field\n\n", prompts + "Finished.\n", "", 0,
       With(twins_edited, {{new_name, Inserted(twins, bytes_per_block, {twin_meta, "", ""})}})},
      {"each file replaces the start of its block only, whatever its section's length", edited,
       "img\nTide Run\n\n", prompts + "Finished.\n", "", 0,
       With(edited, {{new_name,
                      Inserted(image, before_tide.size(), {short_meta, long_data, whole_block})}})},
      {"a first file that ends with the line end of its name", line_only_folder,
       "img\nTide Run\n\n", prompts + "Finished.\n", "", 0,
       With(line_only_folder,
            {{new_name, Inserted(image, before_tide.size(), {line_only, "", ""})}})},
      {"empty files leave every block as it was",
       With({{"img", image}}, Folder("Alpha", "", "", "")), "img\nAlpha\n\n",
       prompts + "Finished.\n", "", 0,
       With({{"img", image}, {new_name, image}}, Folder("Alpha", "", "", ""))},
      {"the last answer may end without a line end", alpha, "img\nAlpha", prompts + "Finished.\n",
       "", 0, With(alpha, {{new_name, image}})},
      {"an image not of whole blocks is warned of and copied to its last byte",
       With(edited, {{"img", uneven}}), "img\nTide Run\n\n",
       prompts + "Warning: image file not an even number of blocks. (12)\nFinished.\n", "", 0,
       With(edited, {{"img", uneven},
                     {new_name, Inserted(uneven, before_tide.size(),
                                         {short_meta, long_data, whole_block})}})},
      {"an area at the very start of the image",
       With({{"img", at_start}}, Folder("First", short_meta, "", "")), "img\nFirst\n\n",
       prompts + "Finished.\n", "", 0,
       With({{"img", at_start}, {new_name, Inserted(at_start, 0, {short_meta, "", ""})}},
            Folder("First", short_meta, "", ""))},
      {"an area in the image's last four blocks",
       With({{"img", at_end}}, Folder("Last", "", "", whole_block)), "img\nLast\n\n",
       prompts + "Finished.\n", "", 0,
       With({{"img", at_end}, {new_name, Inserted(at_end, bytes_per_block, {"", "", whole_block})}},
            Folder("Last", "", "", whole_block))},
      {"an older new version file is replaced",
       With(alpha, {{new_name, std::string(2 * image.size(), 'o')}}), "img\nAlpha\n\n",
       prompts + "Finished.\n", "", 0, With(alpha, {{new_name, image}})},
      {"an image in another folder gets its new version beside it", in_sub, "sub/img\nAlpha\n\n",
       prompts + "Finished.\n", "", 0, With(in_sub, {{"sub/New version of img", image}})},
  };
  for (const Case& row : rows) RunCase("slotwrite", row);
}

// A refusal must come before the output file is opened for writing, since opening it could empty
// the older one. The file is there before the run, and the expected files hold it unchanged.
TEST(Slotwrite, RefusesBeforeTheNewVersionIsCreated) {
  // An older new version file is there in every row, and must stay as it was.
  const Files old = {{new_name, "older new version"}};
  const Files alpha = With(With({{"img", TestImage()}}, old), Extracted("Alpha", "Alpha", 1));
  const std::string early = MetaText("Early") + DataBytes(3 * bytes_per_block, 1);
  // A backslash parts folders on Windows, so "a\b" would lead into another folder there. It is
  // refused on Linux too.
  const std::string bad_name = GametypeArea({"meta", "a\\b", "image"}, MetaText("Bad"), "", "");
  const std::string control_name = Block("") + SampleArea("Tab\x7FName", 5);
  // One byte more than a block. Written as it is, the last byte would fall on the first byte of
  // the third file's block.
  const std::string too_big = DataBytes(bytes_per_block + 1, 22);
  // The file is taken out before the folder is put in, as With alone would leave both
  // "Alpha/meta.txt" and "Alpha/meta.txt/" in the set, two entries for one name on disk.
  const Files first_folder = With(Without(alpha, "Alpha/meta.txt"), {{"Alpha/meta.txt/", ""}});
  const Files third_folder = With(Without(alpha, "Alpha/image.bin"), {{"Alpha/image.bin/", ""}});
  // slotwrite removes no leftovers: it lists them and refuses, and all of them are still there
  // afterwards. "notes.older-k3x9qz" belongs to none of the three names, so the message doesn't
  // list it.
  const Files cut_short =
      With(Without(alpha, "Alpha/meta.txt"), {{"Alpha/meta.txt.older-k3x9qz", "older meta"},
                                              {"Alpha/image.bin.partial-0z0z0z", "unfinished"},
                                              {"Alpha/notes.older-k3x9qz", "another name"}});
  // For the first file its path goes to the output, before this message in the error text. For the
  // second and third files the message comes alone.
  const char first_missing[] =
      "Couldn't open the first file of the gametype; make sure the directory and file both "
      "exist.\n";
  const char third_missing[] =
      "Couldn't open the third file of the gametype; make sure the directory and file both "
      "exist.\n";
  const Case rows[] = {
      {"console input ends at once", alpha, "", "Raw binary image name: \n", "Bad input.\n", 1,
       alpha},
      {"no such image", alpha, "nothere\nAlpha\n\n", prompts, "Couldn't open input file.\n", 1,
       alpha},
      {"an empty image name", alpha, "\nAlpha\n\n", prompts, "Couldn't open input file.\n", 1,
       alpha},
      {"a folder as the image", With(alpha, {{"dir/", ""}}), "dir\nAlpha\n\n", prompts,
       "Couldn't open input file.\n", 1, With(alpha, {{"dir/", ""}})},
      {"a gametype not in the image, its name shown escaped", alpha, "img\nNo\x1BSuch\n\n", prompts,
       "Couldn't find the gametype \"No\\x1BSuch\" in the image. The gametypes in the image "
       "are:\n\"Alpha\"\n\"Tide Run\"\n",
       1, alpha},
      {"an area that would begin before the image", With(old, {{"img", early}}), "img\nEarly\n\n",
       prompts + "Warning: image file not an even number of blocks. (3)\n",
       "The gametype \"Early\" doesn't lie whole inside the image: its four blocks would begin "
       "before the image does.\n",
       1, With(old, {{"img", early}})},
      {"a file name that leaves the folder", With(old, {{"img", bad_name}}), "img\nBad\n\n",
       prompts,
       "The image gives the gametype's second file a name that can't be used: \"a\\b\". A file "
       "name must not be empty, \".\" or \"..\", nor hold a slash, a backslash or a NUL byte.\n",
       1, With(old, {{"img", bad_name}})},
      {"no gametype folder: the first file's path, then its message",
       With(old, {{"img", TestImage()}}), "img\nAlpha\n\n", prompts + "Alpha/meta.txt\n",
       first_missing, 1, With(old, {{"img", TestImage()}})},
      {"the path is shown with its control bytes escaped", With(old, {{"img", control_name}}),
       "img\nTab\x7FName\n\n", prompts + "Tab\\x7FName/meta.txt\n", first_missing, 1,
       With(old, {{"img", control_name}})},
      {"a missing second file: its message only", Without(alpha, "Alpha/data.bin"),
       "img\nAlpha\n\n", prompts,
       "Couldn't open the second file of the gametype; make sure the directory and file both "
       "exist.\n",
       1, Without(alpha, "Alpha/data.bin")},
      {"a missing third file: its message only", Without(alpha, "Alpha/image.bin"),
       "img\nAlpha\n\n", prompts, third_missing, 1, Without(alpha, "Alpha/image.bin")},
      {"a folder as the first file", first_folder, "img\nAlpha\n\n", prompts + "Alpha/meta.txt\n",
       first_missing, 1, first_folder},
      {"a folder as the third file", third_folder, "img\nAlpha\n\n", prompts, third_missing, 1,
       third_folder},
      {"a file larger than its block", With(alpha, {{"Alpha/data.bin", too_big}}), "img\nAlpha\n\n",
       prompts,
       "The gametype's second file \"Alpha/data.bin\" is larger than 16384 bytes, the most that "
       "fits in its block.\n",
       1, With(alpha, {{"Alpha/data.bin", too_big}})},
      {"what a slotread run cut short left in the folder", cut_short, "img\nAlpha\n\n", prompts,
       LeftoversRefused("\"Alpha/image.bin.partial-0z0z0z\", \"Alpha/meta.txt.older-k3x9qz\""), 1,
       cut_short},
  };
  for (const Case& row : rows) RunCase("slotwrite", row);
}

// The scan finds a gametype by its mark, "Name=", a space and a name ended by a line end. A first
// file without one of these would give an image in which the gametype can't be found, so each part
// is left out or spoilt in turn and has a message of its own.
TEST(Slotwrite, RefusesAFirstFileThatTheScanWouldNotFindAgain) {
  const Files old = {{new_name, "older new version"}};
  const Files tide = With(With({{"img", TestImage()}}, old), Extracted("Tide Run", "Tide Run", 2));
  const std::string first = "The gametype's first file \"Tide Run/meta.txt\" ";
  const std::string save_as =
      " Save it as UTF-16 little endian, with its byte-order mark (\"UTF-16 LE\" or \"Unicode\" "
      "in Notepad).\n";
  const std::string no_mark = first +
                              "doesn't begin with the byte-order mark FF FE, so the gametype "
                              "could not be found in the new image." +
                              save_as;
  const std::string no_name = first +
                              "names no gametype, so the gametype could not be found in the new "
                              "image: its first line must begin with \"Name= \" and the "
                              "gametype's name." +
                              save_as;
  const std::string cut = first +
                          "ends within the gametype's name, so the gametype could not be found "
                          "in the new image: its first line, \"Name= \" and the gametype's "
                          "name, must end with a line end. Press Enter at the end of that line, "
                          "then save it again.\n";
  // `shown` is the name as the message gives it, here "" and "../Tide Run". The scan could find
  // such a name, but slotread could not make a folder of it.
  const auto not_a_folder = [&first](const std::string& shown) {
    return first + "names the gametype \"" + shown +
           "\", which slotread won't use as the gametype folder: it must be one folder in the "
           "current folder, so its name must not be empty, \".\" or \"..\", nor hold a slash, a "
           "backslash or a NUL byte. Put another name in its first line.\n";
  };
  const auto holds = [&first](const std::string& character) {
    return first + "holds the character " + character +
           " in its first line, where the new image's meta text would then end: a meta text "
           "ends at its first byte 0xFF, and that character holds one. slotread would take the "
           "text out only up to it, which slotwrite can't put back. Write the first line, "
           "\"Name= \" and the gametype's name ended by a line end, without that character, then "
           "save the file again. Nothing was written.\n";
  };
  const std::string lines = "Name= Tide Run\r\nDescription=Gametype 2\r\n";
  // For the big endian row a zero byte in front of the little endian text is enough: 4E 00 61 00
  // becomes 00 4E 00 61, each letter behind its zero. In the last row '!' is 0x21, so the bytes 21
  // FF are U+FF21, whose high byte would end the text.
  const struct {
    const char* what;
    std::string meta;
    std::string err;
  } rows[] = {
      {"saved as UTF-8", lines, no_mark},
      {"saved as UTF-8 with its mark", "\xEF\xBB\xBF" + lines, no_mark},
      {"saved as UTF-16 big endian", "\xFE\xFF" + std::string(1, '\0') + Utf16Le(lines), no_mark},
      {"its first byte only", "\xFF", no_mark},
      {"without its Name= line", "\xFF\xFE" + Utf16Le("Description=Gametype 2\r\n"), no_name},
      {"no space after Name=", "\xFF\xFE" + Utf16Le("Name=Tide_Run\r\nDescription=Mine\r\n"),
       no_name},
      {"the mark only", "\xFF\xFE", no_name},
      {"the file ends before the space after Name=", "\xFF\xFE" + Utf16Le("Name="), no_name},
      {"the first line without its line end", "\xFF\xFE" + Utf16Le("Name= Tide Run"), cut},
      {"an empty name", "\xFF\xFE" + Utf16Le("Name= \r\nDescription=Gametype 2\r\n"),
       not_a_folder("")},
      {"a name that leaves the folder", MetaText("../Tide Run"), not_a_folder("../Tide Run")},
      {"\xFF (U+00FF) in the name", MetaText("Tide R\xFFn"), holds("U+00FF (\"\xFF\")")},
      {"U+FF21 in the name", "\xFF\xFE" + Utf16Le("Name= Tide ") + "!\xFF" + Utf16Le("\r\n"),
       holds("U+FF21")},
  };
  for (const auto& row : rows) {
    // Only the meta text differs from what slotread wrote. The set is given to RunCase as the
    // files before and after, the older new version with it.
    const Files before = With(tide, {{"Tide Run/meta.txt", row.meta}});
    RunCase("slotwrite", {row.what, before, "img\nTide Run\n\n", prompts, row.err, 1, before});
  }
}

// "byte N, in block B" or "block B" of an image offset, as the messages tell places.
std::string Place(std::uint64_t offset) {
  // With blocks of 16384 bytes, 131072 gives "block 8" and 147458 gives "byte 147458, in block 9".
  const std::string block = "block " + std::to_string(offset / bytes_per_block);
  return offset % bytes_per_block == 0 ? block : "byte " + std::to_string(offset) + ", in " + block;
}

// The new version must list as the image but for the edit: a 0xFF anywhere in the first file,
// and any meta text that the new bytes make, hide or rename, near them or through the pairs
// of the bytes after them, is refused with every byte on disk as it was. Descriptions in any
// script without the byte 0xFF, shorter files and a new name pass, and slotread of the new
// version gives the files back by that name.
TEST(Slotwrite, RefusesANewVersionThatWouldNotListAsTheImageButForTheEdit) {
  // The area starts at 114688, block 7, and its meta text at 131072, block 8. The offsets in the
  // expected messages are reckoned from these two.
  const std::uint64_t tide = before_tide.size();
  const std::uint64_t tide_meta = tide + bytes_per_block;
  const std::string first = "The gametype's first file \"Tide Run/meta.txt\" ";
  const std::string end_byte_in_text =
      ": a meta text ends at its first byte 0xFF, and that character holds one. So slotread "
      "could not tell where the new image's text ends: it would take the text out only up to "
      "that character, without the rest. Write another character in its place, or none, then "
      "save the file again. Nothing was written.\n";
  const std::string reads_as_mark =
      " Those bytes, with the ones around them, read as the start of a meta text (the mark FF FE, "
      "then \"Name=\", a space and a name).";
  const std::string changes_scan =
      " Those bytes change how the scan reads the bytes after them, so that it no longer meets "
      "that meta text as the image holds it.";
  const std::string new_text_at = "The new version would hold a meta text named ";
  const std::string listed =
      " that the image doesn't have: slotlist would list it as a gametype, and slotread and "
      "slotwrite could take it for one.";
  const std::string line_2 = "Name= Tide Run\r\nDescription=";

  // An old meta text whose tail holds FE where a shorter file's end byte goes.
  const std::string cut_meta = MetaText("Tide Run", "Description=abcdefgh");
  std::string tail_image = TestImage();
  // In the image the text runs on through 8E FE, one character without a 0xFF, so "Gamma" is part
  // of the description of "Tide Run". When cut_meta alone is written, its end byte replaces the
  // 8E: FF FE then stands before "Name= Gamma" and makes a second meta text.
  const std::string tail_text = cut_meta + "\x8E\xFE" + Utf16Le("Name= Gamma\r\n");
  tail_image.replace(tide_meta, tail_text.size(), tail_text);
  // A decoy "Name=" in the names section's last 12 bytes reads on into the meta text of a
  // gametype of a long name, and names it in part.
  const std::string long_name = "Tide Run of the Four Winds";
  std::string decoy_image = before_tide + SampleArea(long_name, 2) + Block(DataBytes(bytes_per_block, 10));
  // The mark and "Name=" are 2 + 10 = 12 bytes, so the decoy ends right where the meta text of the
  // gametype begins and is read together with it. A change in that first line therefore changes
  // the decoy's name as well.
  decoy_image.replace(tide_meta - 12, 12, "\xFF\xFE" + Utf16Le("Name="));
  // A second file with a meta text in it.
  std::string hid_data = DataBytes(gametype_section_length, 2);
  // The mark and the ten characters of "Name= Hid" with its carriage return are 22 bytes, put in
  // at byte 2. That is the byte the message must name, and the text's place in the new image is
  // 147456 + 2.
  hid_data.replace(2, 22, "\xFF\xFE" + Utf16Le("Name= Hid\r"));

  // A refused row leaves new_name out, which makes it an empty string; it is used just where a new
  // version is written. An empty string in `files` means the file as slotread wrote it, not an
  // empty file.
  const struct Row {
    const char* what;
    std::string image;
    std::string folder;  // the gametype's name, as asked, and its folder's
    std::array<std::string, 3> files;
    std::string err;  // "" where it passes
    std::string new_name;
  } rows[] = {
      {"U+00FF in the second line", TestImage(), "Tide Run",
       {"\xFF\xFE" + Utf16Le(line_2 + "Caf\xFF\r\n"), "", ""},
       first + "holds the character U+00FF (\"\xFF\") in line 2, character 16" + end_byte_in_text},
      {"U+FEFF, a mark, then a name in the second line", TestImage(), "Tide Run",
       {"\xFF\xFE" + Utf16Le(line_2) + "\xFF\xFE" + Utf16Le("Name= Beta\r\n"), "", ""},
       first + "holds the character U+FEFF in line 2, character 13" + end_byte_in_text},
      {"a fullwidth letter, U+FF21, in the third line", TestImage(), "Tide Run",
       {"\xFF\xFE" + Utf16Le(line_2 + "x\r\nAuthor=") + "!\xFF" + Utf16Le("\r\n"), "", ""},
       first + "holds the character U+FF21 in line 3, character 8" + end_byte_in_text},
      {"a CJK character with the byte 0xFF, U+4EFF", TestImage(), "Tide Run",
       {"\xFF\xFE" + Utf16Le(line_2) + "\xFF\x4E" + Utf16Le("\r\n"), "", ""},
       first + "holds the character U+4EFF in line 2, character 13" + end_byte_in_text},
      {"a shorter first file whose end byte meets an old FE", tail_image, "Tide Run",
       {cut_meta, "", ""},
       new_text_at + "\"Gamma\" at " + Place(tide_meta + cut_meta.size()) + listed +
           " It comes from the gametype's first file \"Tide Run/meta.txt\", just after its end, "
           "where the end byte 0xFF that slotwrite puts after the text meets the image's bytes "
           "that follow." +
           reads_as_mark +
           " Make the text end elsewhere: add a character at its end, or take one away, then save "
           "it again. Nothing was written.\n"},
      {"a meta text in the second file", TestImage(), "Tide Run", {"", hid_data, ""},
       new_text_at + "\"Hid\" at " + Place(tide + 2 * bytes_per_block + 2) + listed +
           " It comes from the gametype's second file \"Tide Run/data.bin\", at its byte 2 "
           "(counted from 0)." +
           reads_as_mark +
           " Change that byte, or put the file back as slotread wrote it. Nothing was written.\n"},
      {"a rename that an earlier text reading into the first line takes too", decoy_image,
       long_name, {MetaText("Q", "Description=Gametype 2\r\n"), "", ""},
       "The new version would give the gametype \"" + long_name.substr(0, 20) + "\" at " +
           Place(tide_meta - 12 - bytes_per_block) +
           " the name \"Q\": slotread and slotwrite could no longer take it out or put it back by "
           "its own. It comes from the gametype's first file \"" + long_name +
           "/meta.txt\", in line 1, character 7." + changes_scan +
           " Change the text there, then save the file again. Nothing was written.\n"},
      {"a description in Latin, Greek and CJK text without the byte 0xFF", TestImage(),
       "Tide Run",
       {"\xFF\xFE" + Utf16Le(line_2 + "Caf\xE9 ") + "\xB1\x03\xB2\x03\x2D\x4E\x87\x65" +
            Utf16Le("\r\n"),
        "", ""},
       "", "Tide Run"},
      {"a rename to a name that no gametype has", TestImage(), "Tide Run",
       {MetaText("Tide Race", "Description=Renamed\r\n"), "", ""}, "", "Tide Race"},
      {"shorter files", TestImage(), "Tide Run",
       {MetaText("Tide Run", "D=\r\n"), "short", "shorter"}, "", "Tide Run"},
      {"the shorter first file one byte shorter, its end byte meeting no FE", tail_image,
       "Tide Run", {cut_meta.substr(0, cut_meta.size() - 2), "", ""}, "", "Tide Run"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Files before = Extracted(row.folder, row.folder, 2);
    // The files the row gives replace slotread's; the others are as slotread wrote them.
    const char* const file_names[] = {"meta.txt", "data.bin", "image.bin"};
    std::array<std::string, 3> files;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::string path = row.folder + "/" + file_names[k];
      // `before` starts as a clean extraction, and `files` ends up with the bytes really on disk,
      // whichever side they came from. Inserted and the checks below need those and not the row's
      // empty strings.
      if (!row.files[k].empty()) before[path] = row.files[k];
      files[k] = before[path];
    }
    before = With(before, {{"img", row.image}});
    const std::string answers = "img\n" + row.folder + "\n\n";
    // A refused row also gets an older new version, which must outlast the run. A row that passes
    // starts without one.
    if (!row.err.empty()) {
      const Files with_older = With(before, {{new_name, "older new version"}});
      RunCase("slotwrite", {row.what, with_older, answers, prompts, row.err, 1, with_older});
      continue;
    }
    const std::string written = Inserted(row.image, tide, files);
    RunCase("slotwrite", {row.what, before, answers, prompts + "Finished.\n", "", 0,
                          With(before, {{new_name, written}})});
    // slotread of the new version, in a folder of its own, gives the files back by the new
    // name: the first whole, the others as the start of their sections.
    const std::string folder = MakeTempFolder();
    // The new folder holds just the new version, under the name "img", so what slotread finds in
    // it can come from nowhere else.
    PutFiles(folder, {{"img", written}});
    const Outcome outcome = RunProgram("slotread", folder, "img\n" + row.new_name + "\n\n");
    EXPECT_EQ(0, outcome.status) << outcome.err;
    const Files out = FilesIn(folder);
    const std::string back = row.new_name + "/";
    // Looking the path up first makes a missing file show as "(none)" in the failure, where at()
    // alone would throw.
    EXPECT_EQ(files[0], out.count(back + "meta.txt") ? out.at(back + "meta.txt") : "(none)");
    // slotread writes the section at its full length, and past the end of a shorter file that
    // section still holds the old image's bytes. Only the start is compared.
    EXPECT_EQ(files[1], out.count(back + "data.bin") ? out.at(back + "data.bin").substr(0, files[1].size()) : "(none)");
    EXPECT_EQ(files[2], out.count(back + "image.bin") ? out.at(back + "image.bin").substr(0, files[2].size()) : "(none)");
    fs::remove_all(folder);
  }
}

// Random edits of a gametype folder's three files, of UTF-16 runs, bytes of every value,
// marks and "Name=" texts, cut anywhere: each run either is refused with nothing written and
// every input as it was, or gives a new version that slotlist lists as the image but for the
// gametype's name, by which slotread gives the files back. E2E_PROPERTY_SEEDS sets how many.
TEST(Slotwrite, EveryRandomEditIsRefusedOrListsAsTheImageButForTheEdit) {
  const char* const seeds_set = std::getenv("E2E_PROPERTY_SEEDS");
  // Without the variable it is 400 seeds, or 30 for a Windows program under its launcher. The two
  // checks at the end need at least 3: for 2 seeds they ask for more than 0 and fewer than 1
  // refusals.
  const int seeds = seeds_set != nullptr ? std::atoi(seeds_set) : UnderLauncher() ? 30 : 400;
  const std::string image = TestImage() + SampleArea("Copper Crown", 3);
  const std::uint64_t tide = before_tide.size();
  const std::string folder = MakeTempFolder();
  PutFiles(folder, {{"img", image}});
  // The listing of the unchanged image is taken once, as what each accepted edit is compared with.
  // The assertion after it makes sure that the line to be replaced later is there.
  const std::string old_listing = RunProgram("slotlist", folder, "img\n\n").out;
  ASSERT_NE(std::string::npos, old_listing.find("\"Tide Run\" at block 7: "));
  // The pieces are chosen for what the scan reacts to: marks alone, whole meta texts of the names
  // "A" to "C", runs of 0xFF, loose bytes, plain text and a "Name=" without its mark. Put in at an
  // odd offset, a piece also shifts the byte pairs after it.
  const auto piece = [](std::mt19937& random) -> std::string {
    switch (random() % 7) {
      case 0:
        return "\xFF\xFE";
      case 1:
        return "\xFF\xFE" + Utf16Le("Name= " + std::string(1, 'A' + random() % 3) + "\r\n");
      case 2:
        return std::string(1 + random() % 40, '\xFF');
      case 3: {
        // Code units of any value: a few hold the byte 0xFF.
        std::string units;
        for (int k = random() % 30; k > 0; --k) units += static_cast<char>(random() % 256);
        return units;
      }
      case 4:
        return Utf16Le("\r\nDescription=A line of text\r\n");
      case 5:
        return RandomBytes(random() % 300, random());
      default:
        return Utf16Le("Name=");
    }
  };
  int refused = 0;
  for (int seed = 0; seed < seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The edits are drawn from this generator alone, so the seed in the trace names the case to
    // run again.
    std::mt19937 random(seed);
    // About one run in three renames the gametype, to a name that no other gametype in the image
    // has.
    const std::string name = random() % 3 == 0 ? "Tide Race" : "Tide Run";
    std::array<std::string, 3> files = {MetaText(name, "Description=Gametype 2\r\n"),
                                        DataBytes(gametype_section_length, 2),
                                        DataBytes(image_section_length, 1002)};
    // Each file is left alone half of the time. Otherwise pieces go in at random places for as
    // long as a coin toss says so, and one file in four is then cut to a random length from 0 to
    // its whole size.
    for (std::string& file : files) {
      if (random() % 2 == 0) continue;
      while (random() % 2 == 0) file.insert(random() % (file.size() + 1), piece(random));
      if (random() % 4 == 0) file.resize(random() % (file.size() + 1));
    }
    // What the last round put in or took out must not count in this one: `before` is read from the
    // disk further down, and "back" is searched for the one folder that is new.
    fs::remove_all(folder + "/Tide Run");
    fs::remove_all(folder + "/back");
    PutFiles(folder, {{"Tide Run/meta.txt", files[0]},
                      {"Tide Run/data.bin", files[1]},
                      {"Tide Run/image.bin", files[2]}});
    const Files before = FilesIn(folder);
    const Outcome outcome = RunProgram("slotwrite", folder, "img\nTide Run\n\n");
    // A refusal has to be complete: status 1, a message, both prompts and no "Finished.", and a
    // folder equal to the one before the run, with no new version in it.
    if (outcome.status != 0) {
      ++refused;
      EXPECT_EQ(1, outcome.status);
      EXPECT_NE("", outcome.err);
      EXPECT_EQ(prompts, outcome.out);
      ASSERT_EQ("", DiffFiles(before, FilesIn(folder)));
      continue;
    }
    ASSERT_EQ(prompts + "Finished.\n", outcome.out) << outcome.err;
    // The bytes on disk are held against Inserted before the listing is looked at, so a failure
    // further down lies in how the new image is read, not in how it was written.
    ASSERT_EQ(Inserted(image, tide, files), ReadWholeFile(folder + "/" + new_name));
    // The listing, but for the name in the gametype's line.
    const std::string listing = RunProgram("slotlist", folder, new_name + "\n\n").out;
    const std::string line_end = " at block 7: files \"meta.txt\", \"data.bin\", \"image.bin\"\n";
    // The end of the line is found by block and file names, which the edit can't change, and the
    // start by the line end before it. What lies between is the quoted name as slotlist shows it,
    // whatever the random edit made of it.
    const std::size_t at = listing.find(line_end);
    ASSERT_NE(std::string::npos, at) << listing;
    const std::size_t line = listing.rfind('\n', at) + 1;
    std::string expected = old_listing;
    // "\"Tide Run\"" is 10 characters with its quotes and "\"img\"" is 5. With these two replaced,
    // the rest of the listing must match to the letter: a gametype added, lost or moved would
    // show.
    expected.replace(expected.find("\"Tide Run\""), 10, listing.substr(line, at - line));
    expected.replace(expected.rfind("\"img\""), 5, "\"" + new_name + "\"");
    ASSERT_EQ(expected, listing);
    // slotread gives the files back by the gametype's name, whatever its letters: the first
    // whole, the others as the start of their sections, or whole where they are as long.
    PutFiles(folder, {{"back/", ""}});
    // A random name may hold characters that are awkward to type as an answer, so --all takes out
    // every gametype without naming one. The run is in "back", hence the "../" before the image.
    const Outcome taken = RunProgram("slotread", folder + "/back", "", false,
                                     {"../" + new_name, "--all"});
    ASSERT_EQ(0, taken.status) << taken.out << taken.err;
    std::string back;
    for (const auto& entry : fs::directory_iterator(folder + "/back")) {
      const std::string name = entry.path().filename().string();
      // The folder that belongs to neither of the other two gametypes is the edited one, whatever
      // it is called now.
      if (name != "Alpha" && name != "Copper Crown") back = entry.path().string() + "/";
    }
    ASSERT_NE("", back);
    // An empty first file changes nothing in the image, so the old meta text comes back, the one
    // with "Description=Gametype 2".
    EXPECT_EQ(files[0].empty() ? MetaText("Tide Run", "Description=Gametype 2\r\n") : files[0],
              ReadWholeFile(back + "meta.txt"));
    const std::uint64_t lengths[] = {gametype_section_length, image_section_length};
    for (std::size_t k = 1; k < 3; ++k) {
      const std::string taken_file = ReadWholeFile(back + (k == 1 ? "data.bin" : "image.bin"));
      // A file may be shorter than the section that slotread takes out, or longer after the
      // insertions, so just the length that both have is compared.
      const std::uint64_t common = std::min<std::uint64_t>(files[k].size(), lengths[k - 1]);
      EXPECT_EQ(files[k].substr(0, common), taken_file.substr(0, common));
    }
    // The next round must start without a new version; otherwise a refused run could not be told
    // from one that left its output behind.
    fs::remove(folder + "/" + new_name);
  }
  fs::remove_all(folder);
  // Both outcomes came up often.
  EXPECT_GT(refused, seeds / 10);
  EXPECT_LT(refused, seeds * 9 / 10);
}

// slotread and slotwrite take the first gametype of a name: a rename to the name of one before
// it would be found as that one, and one after it could no longer be found. The gametypes:
// "Alpha" at block 2, "Tide Run" at block 7 and "Copper Crown" at block 12.
TEST(Slotwrite, RefusesARenameToTheNameOfAnotherGametype) {
  const std::string image = TestImage() + SampleArea("Copper Crown", 3);
  // The header in front makes the backup no whole number of blocks, hence the warning with the 16
  // blocks of the image. The refusal still says block 2 for "Alpha", so the places are counted
  // from the image inside and not from the start of the file.
  const std::string backup = DataBytes(whx_header_size, 7) + image;
  const std::string meta = MetaText("Alpha", "Description=Renamed\r\n");
  const Files tide = With(Extracted("Tide Run", "Tide Run", 2), {{"Tide Run/meta.txt", meta}});
  const Files old = {{new_name, "older new version"}};
  const std::string refused =
      "The gametype's first file \"Tide Run/meta.txt\" renames the gametype to \"Alpha\", which "
      "the earlier gametype at block 2 has: slotread and slotwrite take the first gametype of a "
      "name, so they would find that one by it and not this one. Pick another name for the "
      "file's first line. Nothing was written.\n";
  const Files in_image = With(With(tide, old), {{"img", image}});
  const Files in_backup = With(tide, {{"disk.whx", backup}});
  // "Copper Crown" is at block 12, behind "Tide Run" at block 7. After this rename a search for
  // the name would stop at block 7, and the later gametype would be out of reach. So both
  // directions are refused, each with its own reason.
  const std::string later = MetaText("Copper Crown", "Description=Renamed\r\n");
  const Files to_later = With(With(tide, {{"Tide Run/meta.txt", later}}), {{"img", image}});
  const Case rows[] = {
      {"in an image, an older new version kept", in_image, "img\nTide Run\n\n", prompts, refused, 1,
       in_image},
      {"in a backup, the block told in the image inside it", in_backup, "disk.whx\nTide Run\n\n",
       prompts + "Warning: image file not an even number of blocks. (16)\n", refused, 1,
       in_backup},
      {"the name of a later gametype, which could no longer be found", to_later,
       "img\nTide Run\n\n", prompts,
       "The gametype's first file \"Tide Run/meta.txt\" renames the gametype to \"Copper "
       "Crown\", which the gametype at block 12, after it, has: slotread and slotwrite take the "
       "first gametype of a name, so they would find this one by it, and that one could no "
       "longer be taken out or put back. Pick another name for the file's first line. Nothing "
       "was written.\n",
       1, to_later},
  };
  for (const Case& row : rows) RunCase("slotwrite", row);
}

TEST(Slotwrite, ReportsANewVersionFileThatCannotBeCreated) {
  const Files alpha = With({{"img", TestImage()}}, Extracted("Alpha", "Alpha", 1));
  const Files in_sub =
      With({{"sub/", ""}, {"sub/img", TestImage()}}, Extracted("Alpha", "Alpha", 1));
  // A folder holds the name that the new version needs, so the file can't be opened for writing.
  // The folder must stay, and so must the inputs.
  const Case rows[] = {
      {"a folder of its name", With(alpha, {{new_name + "/", ""}}), "img\nAlpha\n\n", prompts,
       "Couldn't open the new file.\n", 1, With(alpha, {{new_name + "/", ""}})},
      {"a folder of its name beside an image in another folder",
       With(in_sub, {{"sub/New version of img/", ""}}), "sub/img\nAlpha\n\n", prompts,
       "Couldn't open the new file.\n", 1, With(in_sub, {{"sub/New version of img/", ""}})},
  };
  for (const Case& row : rows) RunCase("slotwrite", row);
}

// Links and full disks mean nothing to an emulated Windows program.
class SlotwriteOnLinux : public OnLinuxTest {};

// Opening the new version for writing through such a link would empty an input before it is
// copied. The rows cover the image by both kinds of link, and the first and third gametype files
// by one kind each.
TEST_F(SlotwriteOnLinux, NeverWritesIntoAFileThatItReads) {
  struct Row {
    const char* target;  // relative to the folder
    bool hard;
    const char* err;
  };
  const Row rows[] = {
      {"img", true, "Won't write \"New version of img\": it is the raw binary image itself.\n"},
      {"img", false, "Won't write \"New version of img\": it is the raw binary image itself.\n"},
      {"Alpha/meta.txt", true,
       "Won't write \"New version of img\": it is the gametype's first file, "
       "\"Alpha/meta.txt\".\n"},
      {"Alpha/image.bin", false,
       "Won't write \"New version of img\": it is the gametype's third file, "
       "\"Alpha/image.bin\".\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.target) + (row.hard ? ", hard link" : ", symbolic link"));
    const std::string folder = MakeTempFolder();
    PutFiles(folder, With({{"img", TestImage()}}, Extracted("Alpha", "Alpha", 1)));
    if (row.hard) {
      fs::create_hard_link(folder + "/" + row.target, folder + "/" + new_name);
    } else {
      // The link lies in the folder itself, so a target given relative to that folder can be used
      // as it is.
      fs::create_symlink(row.target, folder + "/" + new_name);
    }
    // The files are read back from the disk after the link is made, so that the comparison after
    // the run takes in the link under its own name too.
    const Files before = FilesIn(folder);
    const Outcome outcome = RunProgram("slotwrite", folder, "img\nAlpha\n\n");
    EXPECT_EQ(prompts, outcome.out);
    EXPECT_EQ(row.err, outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(before, FilesIn(folder)));
    fs::remove_all(folder);
  }
}

// As root every file is writable; these run slotwrite as an unprivileged user.
class SlotwriteAsUser : public SlotwriteOnLinux {
 protected:
  // The base SetUp may skip the test, which ends that function alone, hence the check before any
  // file is made.
  void SetUp() override {
    SlotwriteOnLinux::SetUp();
    if (IsSkipped()) return;
    chmod(folder_.c_str(), 0777);
    const Files files = With({{"img", TestImage()}}, Extracted("Alpha", "Alpha", 1));
    PutFiles(folder_, files);
    // Every input must be writable for the user, or FileSize refuses it.
    for (const auto& file : files) {
      // A folder needs its execute bits, or the user could not reach the files in it; a plain file
      // does with 0666. The slash at the end of a path tells the two apart.
      chmod((folder_ + "/" + file.first).c_str(), file.first.back() == '/' ? 0777 : 0666);
    }
  }
  // Runs with `path` made read-only; nothing may be created, nothing changed.
  void ExpectRefused(const std::string& path, const std::string& err) {
    // One input loses its write permission and the others keep theirs, so the message can come
    // from that file only. The folder itself stays writable, so a new version would be created if
    // slotwrite went on.
    chmod((folder_ + "/" + path).c_str(), 0444);
    const Files before = FilesIn(folder_);
    const Outcome outcome = RunProgram("slotwrite", folder_, "img\nAlpha\n\n", true);
    EXPECT_EQ(prompts, outcome.out);
    EXPECT_EQ(err, outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(before, FilesIn(folder_)));
  }
};

TEST_F(SlotwriteAsUser, RefusesAReadOnlyImage) {
  ExpectRefused("img", "Couldn't open input file.\n");
}

TEST_F(SlotwriteAsUser, RefusesAReadOnlyGametypeFile) {
  // A gametype file is opened for the first time when its size is asked for, so the message is
  // that of FileSize and not one of those for a missing file.
  ExpectRefused("Alpha/data.bin", "Couldn't open temp file for FileSize().\n");
}

// With console input held open, each wait must really wait.
class SlotwriteWaits : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    PutFiles(folder_, With({{"img", TestImage()}}, Extracted("Alpha", "Alpha", 1)));
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string folder_;
};

TEST_F(SlotwriteWaits, ForTheLastKeyWithTheNewVersionWhole) {
  Session session = Start("slotwrite", folder_);
  // The key is held back. The new version is read while the program still waits, so it has to be
  // closed or flushed to its last byte before "Finished." is shown.
  Send(session, "img\nAlpha\n");
  ASSERT_TRUE(WaitForOut(session, "Finished.\n"));
  EXPECT_TRUE(KeepsRunning(session));
  EXPECT_EQ(TestImage(), ReadWholeFile(folder_ + "/" + new_name));
  Send(session, "\n");
  EXPECT_TRUE(Ends(session));
  const Outcome outcome = Close(session);
  EXPECT_EQ(prompts + "Finished.\n", outcome.out);
  EXPECT_EQ(0, outcome.status);
}

TEST_F(SlotwriteWaits, ShowsAnErrorAtOnceThenWaitsForOneKey) {
  Session session = Start("slotwrite", folder_);
  // Unlike slotread, slotwrite takes no further line before the message: it must come after the
  // two answers alone, and then one key ends the run.
  Send(session, "nothere\nAlpha\n");
  ASSERT_TRUE(WaitForErr(session, "Couldn't open input file.\n"));
  EXPECT_TRUE(KeepsRunning(session));
  Send(session, "k");
  EXPECT_TRUE(Ends(session));
  const Outcome outcome = Close(session);
  EXPECT_EQ(prompts, outcome.out);
  EXPECT_EQ("Couldn't open input file.\n", outcome.err);
  EXPECT_EQ(1, outcome.status);
}

// A whole disk can hold millions of meta texts of distinct names, more than slotwrite's
// memory for the names before the gametype holds: a rename to one of those that it could not
// keep is still refused, and memory stays bounded. Linux only: the peak is read from /proc,
// as the program had it, and a launcher's would count.
class LargeSlotwriteOnLinux : public OnLinuxTest {};

TEST_F(LargeSlotwriteOnLinux, RefusesARenameToAnyEarlierNameInAFixedMemory) {
  // 1,100,000 meta texts 66 bytes apart, each named after its place, then the gametype.
  constexpr std::uint64_t texts = 1100000;
  constexpr std::uint64_t text_length = 66;
  std::string image;
  // Room for the texts and six blocks: at most one of filling, four for the area and one behind
  // it. The string of over 72 million bytes then never has to be copied to grow.
  image.reserve(texts * text_length + 6 * bytes_per_block);
  for (std::uint64_t k = 0; k < texts; ++k) {
    std::string line = "Name= " + NameOfTextNumber(k) + "\r\n";
    // A text is the mark, 2 bytes, and 66 / 2 - 1 = 32 characters of 2 bytes, which makes 66. The
    // dots come after the line end, so they lengthen the text without becoming part of the name.
    line.resize(text_length / 2 - 1, '.');
    image += "\xFF\xFE" + Utf16Le(line);
  }
  // The texts take 72600000 bytes, 4431 whole blocks and 2496 bytes over, so the image is filled
  // up to block 4432 and the area starts at 72613888. Were the texts to end on a block boundary, a
  // whole block would be added.
  image.resize((image.size() / bytes_per_block + 1) * bytes_per_block, '\xFF');
  const std::uint64_t tide_start = image.size();
  image += SampleArea("Tide Run", 1) + Block("");
  PutFiles(folder_, With({{"img", image}}, Extracted("Tide Run", "Tide Run", 1)));

  auto place_of = [&](std::uint64_t k) {
    // The messages give the start of the area, one block before its meta text. For k = 300 that is
    // 19800 - 16384 = 3416, in block 0. Below k = 249 the subtraction would wrap, as the area
    // would begin before the image; and k must not be a multiple of 8192, or the start would fall
    // on a block boundary, which the messages word without the byte.
    const std::uint64_t area_start = k * text_length - bytes_per_block;
    return "byte " + std::to_string(area_start) + ", in block " +
           std::to_string(area_start / bytes_per_block);
  };
  auto refused = [&](std::uint64_t k) {
    return "The gametype's first file \"Tide Run/meta.txt\" renames the gametype to \"" +
           NameOfTextNumber(k) + "\", which the earlier gametype at " + place_of(k) +
           " has: slotread and slotwrite take the first gametype of a name, so they would find "
           "that one by it and not this one. Pick another name for the file's first line. "
           "Nothing was written.\n";
  };
  // The three ways of a rename: refused from the names held in memory, refused after a second
  // scan, and allowed after a second scan has found nothing. A field is called new_name like the
  // constant for the output file; below, row.new_name is the gametype's name and plain new_name
  // the file.
  const struct {
    const char* what;
    std::string new_name;
    std::string err;  // "" when it is written
  } rows[] = {
      {"a name kept in the memory", NameOfTextNumber(300), refused(300)},
      {"a name met after the memory was full, found by a scan again", NameOfTextNumber(1000000),
       refused(1000000)},
      {"a new name, looked for by a scan again", "Tide Race", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string meta = MetaText(row.new_name, "Description=Renamed\r\n");
    PutFiles(folder_, {{"Tide Run/meta.txt", meta}});
    // Takes away what an earlier row may have written. Where there is no such file, remove just
    // returns false.
    fs::remove(folder_ + "/" + new_name);
    Session session = Start("slotwrite", folder_);
    // The last key is not sent: the program has to be alive after its message, as the peak of its
    // memory is read while the process exists.
    Send(session, "img\nTide Run\n");
    if (row.err.empty()) {
      ASSERT_TRUE(WaitForOut(session, "Finished.\n"));
    } else {
      ASSERT_TRUE(WaitForErr(session, row.err));
    }
    // The image is over 72 million bytes and the limit about 16.8 million, so a program that read
    // the image whole, or kept all the names, would go past it.
    const Outcome outcome = EndsHavingStayedUnder16MiB(session);
    EXPECT_EQ(prompts + (row.err.empty() ? "Finished.\n" : ""), outcome.out);
    EXPECT_EQ(row.err, outcome.err);
    EXPECT_EQ(row.err.empty() ? 0 : 1, outcome.status);
    Files after = With({{"img", image}}, Extracted("Tide Run", "Tide Run", 1));
    after["Tide Run/meta.txt"] = meta;
    // The second and third files are still as in the image, so writing them changes nothing, and
    // empty strings can stand for them here.
    if (row.err.empty()) after[new_name] = Inserted(image, tide_start, {meta, "", ""});
    EXPECT_EQ("", DiffFiles(after, FilesIn(folder_)));
  }
}

TEST_F(SlotwriteWaits, ForAKeyAfterAnErrorWithTheGametypeFolderFreeForSlotread) {
  // Refused for what a cut slotread run left, it waits for a key; the slotread run that its
  // message asks for must not wait for that key too.
  PutFiles(folder_, {{"Alpha/meta.txt.partial-a1b2c3", "unfinished"}});
  Session writing = Start("slotwrite", folder_);
  Send(writing, "img\nAlpha\n");
  ASSERT_TRUE(WaitForErr(writing, "Nothing was written.\n"));
  // Both programs now run at once on one folder. If slotwrite kept its hold on "Alpha" while it
  // waits for a key, slotread could not go on.
  Session reading = Start("slotread", folder_);
  Send(reading, "img\nAlpha\n\n");
  // The time limit turns a slotread that is stuck behind slotwrite into a failed test instead of
  // one that hangs.
  const Outcome read = CloseWithin(reading, std::chrono::seconds(60));
  EXPECT_EQ(prompts + LeftoversRemoved("\"Alpha/meta.txt.partial-a1b2c3\"") + "Finished.\n",
            read.out);
  EXPECT_EQ(0, read.status);
  // slotwrite must still be waiting after slotread is through; had it ended before, the test would
  // have shown nothing about the two together.
  EXPECT_TRUE(KeepsRunning(writing));
  Send(writing, "k");
  EXPECT_TRUE(Ends(writing));
  EXPECT_EQ(1, Close(writing).status);
}

// Past 4 GiB, where 32-bit offsets wrap. The image is sparse, but the new version is
// written whole, 4 GiB of it, so this runs apart from the quick tests (ctest label "large").
TEST(LargeSlotwrite, InsertsAGametypePastFourGiB) {
  constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
  constexpr std::uint64_t mib = 1024 * 1024;
  // Not on a block boundary, so that a wrapped or rounded offset shows.
  const std::uint64_t area_start = four_gib + mib + 1000;
  // The 7 bytes over make the warning due: 4 GiB are 262144 blocks and 2 MiB are 128, together the
  // 262272 in the message. Cut to 32 bits, area_start would be 1049576, in the zeros near the
  // start of the image.
  const std::uint64_t image_size = four_gib + 2 * mib + 7;
  const std::string area = SampleArea("Far", 1);
  const std::string folder = MakeTempFolder();
  const std::string image_path = folder + "/img";
  ASSERT_TRUE(WriteSparseFile(image_path, image_size, area_start, area));
  // The third file is empty, so its block must keep the bytes that the image had there.
  const std::array<std::string, 3> files = {MetaText("Far", "Description=Edited far\r\n"),
                                            DataBytes(gametype_section_length, 40), ""};
  PutFiles(folder, Folder("Far", files[0], files[1], files[2]));

  const Outcome outcome = RunProgram("slotwrite", folder, "img\nFar\n\n");
  EXPECT_EQ(prompts + "Warning: image file not an even number of blocks. (262272)\nFinished.\n",
            outcome.out);
  EXPECT_EQ("", outcome.err);
  EXPECT_EQ(0, outcome.status);

  // Zeros everywhere but in the area, which holds the files over the start of its blocks;
  // read in pieces, as 4 GiB would not fit in a string.
  const std::string new_area = Inserted(area, 0, files);
  std::ifstream written(folder + "/" + new_name, std::ios::binary);
  EXPECT_EQ(image_size, fs::file_size(folder + "/" + new_name));
  std::string piece(mib, '\0');
  std::uint64_t wrong_pieces = 0;
  for (std::uint64_t at = 0; at < image_size; at += mib) {
    // The last piece is just 7 bytes long, the image's uneven end.
    const std::uint64_t length = std::min<std::uint64_t>(mib, image_size - at);
    written.read(&piece[0], static_cast<std::streamsize>(length));
    std::string expected(length, '\0');
    for (std::uint64_t k = 0; k < length; ++k) {
      // An expected piece is zeros but for the bytes that fall in the area. The area starts 1000
      // bytes into a piece and is 65536 long, so it lies whole in that piece, and a write at a
      // wrong place spoils this one and another.
      if (at + k >= area_start && at + k < area_start + area_length) {
        expected[k] = new_area[at + k - area_start];
      }
    }
    // Wrong pieces are counted, not printed, as a failed comparison of two strings would show a
    // mebibyte of bytes.
    if (piece.compare(0, length, expected) != 0) ++wrong_pieces;
  }
  EXPECT_EQ(0u, wrong_pieces);
  EXPECT_EQ(image_size, fs::file_size(image_path));
  fs::remove_all(folder);
}

// In a window, a message in the programs' own words is wrapped within 79 columns, never
// inside a quoted name, its words as a pipe gets them on one line; the message that users
// know by its one line keeps it.
TEST(Slotwrite, WrapsItsOwnMessagesOnATerminal) {
  if (UnderLauncher()) GTEST_SKIP() << "a terminal is a Windows console only in the console test";
  const Files tide = With({{"img", TestImage()}}, Extracted("Tide Run", "Tide Run", 2));
  const struct {
    const char* what;
    Files files;
    bool wrapped;
  } rows[] = {
      {"a first file without its mark",
       With(tide, {{"Tide Run/meta.txt", "Name= Tide Run\r\n"}}), true},
      {"a missing first file", Without(tide, "Tide Run/meta.txt"), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = MakeTempFolder();
    PutFiles(folder, row.files);
    // The same run through a pipe gives the words to compare with, so the wording itself doesn't
    // have to be repeated here.
    const Outcome piped = RunProgram("slotwrite", folder, "img\nTide Run\n\n");
    // The last argument gives the program a terminal, which is why the lines are split at CR LF
    // further down: a terminal puts a CR before the line feed.
    Session session = Start("slotwrite", folder, false, {}, true);
    Send(session, "img\nTide Run\n\n");
    const Outcome shown = Close(session);
    EXPECT_EQ(1, shown.status);
    ASSERT_EQ(1, std::count(piped.err.begin(), piped.err.end(), '\n')) << piped.err;
    // A message of 80 characters or fewer could fit without wrapping and would prove nothing, so
    // both have to be longer than that.
    ASSERT_GT(piped.err.size(), 80u);
    std::string joined;
    std::size_t lines = 0;
    for (std::size_t start = 0; start < shown.err.size(); ++lines) {
      std::size_t end = shown.err.find("\r\n", start);
      // Every line has to end with CR LF, the last one too. Without this check a missing end would
      // make the next start meaningless.
      ASSERT_NE(std::string::npos, end) << shown.err;
      const std::string line = shown.err.substr(start, end - start);
      if (row.wrapped) {
        EXPECT_LE(line.size(), 79u) << line;
      }
      // A quoted name broken over two lines would leave an odd number of quotation marks in each,
      // so an even count shows that the names are whole.
      EXPECT_EQ(0, std::count(line.begin(), line.end(), '"') % 2) << line;
      joined += (joined.empty() ? "" : " ") + line;
      start = end + 2;
    }
    // Joined by single spaces, the lines must give the piped message again, so wrapping may put a
    // line end in the place of a space but may not drop, add or change a word.
    EXPECT_EQ(piped.err, joined + "\n");
    if (row.wrapped) {
      // More than two lines shows that the long message was really wrapped; the message that users
      // know must come as exactly one, however far past 79 columns it goes.
      EXPECT_GT(lines, 2u);
    } else {
      EXPECT_EQ(1u, lines);
    }
    EXPECT_EQ("", DiffFiles(row.files, FilesIn(folder)));
    fs::remove_all(folder);
  }
}

}  // namespace
