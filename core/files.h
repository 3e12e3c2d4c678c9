// File helpers shared by the three programs.
#ifndef CORE_FILES_H_
#define CORE_FILES_H_

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

// Size of the open file in bytes; the read position is left where it was.
std::uint64_t FileSize(std::istream& file);
// Same for a named file, opened for reading and writing (never written) and closed again;
// ends the program through Error if it cannot be opened so.
std::uint64_t FileSize(const std::string& path);
// Copies `count` bytes from the read position of `from` to `to`, through `buffer` of
// `buffer_size` bytes; ends the program through Error, naming the file, when `from` ends
// early or a write fails.
void CopyBytes(std::istream& from, const std::string& from_name, std::ostream& to,
               const std::string& to_name, std::uint64_t count, char* buffer,
               std::uint64_t buffer_size);
// folder, "/", name: nothing added, dropped or normalised.
std::string MakeFileName(const std::string& folder, const std::string& name);

#endif  // CORE_FILES_H_
