/*
 * Makes files with holes and tells which of their parts take up disk or memory. WriteSparse
 * returns the bytes that the file should read as, and ZeroBlockMap turns such bytes into a map in
 * BlockMap's form, so that the holes a file has can be compared with those it could have.
 */
#include "tests/sparse_files_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

std::string WriteSparse(const std::string& path,
                        const std::vector<std::pair<std::uint64_t, std::string>>& data,
                        std::uint64_t size) {
  std::string bytes(size, '\0');
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Sets the full length without writing, so what no run covers stays a hole.
  EXPECT_EQ(0, ftruncate(file, static_cast<off_t>(size)));
  for (const auto& run : data) {
    EXPECT_EQ(static_cast<ssize_t>(run.second.size()),
              pwrite(file, run.second.data(), run.second.size(), static_cast<off_t>(run.first)));
    bytes.replace(run.first, run.second.size(), run.second);
  }
  close(file);
  return bytes;
}

std::uint64_t AllocatedBytes(const std::string& path) {
  struct stat info;
  // st_blocks counts units of 512 bytes, whatever the file system's block size.
  return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_blocks) * 512 : 0;
}

std::string BlockMap(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY);
  const off_t size = lseek(file, 0, SEEK_END);
  std::string map((static_cast<std::uint64_t>(size) + page_bytes - 1) / page_bytes, '.');
  for (off_t at = 0; at < size;) {
    const off_t data = lseek(file, at, SEEK_DATA);
    // Fails when only a hole is left; the rest of the map stays '.'.
    if (data < 0) break;
    // The end of the file counts as a hole, so data up to the end is closed too.
    const off_t hole = lseek(file, data, SEEK_HOLE);
    for (off_t block = data / page_bytes; block * off_t{page_bytes} < hole; ++block) {
      map[static_cast<std::size_t>(block)] = 'd';
    }
    at = hole;
  }
  close(file);
  return map;
}

std::string ZeroBlockMap(const std::string& bytes) {
  std::string map;
  for (std::size_t at = 0; at < bytes.size(); at += page_bytes) {
    const std::string block = bytes.substr(at, page_bytes);
    map += block.find_first_not_of('\0') == std::string::npos ? '.' : 'd';
  }
  return map;
}

std::uint64_t PagesInMemory(const std::string& path, std::uint64_t from, std::uint64_t to) {
  const int file = open(path.c_str(), O_RDONLY);
  struct stat info;
  fstat(file, &info);
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  void* const mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0);
  // The mapping outlives the descriptor.
  close(file);
  std::vector<unsigned char> in_memory((size + page_bytes - 1) / page_bytes);
  mincore(mapped, size, in_memory.data());
  munmap(mapped, size);
  std::uint64_t count = 0;
  // Only the lowest bit says that a page is resident. The page holding `to` isn't counted.
  for (std::uint64_t at = from / page_bytes; at < to / page_bytes; ++at) count += in_memory[at] & 1;
  return count;
}
