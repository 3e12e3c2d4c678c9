#include "core/platform.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool IsFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool MakeFolder(const std::string& path) {
  std::error_code error;
  return fs::create_directory(path, error);
}

bool SameFile(const std::string& first, const std::string& second) {
  std::error_code error;
  return fs::equivalent(first, second, error);
}
