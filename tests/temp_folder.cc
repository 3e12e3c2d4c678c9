/*
 * Runs a test inside its own scratch folder by switching the process's current directory there,
 * then back before deleting it.
 */
#include "tests/temp_folder.h"

#include <filesystem>
#include <random>

#include "builder/image_builder.h"

namespace fs = std::filesystem;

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
