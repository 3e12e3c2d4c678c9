// What the input tests need of the system, which Linux and Windows give in their own ways:
// tests/input_platform_posix.cc and tests/input_platform_windows.cc.
#ifndef TESTS_INPUT_PLATFORM_H_
#define TESTS_INPUT_PLATFORM_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/input.h"

// An input, and how an open of it must go.
struct InputRow {
  const char* what;
  std::string path;
  Access access;
  Takes takes;
  Opened opened;
};
// The kinds of input that only this system has (pipes, links, devices), those that need a
// file made in the working folder made there; it holds a file "image" already.
std::vector<InputRow> SystemsOwnInputs();

// Makes an existing file open for reading but not for writing, for any user, while it
// lives: on Linux immutable where root runs (root writes any other file), read-only where
// another user does; on Windows held by a handle that lets no other write it.
class ReadOnly {
 public:
  explicit ReadOnly(const std::string& path);
  ~ReadOnly();
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;
  bool made() const { return made_; }

 private:
  std::string path_;
  bool made_ = false;
  std::intptr_t held_ = -1;  // Windows: the handle that keeps others from writing
};

#endif  // TESTS_INPUT_PLATFORM_H_
