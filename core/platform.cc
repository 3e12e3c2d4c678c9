#include "core/platform.h"

// Windows: the file streams hand a narrow path to the "A" calls, which read it in the ANSI
// code page, while std::filesystem converts it to UTF-16 by a mapping of its own; bytes
// 0x80-0x9F then come out as other characters, and a folder made through std::filesystem
// is not the one the streams open files in. So here every path goes to the "A" calls too.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <iostream>
#include <streambuf>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#endif

#include <cerrno>
#include <filesystem>
#include <system_error>
#endif

#include <algorithm>
#include <random>

namespace {

// A C string ends at a NUL byte, so a path holding one would open a shorter name.
bool HoldsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

bool (*interrupt_cleanup)() = nullptr;
const char* interrupt_message = "";

}  // namespace

std::string RandomSuffix() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  std::string suffix;
  for (int k = 0; k < 6; ++k) suffix += letters[pick(generator)];
  return suffix;
}

#ifdef _WIN32

bool WindowsNames() { return true; }

bool IsFolder(const std::string& path) {
  if (HoldsNul(path)) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeFolder(const std::string& path) {
  return !HoldsNul(path) && CreateDirectoryA(path.c_str(), nullptr) != 0;
}

namespace {

// Asks only to read the attributes, and shares everything: the file may be open in this
// program or in another one. Backup semantics let a folder be opened too.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  if (HoldsNul(path)) return false;
  const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return known;
}

}  // namespace

NativeFile OpenInput(const std::string& path, bool writable, InputKind& kind) {
  if (HoldsNul(path)) return no_file;
  // Sharing everything: another program, or this one, may hold the file open meanwhile, and
  // nothing is written through this handle. Without backup semantics a folder does not
  // open; a pipe or a console opens without a wait.
  const DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
  const HANDLE file =
      CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return no_file;
  BY_HANDLE_FILE_INFORMATION info;
  const bool folder = GetFileInformationByHandle(file, &info) != 0 &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  kind = GetFileType(file) == FILE_TYPE_DISK && !folder ? InputKind::regular : InputKind::other;
  return reinterpret_cast<NativeFile>(file);
}

std::int64_t ReadFromFileAt(NativeFile file, std::uint64_t offset, char* data, std::uint64_t size) {
  // The offset goes with the call, so two streams on one handle each keep their place.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // ReadFile counts in 32 bits.
  const DWORD chunk = size < (DWORD{1} << 30) ? static_cast<DWORD>(size) : (DWORD{1} << 30);
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(file), data, chunk, &got, &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

bool SameFile(const std::string& path, NativeFile file) {
  // Windows has no inode; a volume's serial number and the file's index on it are the
  // same whichever name or hard link the file is opened by.
  BY_HANDLE_FILE_INFORMATION named;
  BY_HANDLE_FILE_INFORMATION opened;
  if (!FileIdentity(path, named) ||
      !GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &opened)) {
    return false;
  }
  return named.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
         named.nFileIndexHigh == opened.nFileIndexHigh &&
         named.nFileIndexLow == opened.nFileIndexLow;
}

