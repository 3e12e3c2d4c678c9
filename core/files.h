// File helpers shared by the programs.
#ifndef CORE_FILES_H_
#define CORE_FILES_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "core/output.h"

// Size of the open file in bytes; the read position is left where it was.
std::uint64_t FileSize(std::istream& file);
// Bytes that a copy moves per read and write. On a cached 1 GiB image slotwrite took 1.12 s
// and imgwrap 1.66 s with 16 KiB blocks, 0.79 s and 0.70 s with 1 MiB ones; cp took 0.76 s.
// Writing at the output's block boundaries (imgwrap's image starts 379 bytes in) made no
// difference that showed.
inline constexpr std::uint64_t copy_block_length = 1024 * 1024;
// Frees a copy buffer as it was taken: aligned.
struct CopyBufferDelete {
  void operator()(char* buffer) const;
};
using CopyBuffer = std::unique_ptr<char[], CopyBufferDelete>;
// A buffer of copy_block_length bytes for CopyBytes, at a page-aligned address; ends the
// program through Error if there is no memory for it.
CopyBuffer NewCopyBuffer();
// Copies `count` bytes from the read position of `from` to `to`, through `buffer` of
// `buffer_size` bytes; ends the program through Error, naming the file, when `from` ends
// early or a write fails.
void CopyBytes(std::istream& from, const std::string& from_name, OutputFile& to,
               std::uint64_t count, char* buffer, std::uint64_t buffer_size);
// Ends the program: `path` held fewer bytes than measured.
[[noreturn]] void ReadEndedEarly(const std::string& path);
// The message for a result that could not be written whole.
std::string WriteFailedMessage(const std::string& path);
// The new version beside its input: the input's folder part as typed, then "New version of "
// and the input's own name (core/platform.h FolderOf says where the folder part ends).
std::string NewVersionName(const std::string& input_name);
// The same with "Raw binary image of ", beside the backup.
std::string RawImageName(const std::string& backup_name);
// folder, "/", name: nothing added, dropped or normalised.
std::string MakeFileName(const std::string& folder, const std::string& name);

#endif  // CORE_FILES_H_
