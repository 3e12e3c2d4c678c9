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
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#endif

#include <random>

namespace {

// A C string ends at a NUL byte, so a path holding one would open a shorter name.
bool HoldsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

void (*interrupt_cleanup)() = nullptr;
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

namespace {

// What the path opens as, asking for nothing but its attributes and sharing everything: a
// pipe or a console must not be waited on, and another program may hold the file open.
DWORD FileTypeOf(const std::string& path) {
  if (HoldsNul(path)) return FILE_TYPE_UNKNOWN;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return FILE_TYPE_UNKNOWN;
  }
  const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FILE_TYPE_UNKNOWN;
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  return type;
}

}  // namespace

bool IsRegularFile(const std::string& path) { return FileTypeOf(path) == FILE_TYPE_DISK; }

bool IsImageFile(const std::string& path) { return FileTypeOf(path) == FILE_TYPE_DISK; }

bool MakeFolder(const std::string& path) {
  return !HoldsNul(path) && CreateDirectoryA(path.c_str(), nullptr) != 0;
}

namespace {

// Backup semantics let a folder be opened too.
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

bool SameFile(const std::string& first, const std::string& second) {
  // Windows has no inode; a volume's serial number and the file's index on it are the
  // same whichever name or hard link the file is opened by.
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  if (!FileIdentity(first, a) || !FileIdentity(second, b)) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool FileExists(const std::string& path) {
  return !HoldsNul(path) && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsWriteProtected(const std::string& path) {
  if (HoldsNul(path)) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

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

bool SyncFolderOf(const std::string&) { return true; }

void RemoveFileNow(const char* path) { DeleteFileA(path); }

namespace {

BOOL WINAPI InterruptHandler(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  interrupt_cleanup();
  DWORD written = 0;
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  WriteFile(error, interrupt_message, static_cast<DWORD>(lstrlenA(interrupt_message)), &written,
            nullptr);
  WriteFile(error, "\r\n", 2, &written, nullptr);
  ExitProcess(1);
}

}  // namespace

void OnInterrupt(void (*cleanup)(), const char* message) {
  interrupt_cleanup = cleanup;
  interrupt_message = message;
  SetConsoleCtrlHandler(InterruptHandler, TRUE);
}

#else

namespace fs = std::filesystem;

bool WindowsNames() { return false; }

bool IsFolder(const std::string& path) {
  std::error_code error;
  return !HoldsNul(path) && fs::is_directory(path, error);
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return !HoldsNul(path) && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsImageFile(const std::string& path) {
  struct stat info;
  return !HoldsNul(path) && stat(path.c_str(), &info) == 0 &&
         (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
}

bool MakeFolder(const std::string& path) {
  std::error_code error;
  return !HoldsNul(path) && fs::create_directory(path, error);
}

bool SameFile(const std::string& first, const std::string& second) {
  std::error_code error;
  return !HoldsNul(first) && !HoldsNul(second) && fs::equivalent(first, second, error);
}

bool FileExists(const std::string& path) {
  struct stat info;
  return !HoldsNul(path) && lstat(path.c_str(), &info) == 0;
}

bool IsWriteProtected(const std::string& path) {
  // The effective user's rights, as an open for writing would meet them.
  return !HoldsNul(path) && FileExists(path) &&
         faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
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

bool SyncFolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int file = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file < 0) return false;
  // Some file systems can't sync a folder and say so with EINVAL; their renames are as
  // safe as they can make them.
  const bool synced = fsync(file) == 0 || errno == EINVAL;
  close(file);
  return synced;
}

void RemoveFileNow(const char* path) { unlink(path); }

namespace {

void InterruptHandler(int) {
  interrupt_cleanup();
  const ssize_t ignored = write(2, interrupt_message, __builtin_strlen(interrupt_message));
  const ssize_t ignored_too = write(2, "\n", 1);
  static_cast<void>(ignored);
  static_cast<void>(ignored_too);
  _exit(1);
}

}  // namespace

void OnInterrupt(void (*cleanup)(), const char* message) {
  interrupt_cleanup = cleanup;
  interrupt_message = message;
  struct sigaction action = {};
  action.sa_handler = InterruptHandler;
  sigfillset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal_number, &action, nullptr);
  }
}

#endif