bool FileExists(const std::string& path) {
  return !HoldsNul(path) && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsWriteProtected(const std::string& path) {
  if (HoldsNul(path)) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void ForgetCachedBytes(const std::string&) {}

NativeFile CreateNewFile(const std::string& path) {
  if (HoldsNul(path)) return no_file;
  // Others may read it meanwhile, and delete it: an interrupt handler removes it by name.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return no_file;
  return reinterpret_cast<NativeFile>(file);
}

bool WriteToFile(NativeFile file, const char* data, std::uint64_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  while (size > 0) {
    // WriteFile counts in 32 bits.
    const DWORD chunk = size < (DWORD{1} << 30) ? static_cast<DWORD>(size) : (DWORD{1} << 30);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool WriteToFileAt(NativeFile file, std::uint64_t offset, const char* data, std::uint64_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER kept = {};
  LARGE_INTEGER at = {};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &kept, FILE_CURRENT) ||
      !SetFilePointerEx(handle, at, nullptr, FILE_BEGIN)) {
    return false;
  }
  const bool written = WriteToFile(file, data, size);
  return SetFilePointerEx(handle, kept, nullptr, FILE_BEGIN) && written;
}

// Windows shares blocks only on ReFS volumes, through calls that a console tool can't count
// on; the plain copy serves everywhere.
Clone CloneFile(NativeFile, NativeFile) { return Clone::not_here; }

std::uint64_t SizeOfFile(NativeFile file) {
  LARGE_INTEGER size = {};
  GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size);
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool ResizeFile(NativeFile file, std::uint64_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  LARGE_INTEGER at = {};
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

bool SyncAndCloseFile(NativeFile file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file);
  const bool synced = FlushFileBuffers(handle) != 0;
  const bool closed = CloseHandle(handle) != 0;
  return synced && closed;
}

void CloseFile(NativeFile file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

bool PutInPlace(const std::string& from, const std::string& to) {
  if (HoldsNul(to)) return false;
  // Write-through: the call returns only once the new name is on the disk.
  return MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RenameIfFree(const std::string& from, const std::string& to) {
  if (HoldsNul(from) || HoldsNul(to)) return false;
  // Without MOVEFILE_REPLACE_EXISTING the move fails where the name is taken.
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path) {
  return !HoldsNul(path) && DeleteFileA(path.c_str()) != 0;
}

FileFault LastFileFault() {
  switch (GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FileFault::full;
    case ERROR_FILE_TOO_LARGE:
      return FileFault::too_large;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return FileFault::refused;
    default:
      return FileFault::other;
  }
}

std::uint64_t LongestNameIn(const std::string& folder) {
  // A name part may have 255 characters, and through the narrow calls a whole path at most
  // MAX_PATH less its closing NUL, counted from the drive: a relative name is taken in the
  // current folder, whose own path counts too.
  constexpr std::uint64_t longest_part = 255;
  const std::string where = folder.empty() ? "." : folder;
  if (HoldsNul(where)) return longest_part;
  const DWORD full = GetFullPathNameA(where.c_str(), 0, nullptr, nullptr);
  if (full == 0) return longest_part;
  // `full` counts the NUL; one separator comes before the name.
  const std::uint64_t taken = full;
  if (taken + 1 >= MAX_PATH) return 0;
  return std::min<std::uint64_t>(longest_part, MAX_PATH - 1 - taken);
}

void StartPuttingOnDisk(NativeFile) {}

std::string FolderOf(const std::string& path) {
  const std::string::size_type separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// MoveFileExA wrote the new name through to the disk.
bool SyncFolder(const std::string&) { return true; }

void RemoveFileNow(const char* path) { DeleteFileA(path); }

namespace {

// Console mode exists for console windows only, not for pipes and files.
bool IsConsoleWindow(DWORD standard_handle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standard_handle), &mode) != 0;
}

// The handler runs on a thread of its own while the main thread goes on: both take this
// lock, so that the handler never meets a commit or a cleanup half done.
CRITICAL_SECTION& InterruptLock() {
  // Made in place: a critical section must not be copied once made.
  static CRITICAL_SECTION lock;
  static const bool made = (InitializeCriticalSection(&lock), true);
  static_cast<void>(made);
  return lock;
}

BOOL WINAPI InterruptHandler(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // Never left: the process ends below, or the default handler ends it, with the lock held,
  // so the main thread changes nothing more.
  EnterCriticalSection(&InterruptLock());
  // Nothing was unfinished: the default handler ends the program as it ends any program.
  if (!interrupt_cleanup()) return FALSE;
  WriteToErrorStreamNow(interrupt_message, static_cast<std::size_t>(lstrlenA(interrupt_message)));
  WriteToErrorStreamNow("\r\n", 2);
  ExitProcess(1);
}

}  // namespace

bool ErrorStreamIsTerminal() { return IsConsoleWindow(STD_ERROR_HANDLE); }

void WriteToErrorStreamNow(const char* text, std::size_t size) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(error, text, static_cast<DWORD>(size), &written, nullptr) || written == 0)
      return;
    text += written;
    size -= written;
  }
}

void OnInterrupt(bool (*cleanup)(), const char* message) {
  InterruptLock();
  interrupt_cleanup = cleanup;
  interrupt_message = message;
  SetConsoleCtrlHandler(InterruptHandler, TRUE);
}

InterruptsHeld::InterruptsHeld() { EnterCriticalSection(&InterruptLock()); }

InterruptsHeld::~InterruptsHeld() { LeaveCriticalSection(&InterruptLock()); }

FolderLock::FolderLock(const std::string& folder) {
  // Named by the folder's identity, not its path: one folder has many paths. A mutex whose
  // owner ended without releasing it is taken over.
  BY_HANDLE_FILE_INFORMATION info;
  if (!FileIdentity(folder.empty() ? "." : folder, info)) return;
  const std::string name =
      "Local\\gametype-tools-folder-" + std::to_string(info.dwVolumeSerialNumber) + "-" +
      std::to_string(info.nFileIndexHigh) + "-" + std::to_string(info.nFileIndexLow);
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return;
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return;
  }
  lock_ = reinterpret_cast<std::intptr_t>(mutex);
}

