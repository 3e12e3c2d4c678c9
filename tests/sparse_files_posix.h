// Sparse files for the Linux tests, and what the system holds of them: their room on the
// disk and their pages in memory.
#ifndef TESTS_SPARSE_FILES_POSIX_H_
#define TESTS_SPARSE_FILES_POSIX_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The system's pages, the unit of the holes and of what it holds in memory.
inline constexpr std::uint64_t page_bytes = 4096;

// A sparse file of `size` bytes with the runs of data at their offsets, holes elsewhere
// (made with ftruncate); returns its bytes.
std::string WriteSparse(const std::string& path,
                        const std::vector<std::pair<std::uint64_t, std::string>>& data,
                        std::uint64_t size);
// The room the file takes on the disk (st_blocks).
std::uint64_t AllocatedBytes(const std::string& path);
// Pages of the file in [from, to) that the system holds in memory: a hole read as zeros
// comes into memory too, one passed over does not.
std::uint64_t PagesInMemory(const std::string& path, std::uint64_t from, std::uint64_t to);

#endif  // TESTS_SPARSE_FILES_POSIX_H_
