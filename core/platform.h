// The few questions the programs ask the file system beyond opening streams. Paths are
// handed over as the user typed them or the image gave them, byte for byte.
#ifndef CORE_PLATFORM_H_
#define CORE_PLATFORM_H_

#include <string>

// Whether the path names an existing folder.
bool IsFolder(const std::string& path);
// Asks the file system for one new folder; true if it was made.
bool MakeFolder(const std::string& path);
// Whether both paths name one existing file (the same file by two names, or a link).
bool SameFile(const std::string& first, const std::string& second);

#endif  // CORE_PLATFORM_H_
