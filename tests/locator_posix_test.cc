// What the scan meets only on Linux: holes that it can pass over without reading them.
#include <gtest/gtest.h>

#include <string>

#include "builder/image_builder.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/locator.h"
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

}  // namespace