FolderLock::~FolderLock() {
  if (lock_ == -1) return;
  const HANDLE mutex = reinterpret_cast<HANDLE>(lock_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

std::string CurrentFolder() {
  const DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return ".";
  std::string folder(size, '\0');
  const DWORD length = GetCurrentDirectoryA(size, &folder[0]);
  if (length == 0 || length >= size) return ".";
  folder.resize(length);
  return folder;
}

std::string ConvertCodePage(const std::string& text, unsigned from, unsigned to) {
  if (from == to || text.empty()) return text;
  const int length = static_cast<int>(text.size());
  const int wide_length = MultiByteToWideChar(from, 0, text.data(), length, nullptr, 0);
  if (wide_length == 0) return text;
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(from, 0, text.data(), length, &wide[0], wide_length);
  // A best fit would turn a character that the page lacks into a look-alike ("\u0151" into
  // "o"), and so a typed name into the name of another file; '?' names no file at all.
  // UTF-8 and a few other pages take no flags.
  DWORD flags = WC_NO_BEST_FIT_CHARS;
  int narrow_length =
      WideCharToMultiByte(to, flags, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (narrow_length == 0) {
    flags = 0;
    narrow_length =
        WideCharToMultiByte(to, flags, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  }
  if (narrow_length == 0) return text;
  std::string converted(static_cast<std::size_t>(narrow_length), '\0');
  WideCharToMultiByte(to, flags, wide.data(), wide_length, &converted[0], narrow_length, nullptr,
                      nullptr);
  return converted;
}

namespace {

// Keeps what is written until the stream is flushed, then hands it on converted. Every
// message is flushed whole, so a character of a double-byte page is never cut in two.
class ConvertingBuffer : public std::streambuf {
 public:
  ConvertingBuffer(std::streambuf* target, unsigned from, unsigned to)
      : target_(target), from_(from), to_(to) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      pending_ += traits_type::to_char_type(c);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    return count;
  }
  int sync() override {
    const std::string converted = ConvertCodePage(pending_, from_, to_);
    pending_.clear();
    const std::streamsize count = static_cast<std::streamsize>(converted.size());
    if (target_->sputn(converted.data(), count) != count) return -1;
    return target_->pubsync();
  }

 private:
  std::streambuf* target_;
  unsigned from_;
  unsigned to_;
  std::string pending_;
};

// Puts the converting buffer in front of the stream's own for the rest of the run. Undone
// at exit before the standard streams' last flush, which must not reach a buffer that is
// gone.
struct ConvertedStream {
  ConvertedStream(std::ostream& stream, unsigned from, unsigned to)
      : stream(stream), original(stream.rdbuf()), buffer(original, from, to) {
    stream.rdbuf(&buffer);
  }
  ~ConvertedStream() {
    stream.flush();
    stream.rdbuf(original);
  }
  std::ostream& stream;
  std::streambuf* original;
  ConvertingBuffer buffer;
};

}  // namespace

std::string FromConsoleInput(const std::string& line) {
  static const bool typed = IsConsoleWindow(STD_INPUT_HANDLE);
  if (!typed) return line;
  return ConvertCodePage(line, GetConsoleCP(), GetACP());
}

void ConvertConsoleOutput() {
  const unsigned ansi = GetACP();
  const unsigned shown = GetConsoleOutputCP();
  if (ansi == shown) return;
  if (IsConsoleWindow(STD_OUTPUT_HANDLE)) {
    static ConvertedStream out(std::cout, ansi, shown);
  }
  if (IsConsoleWindow(STD_ERROR_HANDLE)) {
    static ConvertedStream err(std::cerr, ansi, shown);
  }
}

#else

namespace fs = std::filesystem;

bool WindowsNames() { return false; }

bool IsFolder(const std::string& path) {
  std::error_code error;
  return !HoldsNul(path) && fs::is_directory(path, error);
}

bool MakeFolder(const std::string& path) {
  std::error_code error;
  return !HoldsNul(path) && fs::create_directory(path, error);
}

NativeFile OpenInput(const std::string& path, bool writable, InputKind& kind) {
  if (HoldsNul(path)) return no_file;
  // Without a wait for the open alone: a pipe's would wait for a writer. No terminal
  // becomes the program's own, and no program it started would inherit the file.
  const int flags = (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int file;
  do {
    file = open(path.c_str(), flags);
  } while (file < 0 && errno == EINTR);
  if (file < 0) return no_file;
  struct stat info;
  const int status = fcntl(file, F_GETFL);
  // Reads wait again as usual, a disk's for its bytes.
  if (fstat(file, &info) != 0 || status == -1 || fcntl(file, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(file);
    return no_file;
  }
  kind = S_ISREG(info.st_mode)   ? InputKind::regular
         : S_ISBLK(info.st_mode) ? InputKind::disk
                                 : InputKind::other;
  return file;
}

std::int64_t ReadFromFileAt(NativeFile file, std::uint64_t offset, char* data, std::uint64_t size) {
  // Linux moves at most about 2 GiB in one read.
  const std::size_t chunk = size < (std::uint64_t{1} << 30) ? size : (std::size_t{1} << 30);
  ssize_t got;
  do {
    got = pread(static_cast<int>(file), data, chunk, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

bool SameFile(const std::string& path, NativeFile file) {
  struct stat named;
  struct stat opened;
  return !HoldsNul(path) && stat(path.c_str(), &named) == 0 &&
         fstat(static_cast<int>(file), &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return !HoldsNul(path) && lstat(path.c_str(), &info) == 0;
}

bool IsWriteProtected(const std::string& path) {
  // The effective user's rights, as an open for writing would meet them.
  // EPERM: an immutable file, which not even root may change.
  return !HoldsNul(path) && FileExists(path) &&
         faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
         (errno == EACCES || errno == EPERM);
}

void ForgetCachedBytes(const std::string& path) {
  // Only a regular file, never through a link: opening a FIFO or a device could wait or do
  // more than read.
  struct stat info;
  if (HoldsNul(path) || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return;
  posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
  close(file);
}

NativeFile CreateNewFile(const std::string& path) {
  if (HoldsNul(path)) return no_file;
  // 0666 less the umask: the mode that a file made by an output stream gets. O_EXCL never
  // follows a link, so nothing elsewhere is opened through this name.
  int file;
  do {
    file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (file < 0 && errno == EINTR);
  return file;
}

bool WriteToFile(NativeFile file, const char* data, std::uint64_t size) {
  while (size > 0) {
    // Linux moves at most about 2 GiB in one write.
    const std::size_t chunk = size < (std::uint64_t{1} << 30) ? size : (std::size_t{1} << 30);
    const ssize_t written = write(static_cast<int>(file), data, chunk);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::uint64_t>(written);
  }
  return true;
}

bool WriteToFileAt(NativeFile file, std::uint64_t offset, const char* data, std::uint64_t size) {
  while (size > 0) {
    const std::size_t chunk = size < (std::uint64_t{1} << 30) ? size : (std::size_t{1} << 30);
    const ssize_t written = pwrite(static_cast<int>(file), data, chunk, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::uint64_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

Clone CloneFile(NativeFile to, NativeFile from) {
#ifndef FICLONE
  static_cast<void>(to);
  static_cast<void>(from);
  return Clone::not_here;
#else
  if (ioctl(static_cast<int>(to), FICLONE, static_cast<int>(from)) == 0) return Clone::made;
  // Another file system than the result's, one that shares no blocks, a disk, or a kernel
  // without the call: the bytes are copied instead.
  switch (errno) {
    case EXDEV:
    case EINVAL:
    case EOPNOTSUPP:
    case ENOTTY:
    case ENOSYS:
    case EBADF:
    case EPERM:
      return Clone::not_here;
    default:
      return Clone::failed;
  }
#endif
}

std::uint64_t SizeOfFile(NativeFile file) {
  struct stat info;
  if (fstat(static_cast<int>(file), &info) != 0) return 0;
#if defined(__linux__)
  // A device's own size is 0; the disk behind it says how large it is.
  if (S_ISBLK(info.st_mode)) {
    std::uint64_t disk_size = 0;
    return ioctl(static_cast<int>(file), BLKGETSIZE64, &disk_size) == 0 ? disk_size : 0;
  }
#endif
  return static_cast<std::uint64_t>(info.st_size);
}

bool ResizeFile(NativeFile file, std::uint64_t size) {
  return ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0;
}

bool SyncAndCloseFile(NativeFile file) {
  const bool synced = fsync(static_cast<int>(file)) == 0;
  // A failed close still frees the descriptor on Linux; calling it again could close another.
  const bool closed = close(static_cast<int>(file)) == 0;
  return synced && closed;
}

void CloseFile(NativeFile file) { close(static_cast<int>(file)); }

bool PutInPlace(const std::string& from, const std::string& to) {
  return !HoldsNul(to) && rename(from.c_str(), to.c_str()) == 0;
}

bool RenameIfFree(const std::string& from, const std::string& to) {
  if (HoldsNul(from) || HoldsNul(to)) return false;
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system that can't refuse an existing name in the rename itself: the names are
  // new random ones, and the folder lock keeps the programs' own runs apart.
  struct stat info;
  if (lstat(to.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) { return !HoldsNul(path) && unlink(path.c_str()) == 0; }

FileFault LastFileFault() {
  switch (errno) {
    case ENOSPC:
    case EDQUOT:
      return FileFault::full;
    case EFBIG:
      return FileFault::too_large;
    case EPERM:
    case EACCES:
    case EBUSY:
    case ETXTBSY:
    case EROFS:
      return FileFault::refused;
    default:
      return FileFault::other;
  }
}

std::uint64_t LongestNameIn(const std::string& folder) {
  const long longest =
      HoldsNul(folder) ? -1 : pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  // What Linux's own file systems allow, where the folder can't tell.
  return longest > 0 ? static_cast<std::uint64_t>(longest) : 255;
}

void StartPuttingOnDisk(NativeFile file) {
#if defined(__linux__)
  // Only a hint: a failure here comes back from the sync that follows.
  sync_file_range(static_cast<int>(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  static_cast<void>(file);
#endif
}

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool SyncFolder(const std::string& folder) {
  const int file = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file < 0) return false;
  // Some file systems can't sync a folder and say so with EINVAL; their renames are as
  // safe as they can make them.
  const bool synced = fsync(file) == 0 || errno == EINVAL;
  close(file);
  return synced;
}

void RemoveFileNow(const char* path) { unlink(path); }

namespace {

// The signals that a user or the system sends to end a program, which end it unless it
// handles them: each would leave the temporaries behind.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};

void InterruptHandler(int signal_number) {
  if (!interrupt_cleanup()) {
    // Nothing was unfinished: end as the signal ends any program, so that what started this
    // one learns the truth, and say nothing that could be untrue.
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(1);
  }
  WriteToErrorStreamNow(interrupt_message, __builtin_strlen(interrupt_message));
  WriteToErrorStreamNow("\n", 1);
  _exit(1);
}

sigset_t EndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : ending_signals) sigaddset(&signals, signal_number);
  return signals;
}

// Holds nest; only the outermost one blocks and unblocks.
int interrupts_held = 0;

}  // namespace

bool ErrorStreamIsTerminal() { return isatty(2) != 0; }

void WriteToErrorStreamNow(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(2, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

void OnInterrupt(bool (*cleanup)(), const char* message) {
  interrupt_cleanup = cleanup;
  interrupt_message = message;
  struct sigaction action = {};
  action.sa_handler = InterruptHandler;
  sigfillset(&action.sa_mask);
  for (const int signal_number : ending_signals) {
    struct sigaction before = {};
    // nohup, or a shell's background job, starts a program with some of them ignored on
    // purpose.
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  // A file-size limit (ulimit -f) and a closed pipe raise these where a write would fail: the
  // write then fails, and the failure is reported and cleaned up like any other.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

InterruptsHeld::InterruptsHeld() {
  if (interrupts_held++ > 0) return;
  const sigset_t signals = EndingSignals();
  sigprocmask(SIG_BLOCK, &signals, nullptr);
}

InterruptsHeld::~InterruptsHeld() {
  if (--interrupts_held > 0) return;
  // A signal that came meanwhile is handled here, before the destructor returns.
  const sigset_t signals = EndingSignals();
  sigprocmask(SIG_UNBLOCK, &signals, nullptr);
}

FolderLock::FolderLock(const std::string& folder) {
  if (HoldsNul(folder)) return;
  const int file = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file < 0) return;
  int locked;
  do {
    locked = flock(file, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  // A file system without locks: the runs can't be kept apart there.
  if (locked != 0) {
    close(file);
    return;
  }
  lock_ = file;
}

FolderLock::~FolderLock() {
  if (lock_ >= 0) close(static_cast<int>(lock_));
}

std::string CurrentFolder() {
  std::error_code error;
  const fs::path folder = fs::current_path(error);
  return error ? "." : folder.string();
}

std::string ConvertCodePage(const std::string& text, unsigned, unsigned) { return text; }

std::string FromConsoleInput(const std::string& line) { return line; }

void ConvertConsoleOutput() {}

#endif
