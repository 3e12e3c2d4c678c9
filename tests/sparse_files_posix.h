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
// A letter for each 4 KiB block of the file, as the system tells its holes (SEEK_DATA,
// SEEK_HOLE): 'd' where the block holds data, '.' where it lies in a hole.
std::string BlockMap(const std::string& path);
// The same for a file of these bytes that keeps each block of zeros, and only those, as a
// hole: 'd' for a block that holds a byte other than zero.
std::string ZeroBlockMap(const std::string& bytes);
// Pages of the file in [from, to) that the system holds in memory: a hole read as zeros
// comes into memory too, one passed over does not.
std::uint64_t PagesInMemory(const std::string& path, std::uint64_t from, std::uint64_t to);

#endif  // TESTS_SPARSE_FILES_POSIX_H_
