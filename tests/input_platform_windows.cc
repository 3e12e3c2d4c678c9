#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "tests/input_platform.h"

// Windows has no pipes, links or devices that a name in the working folder makes.
std::vector<InputRow> SystemsOwnInputs() { return {}; }

ReadOnly::ReadOnly(const std::string& path) : path_(path) {
  const HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  made_ = held != INVALID_HANDLE_VALUE;
  if (made_) held_ = reinterpret_cast<std::intptr_t>(held);
}

ReadOnly::~ReadOnly() {
  if (made_) CloseHandle(reinterpret_cast<HANDLE>(held_));
}
