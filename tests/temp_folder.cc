#include "tests/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <random>

#include "builder/image_builder.h"

namespace fs = std::filesystem;

#ifndef _WIN32
// The tests read and show names as bytes, as the programs do under the C locale; a terminal's
// UTF-8 locale would have them read an image's names as text (core/platform.h NamesInUtf8),
// which tests of their own ask for. Not under a launcher: Wine maps names to Linux's through a
// UTF-8 locale, and the Windows programs never read it.
const bool names_as_bytes = [] {
  const char* const launcher = std::getenv("E2E_LAUNCHER");
  return (launcher != nullptr && *launcher != '\0') || setenv("LC_ALL", "C", 1) == 0;
}();
#endif

std::string MakeTempFolder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (;;) {
    const fs::path folder =
        fs::temp_directory_path() / ("gametype-test-" + std::to_string(random()));
    std::error_code error;
    // A folder already there gives false with no error, so the loop draws another number.
    if (fs::create_directory(folder, error)) return folder.string();
    if (error) throw fs::filesystem_error("making a test folder", folder, error);
  }
}

std::string Listing() {
  std::string listing;
  // Iteration order is unspecified, so several entries may be listed in any order.
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    listing += entry.path().filename().string();
    listing += entry.is_directory() ? "/" : "=" + ReadWholeFile(entry.path().string());
    listing += ";";
  }
  return listing;
}

void TempFolderTest::SetUp() {
  // Saved before the switch, since TearDown returns here.
  kept_folder_ = fs::current_path().string();
  folder_ = MakeTempFolder();
  fs::current_path(folder_);
}

void TempFolderTest::TearDown() {
  fs::current_path(kept_folder_);
  fs::remove_all(folder_);
}
