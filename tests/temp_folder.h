// A fixture that makes a fresh empty folder, works in it, and removes it afterwards.
#ifndef TESTS_TEMP_FOLDER_H_
#define TESTS_TEMP_FOLDER_H_

#include <gtest/gtest.h>

#include <string>

// Creates a new empty folder under the system's temporary folder and returns its path.
std::string MakeTempFolder();
// Everything in the working folder, folders marked with a slash, each file with its bytes.
std::string Listing();

class TempFolderTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string folder_;
  std::string kept_folder_;
};

#endif  // TESTS_TEMP_FOLDER_H_
