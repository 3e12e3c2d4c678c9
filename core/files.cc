#include "core/files.h"

#include <fstream>

#include "core/console.h"

std::uint64_t FileSize(std::istream& file) {
  const std::istream::pos_type kept = file.tellg();
  file.seekg(0, std::ios::end);
  const std::uint64_t size = static_cast<std::uint64_t>(std::streamoff(file.tellg()));
  file.seekg(kept);
  return size;
}

std::uint64_t FileSize(const std::string& path) {
  // Binary throughout: Windows text streams rewrite line ends and stop reading at byte 26.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) Error("Couldn't open temp file for FileSize().");
  return FileSize(file);
}

std::string MakeFileName(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}
