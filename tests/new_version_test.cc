#include "core/new_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "core/locator.h"
#include "core/meta_text.h"
#include "core/name_memory.h"
#include "core/scan.h"
#include "tests/scan_model.h"

namespace {

// The first line of a meta text, "Name=" and what follows, as 32 code units at most.
std::string Candidate(const std::string& first_line) { return "\xFF\xFE" + Utf16Le(first_line); }

// An image of `blocks` blocks of data with the given pieces laid in at the given offsets.
std::string ImageWith(std::uint64_t blocks,
                      std::initializer_list<std::pair<std::uint64_t, std::string>> laid) {
  std::string image = DataBytes(blocks * bytes_per_block, 7);
  for (const auto& piece : laid) image.replace(piece.first, piece.second.size(), piece.second);
  return image;
}

// A gametype folder's three files, and what slotwrite makes of them over an image: the area
// with the files over the start of blocks 1 to 3 and the end byte after the first, as one
// piece, and the gametype as the judge sees it.
struct Edit {
  std::array<std::string, 3> files;
  std::string new_name;
};
struct Written {
  std::vector<std::string> areas;
  std::vector<Piece> pieces;
  std::vector<PutBack> put_back;
};

// The image's gametypes named `names` put back from `edits`, found as slotwrite finds them.
Written Write(const std::string& image, const std::vector<std::string>& names,
              const std::vector<Edit>& edits) {
  std::istringstream stream(image);
  std::vector<std::uint64_t> judged_from;
  const std::vector<std::uint64_t> starts = FindGametypes(stream, names, nullptr, &judged_from);
  Written written;
  written.areas.resize(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::string& area = written.areas[k];
    area = image.substr(starts[k], area_length);
    PutBack gametype;
    gametype.meta_start = starts[k] + bytes_per_block;
    gametype.judged_from = judged_from[k];
    gametype.name = names[k];
    gametype.new_name = edits[k].new_name;
    for (std::size_t file = 0; file < 3; ++file) {
      const std::string& bytes = edits[k].files[file];
      area.replace((file + 1) * bytes_per_block, bytes.size(), bytes);
      if (file == 0 && !bytes.empty() && bytes.size() < bytes_per_block) {
        area[bytes_per_block + bytes.size()] = '\xFF';
      }
      gametype.paths[file] = names[k] + "/" + std::array<const char*, 3>{"m", "d", "i"}[file];
      gametype.sizes[file] = bytes.size();
    }
    written.put_back.push_back(gametype);
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    written.pieces.push_back({starts[k], written.areas[k].data(), area_length});
  }
  return written;
}

std::string NewVersion(const std::string& image, const Written& written) {
  std::string version = image;
  for (const Piece& piece : written.pieces) {
    version.replace(piece.offset, piece.length, piece.bytes, piece.length);
  }
  return version;
}

// The verdict that the whole listings give: the first difference between every meta text
// that the scan meets in the image and in the new version, the gametypes put back expected
// by their new names, compared as JudgeNewVersion compares them. The scan is the programs'
// own, which the scan's tests hold to the byte-by-byte model.
ListingVerdict WholeListingVerdict(const std::string& image, const std::string& version,
                                   const std::vector<PutBack>& put_back) {
  std::istringstream old_stream(image);
  std::istringstream new_stream(version);
  const std::vector<Find> old_finds = ScanFinds(old_stream, scan_block_length);
  const std::vector<Find> new_finds = ScanFinds(new_stream, scan_block_length);
  ListingVerdict verdict;
  for (std::size_t k = 0;; ++k) {
    if (k == old_finds.size() && k == new_finds.size()) return verdict;
    if (k < old_finds.size() && k < new_finds.size() &&
        old_finds[k].offset == new_finds[k].offset) {
      std::string expected = old_finds[k].name;
      for (const PutBack& gametype : put_back) {
        if (gametype.meta_start == old_finds[k].offset) expected = gametype.new_name;
      }
      if (new_finds[k].name == expected) continue;
      verdict.change = ListingChange::renamed;
    } else if (k < old_finds.size() &&
               (k == new_finds.size() || old_finds[k].offset < new_finds[k].offset)) {
      verdict.change = ListingChange::lost;
    } else {
      verdict.change = ListingChange::added;
    }
    if (k < old_finds.size()) verdict.in_image = {old_finds[k].offset, old_finds[k].name};
    if (k < new_finds.size()) verdict.in_new_version = {new_finds[k].offset, new_finds[k].name};
    return verdict;
  }
}

std::string VerdictText(const ListingVerdict& verdict) {
  switch (verdict.change) {
    case ListingChange::none:
      return "none";
    case ListingChange::lost:
      return "lost " + std::to_string(verdict.in_image.offset) + " " + verdict.in_image.name;
    case ListingChange::renamed:
      return "renamed " + std::to_string(verdict.in_image.offset) + " " + verdict.in_image.name +
             " to " + verdict.in_new_version.name;
    case ListingChange::added:
      return "added " + std::to_string(verdict.in_new_version.offset) + " " +
             verdict.in_new_version.name;
  }
  return "";
}

ListingVerdict Judge(const std::string& image, const Written& written) {
  std::istringstream stream(image);
  return JudgeNewVersion(stream, image.size(), written.pieces, written.put_back);
}

const std::string data_file(324, 'd');
const std::string image_file(4096, 'i');

// Each way in which new bytes change what a scan meets, near them and far on, beside edits
// that change nothing of it: the verdict is the whole listings' first difference.
TEST(JudgeNewVersion, FindsWhatTheNewBytesChangeInTheListing) {
  const std::uint64_t alpha = 1 * bytes_per_block;  // Alpha's area
  const std::uint64_t alpha_meta = alpha + bytes_per_block;
  const std::uint64_t alpha_end = alpha + area_length;
  const auto image_of = [&](const std::string& alpha_area) {
    return ImageWith(16, {{alpha, alpha_area},
                          {6 * bytes_per_block, SampleArea("Beta", 2)},
                          {11 * bytes_per_block, SampleArea("Gamma", 3)}});
  };
  const auto at = [](std::uint64_t offset) { return std::to_string(offset); };
  const std::string plain = image_of(SampleArea("Alpha", 1));
  const std::string d_text = MetaText("Alpha", "D=");

  // A text after Alpha's blocks, behind a run of 0xFF whose pairs reach its mark: its first
  // byte pairs with the run's last, as the image has it, or, one 0xFF more before the run,
  // is taken with the one before it.
  std::string far_text = plain;
  const std::uint64_t run = 10001;
  far_text[alpha_end - 1] = 'i';
  far_text.replace(alpha_end, run, std::string(run, '\xFF'));
  const std::string far_mark = "\xFE" + Utf16Le("Name= Far\r\n");
  far_text.replace(alpha_end + run, far_mark.size(), far_mark);
  const std::string last_byte_ff = std::string(bytes_per_block - 1, 'i') + "\xFF";

  // A decoy "Name=" in the names section's last 12 bytes, which reads on into the meta text
  // and names its first 20 characters.
  const std::string long_name = "Alpha Meadow of Winds Far";
  std::string reaching = image_of(SampleArea(long_name, 1));
  reaching.replace(alpha_meta - 12, 12, Candidate("Name="));

  // Alpha's old description holds a text of its own, which slotlist lists.
  const std::string inner = image_of(SampleArea("Alpha", 1))
                                .replace(alpha_meta, d_text.size() + 26,
                                         d_text + Candidate("Name= Inner\r"));
  // An old tail whose byte FE follows where a shorter file's end byte goes.
  const std::string cut_meta = MetaText("Alpha", "Description=abcdefgh");
  const std::string tail =
      image_of(SampleArea("Alpha", 1))
          .replace(alpha_meta, cut_meta.size() + 28,
                   cut_meta + "\x8E\xFE" + Utf16Le("Name= Gamma\r\n"));

  const struct Row {
    const char* what;
    const std::string& image;
    std::string wanted;
    std::array<std::string, 3> files;
    std::string new_name;
    std::string expected;
  } rows[] = {
      {"the same files", plain, "Alpha", {MetaText("Alpha"), data_file, image_file}, "Alpha",
       "none"},
      {"a rename", plain, "Alpha", {MetaText("Tide"), data_file, image_file}, "Tide", "none"},
      {"a longer description", plain, "Alpha",
       {MetaText("Alpha", std::string(2000, 'x')), data_file, image_file}, "Alpha", "none"},
      {"empty files", plain, "Alpha", {"", "", ""}, "Alpha", "none"},
      {"a mark and a name in a later line", plain, "Alpha",
       {d_text + Candidate("Name= Beta\r\n"), data_file, image_file}, "Alpha",
       "added " + at(alpha_meta + d_text.size()) + " Beta"},
      {"a mark and a name in the second file", plain, "Alpha",
       {MetaText("Alpha"), "xx" + Candidate("Name= Hid\r"), image_file}, "Alpha",
       "added " + at(alpha + 2 * bytes_per_block + 2) + " Hid"},
      {"a shorter file whose end byte meets an old FE", tail, "Alpha",
       {cut_meta, data_file, image_file}, "Alpha",
       "added " + at(alpha_meta + cut_meta.size()) + " Gamma"},
      {"a file one byte shorter, whose end byte meets none", tail, "Alpha",
       {cut_meta.substr(0, cut_meta.size() - 1), data_file, image_file}, "Alpha", "none"},
      {"an old text inside the description taken out", inner, "Alpha",
       {MetaText("Alpha", "D=x"), data_file, image_file}, "Alpha",
       "lost " + at(alpha_meta + d_text.size()) + " Inner"},
      {"an earlier text that reads into the first line, kept", reaching, long_name,
       {MetaText(long_name), data_file, image_file}, long_name, "none"},
      {"an earlier text that reads into the first line, renamed", reaching, long_name,
       {MetaText("Q"), data_file, image_file}, "Q",
       "renamed " + at(alpha_meta - 12) + " " + long_name.substr(0, 20) + " to Q"},
      {"a text far on, behind a run of 0xFF that the third file's last byte lengthens",
       far_text, "Alpha", {MetaText("Alpha"), data_file, last_byte_ff}, "Alpha",
       "lost " + at(alpha_end + run - 1) + " Far"},
      {"the same run, the third file's last byte no 0xFF", far_text, "Alpha",
       {MetaText("Alpha"), data_file, std::string(bytes_per_block, 'i')}, "Alpha", "none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Written written = Write(row.image, {row.wanted}, {{row.files, row.new_name}});
    const ListingVerdict verdict = Judge(row.image, written);
    EXPECT_EQ(row.expected, VerdictText(verdict));
    EXPECT_EQ(VerdictText(WholeListingVerdict(row.image, NewVersion(row.image, written),
                                              written.put_back)),
              VerdictText(verdict));
  }
}

// A rename of a gametype put back to the name of any other gametype of the image, before or
// after it, is refused, where the memory of names holds it, where once full a scan of the
// image up to the last gametype put back finds it, and where the scan of the rest does; the
// meta texts that the new version replaces are judged by their new names.
TEST(RefuseRenamesToOtherNamesDeathTest, RefusesANameThatAnotherGametypeHas) {
  const std::string header = DataBytes(whx_header_size, 4);
  // Names before and after "Tide Run", one of them at the image's very start, where its area
  // would begin before the image does; "Beta" twice.
  const std::string image = ImageWith(
      30, {{0, Candidate("Name= Early\r")},
           {bytes_per_block, SampleArea("Alpha", 1)},
           {5 * bytes_per_block + 10, SampleArea("Beta", 2)},
           {9 * bytes_per_block, SampleArea("Gamma", 3)},
           {13 * bytes_per_block, SampleArea("Tide Run", 4)},
           {17 * bytes_per_block, SampleArea("Later", 5)},
           {21 * bytes_per_block, SampleArea("Beta", 6)},
           {25 * bytes_per_block, SampleArea("Lily Pond", 7)}});
  const std::string early =
      "an earlier meta text has, at block 0 .its four blocks would begin before the image does.";
  const std::string before = "so they would find that one by it and not this one.";
  const std::string after =
      "so they would find this one by it, and that one could no longer be taken out or put "
      "back.";
  const std::uint64_t roomy = 64;
  // Three names at most: "Gamma", the fourth met, is not in it.
  const std::uint64_t three = 4;
  const struct {
    const char* what;
    std::string image;
    std::vector<std::string> put_back;
    std::vector<std::string> new_names;
    std::uint64_t slots;
    std::string holder;  // "" when the rename passes
    std::string finds;
  } rows[] = {
      {"the gametype's own name", image, {"Tide Run"}, {"Tide Run"}, roomy, "", ""},
      {"a name that no other gametype has", image, {"Tide Run"}, {"Tide Race"}, roomy, "", ""},
      {"an earlier gametype's", image, {"Tide Run"}, {"Alpha"}, roomy,
       "the earlier gametype at block 1 has", before},
      {"the first of two gametypes of the name", image, {"Tide Run"}, {"Beta"}, roomy,
       "the earlier gametype at byte 81930, in block 5 has", before},
      {"an earlier meta text whose area begins before the image", image, {"Tide Run"}, {"Early"},
       roomy, early, before},
      {"a later gametype's name", image, {"Tide Run"}, {"Later"}, roomy,
       "the gametype at block 17, after it, has", after},
      {"the last gametype's name", image, {"Tide Run"}, {"Lily Pond"}, roomy,
       "the gametype at block 25, after it, has", after},
      {"a name in the full memory", image, {"Tide Run"}, {"Beta"}, three,
       "the earlier gametype at byte 81930, in block 5 has", before},
      {"a name first met after the memory was full, found again", image, {"Tide Run"}, {"Gamma"},
       three, "the earlier gametype at block 9 has", before},
      {"a later gametype's name after the memory was full", image, {"Tide Run"}, {"Later"}, three,
       "the gametype at block 17, after it, has", after},
      {"a new name after the memory was full", image, {"Tide Run"}, {"Tide Race"}, three, "", ""},
      {"the block in the image inside a backup", header + image, {"Tide Run"}, {"Alpha"}, roomy,
       "the earlier gametype at block 1 has", before},
      {"the block in a backup after the memory was full", header + image, {"Tide Run"}, {"Gamma"},
       three, "the earlier gametype at block 9 has", before},
      {"the name of one put back, which takes another", image, {"Alpha", "Tide Run"},
       {"Tide Run", "Tide Race"}, roomy, "", ""},
      {"the name of one put back, the memory full", image, {"Alpha", "Tide Run"},
       {"Tide Run", "Tide Race"}, 2, "", ""},
      {"a name between two gametypes put back", image, {"Alpha", "Tide Run"},
       {"Gamma", "Tide Run"}, roomy, "the gametype at block 9, after it, has", after},
      {"a name between two put back, the memory full", image, {"Alpha", "Tide Run"},
       {"Gamma", "Tide Run"}, 2, "the gametype at block 9, after it, has", after},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::istringstream stream(row.image);
    NameMemory earlier = StartNameMemory(row.slots, 1000, true);
    const std::vector<std::uint64_t> starts = FindGametypes(stream, row.put_back, &earlier);
    std::vector<PutBack> put_back;
    for (std::size_t k = 0; k < starts.size(); ++k) {
      PutBack gametype;
      gametype.meta_start = starts[k] + bytes_per_block;
      gametype.name = row.put_back[k];
      gametype.new_name = row.new_names[k];
      gametype.paths[0] = row.put_back[k] + "/meta.txt";
      put_back.push_back(gametype);
    }
    const auto refuse = [&] {
      RefuseRenamesToOtherNames(stream, row.image.size(), earlier, put_back);
    };
    if (row.holder.empty()) {
      refuse();
      continue;
    }
    // The gametype renamed to a name held elsewhere: the first one where both are.
    const std::size_t k = row.new_names[0] != row.put_back[0] ? 0 : 1;
    EXPECT_EXIT(
        {
          std::cin.setstate(std::ios::failbit);
          refuse();
        },
        testing::ExitedWithCode(1),
        "^The gametype's first file \"" + row.put_back[k] + "/meta.txt\" renames the gametype to \"" +
            row.new_names[k] + "\", which " + row.holder +
            ": slotread and slotwrite take the first gametype of a name, " + row.finds +
            " Pick another name for the file's first line. Nothing was written.\n$");
  }
}

// Pieces that the scan must tell apart, for random images and edits: marks, runs of 0xFF that
// pair marks away, texts with and without a name, and bytes of every value.
std::string SpecialPiece(std::mt19937& random) {
  switch (random() % 8) {
    case 0:
      return "\xFF\xFE";
    case 1:
      return std::string(1 + random() % 300, '\xFF');
    case 2:
      return Candidate("Name= " + std::string(1, static_cast<char>('A' + random() % 4)) + "\r");
    case 3:
      return Candidate("Name=" + std::string(30, '-'));  // no space: judged, then one byte on
    case 4:
      return "\xFF\xFF\xFE";
    case 5:
      return "\xFE";
    case 6:
      return RandomBytes(1 + random() % 200, random());
    default:
      return Candidate("Name=");  // reads on into what follows
  }
}

std::string RandomFile(std::mt19937& random, const std::string& name, std::uint64_t most) {
  std::string file;
  if (random() % 4 != 0) file = MetaText(name, random() % 2 == 0 ? "D=" : "");
  while (random() % 3 == 0 && file.size() < most) file += SpecialPiece(random);
  if (random() % 4 == 0) file.resize(random() % (file.size() + 1));
  file.resize(std::min<std::uint64_t>(file.size(), most));
  return file;
}

// Random images and random edits of the three files of one or two of their gametypes: the
// judged stretch gives the verdict that the whole listings give.
TEST(JudgeNewVersion, GivesTheWholeListingsVerdictOnRandomEdits) {
  int differed = 0;
  const int seeds = 3000;
  for (int seed = 0; seed < seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::string image = DataBytes(12 * bytes_per_block, seed);
    // Long names too, which a decoy before their meta text names only in part.
    const char* const names[] = {"A", "B", "Long name of twenty-five", "Long name of twenty-six!"};
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t at = random() % (image.size() - area_length);
      image.replace(at, area_length, SampleArea(names[random() % 4], seed + k));
      // A decoy that reads on into the meta text, in the names section's last bytes.
      if (random() % 4 == 0) {
        const std::uint64_t before = random() % 2 == 0 ? 12 : 2 + random() % 64;
        image.replace(at + bytes_per_block - before, std::min<std::uint64_t>(12, before),
                      Candidate("Name=").substr(0, before));
      }
      // A run of 0xFF after the area, then a piece: its pairs carry an edit's reach far on.
      if (random() % 2 == 0 && at + 2 * area_length < image.size()) {
        const std::string run = std::string(random() % 5000, '\xFF') + SpecialPiece(random);
        image.replace(at + area_length - random() % 4, run.size(), run);
      }
    }
    for (int k = random() % 12; k > 0; --k) {
      const std::string piece = SpecialPiece(random);
      const std::uint64_t at = random() % image.size();
      image.replace(at, std::min<std::uint64_t>(piece.size(), image.size() - at), piece);
    }
    // The first meta text of each name whose area lies whole, to put back.
    std::istringstream stream(image);
    std::vector<std::string> wanted;
    std::set<std::string> seen;
    for (const Find& find : ScanFinds(stream, scan_block_length)) {
      if (!seen.insert(find.name).second) continue;
      if (WhereAreaLies(find.offset, image.size()) == AreaPlace::whole) wanted.push_back(find.name);
    }
    if (wanted.empty()) continue;
    std::shuffle(wanted.begin(), wanted.end(), random);
    wanted.resize(std::min<std::size_t>(wanted.size(), 1 + random() % 2));
    std::vector<Edit> edits;
    for (const std::string& name : wanted) {
      const std::string new_name = random() % 2 == 0 ? name : "N" + name;
      std::string third = RandomFile(random, new_name, bytes_per_block);
      // A whole block whose last bytes are 0xFF or not: the run after the area changes pairs.
      if (random() % 3 == 0) {
        const std::uint64_t run = random() % 4;
        third = std::string(bytes_per_block - run, 'i') + std::string(run, '\xFF');
      }
      edits.push_back({{RandomFile(random, new_name, bytes_per_block),
                        RandomFile(random, new_name, bytes_per_block), third},
                       new_name});
    }
    const Written written = Write(image, wanted, edits);
    const ListingVerdict verdict = Judge(image, written);
    const std::string whole =
        VerdictText(WholeListingVerdict(image, NewVersion(image, written), written.put_back));
    ASSERT_EQ(whole, VerdictText(verdict));
    if (verdict.change != ListingChange::none) ++differed;
  }
  // Both kinds of edit came up often: those that change the listing and those that don't.
  EXPECT_GT(differed, seeds / 10);
  EXPECT_LT(differed, seeds * 9 / 10);
}

}  // namespace
