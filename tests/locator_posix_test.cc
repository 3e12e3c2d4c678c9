// What the scan meets only on Linux: holes that it can pass over without reading them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "builder/image_builder.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/locator.h"
#include "core/scan.h"
#include "tests/scan_model.h"
#include "tests/sparse_files_posix.h"
#include "tests/temp_folder.h"

namespace {

class ImageScanOnLinux : public TempFolderTest {};

// Holes at the start, between the data and at the end, a gametype right after one and
// another right before one, and erased storage, whose run of 0xFF ends at a hole with a
// byte that waits for the next.
TEST_F(ImageScanOnLinux, PassesOverHolesUnread) {
  constexpr std::uint64_t mib = 1024 * 1024;
  const std::string erased(3 * page_bytes - 1, '\xFF');
  WriteSparse("img",
              {{mib, SampleArea("After a hole", 1)},
               {3 * mib + 1, erased},
               {5 * mib - area_length, SampleArea("Before a hole", 2)}},
              64 * mib);
  InputFile file;
  ASSERT_EQ(Opened::ok, file.Open("img", Access::read, Takes::files));
  for (const char* wanted : {"After a hole", "Before a hole"}) {
    SCOPED_TRACE(wanted);
    InputStream image(file);
    const std::uint64_t found = FindGametype(image, wanted);
    EXPECT_EQ(wanted[0] == 'A' ? mib : 5 * mib - area_length, found);
  }
  // The pages that the data takes, and no more.
  EXPECT_EQ(0u, PagesInMemory("img", 0, mib));
  EXPECT_EQ(0u, PagesInMemory("img", mib + area_length, 3 * mib));
  EXPECT_EQ(0u, PagesInMemory("img", 3 * mib + 3 * page_bytes, 5 * mib - area_length));
  EXPECT_EQ(0u, PagesInMemory("img", 5 * mib, 64 * mib));
}

// An image file that is cut short while the scan looks at it through a map: the pages past
// its new end fail when they are touched, the scan reads on from where it last knew the
// map true and meets the new end there, as a scan that reads would have met it. It finds
// what the byte-by-byte scan finds in what is left, and the stream fails at the end.
TEST_F(ImageScanOnLinux, AnImageCutShortWhileMappedEndsTheScanWhereItNowEnds) {
  constexpr std::uint64_t window = 8 * page_bytes;
  std::string image_bytes = DataBytes(40 * page_bytes, 3);
  for (std::uint64_t at = 1000; at + 80 < image_bytes.size(); at += 5000) {
    const std::string text = MetaText("T" + std::to_string(at));
    image_bytes.replace(at, text.size(), text);
  }
  struct Row {
    const char* what;
    std::uint64_t cut_after;  // finds before the cut
    std::uint64_t cut_to;     // the image's size from then on
    bool faults;              // a page of the window fails
  };
  // The second find lies at 6000, in the first window, [0, 8 pages); the fourth at 16000,
  // in the second.
  const Row rows[] = {
      {"inside the window, at a page boundary", 2, 7 * page_bytes, true},
      {"inside the window, off the page boundaries", 2, 6 * page_bytes + 100, true},
      {"behind the scan's position", 4, 3 * page_bytes, true},
      {"past the window, before the next is mapped", 2, 9 * page_bytes, false},
      {"to nothing", 1, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteWholeFile("img", image_bytes);
    InputFile file;
    ASSERT_EQ(Opened::ok, file.Open("img", Access::read, Takes::files));
    InputStream image(file);
    ImageScan scan = StartScan(image, page_bytes, window);
    std::vector<Find> finds;
    std::string name;
    for (; ScanToName(scan, name); name.clear()) {
      finds.push_back({ScanPosition(scan), name});
      StepScan(scan);
      if (finds.size() != row.cut_after) continue;
      ASSERT_NE(nullptr, scan.view) << "the scan does not map the file";
      std::filesystem::resize_file("img", row.cut_to);
    }
    EXPECT_TRUE(image.fail());
    EXPECT_EQ(row.faults, scan.view == nullptr) << "the scan left the map, or kept it";
    // Those found before the cut, then those in what is left after them.
    std::istringstream whole(image_bytes);
    std::vector<Find> expected = ModelFinds(whole);
    expected.resize(row.cut_after);
    std::istringstream left(image_bytes.substr(0, row.cut_to));
    for (const Find& find : ModelFinds(left)) {
      if (find.offset > expected.back().offset) expected.push_back(find);
    }
    EXPECT_EQ(expected, finds);
  }
}

// The same spread over threads, which map their parts side by side: cut after the first
// find, the scan finds what the image held as each part was scanned, in order, and then
// ends where the image now ends, its stream failed; no thread's fault ends the program.
TEST_F(ImageScanOnLinux, AnImageCutShortWhileTheThreadsScanEndsTheScan) {
  std::string image_bytes = DataBytes(200 * page_bytes, 4);
  for (std::uint64_t at = 1000; at + 80 < image_bytes.size(); at += 5000) {
    const std::string text = MetaText("T" + std::to_string(at));
    image_bytes.replace(at, text.size(), text);
  }
  std::istringstream whole(image_bytes);
  const std::vector<Find> whole_finds = ModelFinds(whole);
  for (const std::uint64_t cut_to :
       {std::uint64_t{0}, 3 * page_bytes, 50 * page_bytes + 100, 199 * page_bytes}) {
    for (const std::uint64_t window : {no_map, 16 * page_bytes}) {
      SCOPED_TRACE("cut to " + std::to_string(cut_to) + ", windows of " + std::to_string(window));
      WriteWholeFile("img", image_bytes);
      InputFile file;
      ASSERT_EQ(Opened::ok, file.Open("img", Access::read, Takes::files));
      InputStream image(file);
      ImageScan scan = StartScan(image, page_bytes, window, {4, 2 * page_bytes, false});
      ASSERT_NE(nullptr, scan.parts);
      std::vector<Find> finds;
      for (std::string name; ScanToName(scan, name); name.clear()) {
        finds.push_back({ScanPosition(scan), name});
        StepScan(scan);
        if (finds.size() == 1) std::filesystem::resize_file("img", cut_to);
      }
      EXPECT_TRUE(image.fail());
      // Each find is one of the whole image's, in order; every one that the cut left is
      // among them.
      std::istringstream left(image_bytes.substr(0, cut_to));
      std::vector<Find> expected;
      for (const Find& find : whole_finds) {
        if (std::find(finds.begin(), finds.end(), find) != finds.end()) expected.push_back(find);
      }
      EXPECT_EQ(expected, finds);
      for (const Find& find : ModelFinds(left)) {
        EXPECT_NE(finds.end(), std::find(finds.begin(), finds.end(), find)) << find;
      }
    }
  }
}

}  // namespace
