// The few questions the programs ask the file system beyond opening streams, and the calls
// that write a result whole or not at all. Paths are handed over as the user typed them or
// the image gave them, byte for byte; a path holding a NUL byte names no file.
#ifndef CORE_PLATFORM_H_
#define CORE_PLATFORM_H_

#include <cstdint>
#include <string>

// Whether the path names an existing folder.
bool IsFolder(const std::string& path);
// Whether the path names a regular file (a link to one counts).
bool IsRegularFile(const std::string& path);
// Whether the path names something an image can be read from without blocking and that
// ends: a regular file, or a disk itself (a block device on Linux).
bool IsImageFile(const std::string& path);
// Asks the file system for one new folder; true if it was made.
bool MakeFolder(const std::string& path);
// Whether both paths name one existing file (the same file by two names, or a link).
bool SameFile(const std::string& first, const std::string& second);
// Whether a file of that name exists (a link counts, whatever it points to).
bool FileExists(const std::string& path);
// Whether an existing file of that name may not be written by this user.
bool IsWriteProtected(const std::string& path);
// Whether names follow Windows' rules (core/names.h): true in the Windows build.
bool WindowsNames();

// An open file for writing: a descriptor on Linux, a HANDLE on Windows.
using NativeFile = std::intptr_t;
inline constexpr NativeFile no_file = -1;
// Creates a file of that name that did not exist before, for writing, with the mode that
// any newly created file gets; no_file if it can't.
NativeFile CreateNewFile(const std::string& path);
// Writes all `size` bytes at the file's position; false if any could not be written.
bool WriteToFile(NativeFile file, const char* data, std::uint64_t size);
// Asks the system to put the file's bytes on the disk, then closes the file; false if
// either failed, the file closed all the same.
bool SyncAndCloseFile(NativeFile file);
void CloseFile(NativeFile file);
// Gives the file `from` the name `to` in one step, replacing a file of that name.
bool PutInPlace(const std::string& from, const std::string& to);
// Puts the folder that holds `path` on the disk, so that a rename into it lasts a power cut.
bool SyncFolderOf(const std::string& path);
// Removes a file by name; safe to call from an interrupt handler.
void RemoveFileNow(const char* path);
// A few random letters and digits, to name a temporary file that nothing else uses.
std::string RandomSuffix();

// Makes Ctrl-C, Ctrl-Break, a closed console window (Windows), SIGINT, SIGTERM and SIGHUP
// (Linux) run `cleanup`, write `message` and a line end on the error stream, and end the
// program with exit status 1. `cleanup` must do only what a signal handler may.
void OnInterrupt(void (*cleanup)(), const char* message);

#endif  // CORE_PLATFORM_H_
