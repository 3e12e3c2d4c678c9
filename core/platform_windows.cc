// The system's calls for the Windows programs (core/platform.h); the Linux programs have
// theirs in core/platform_posix.cc.
//
// Paths come in the ANSI code page, as the "A" calls take them, and go to the "W" calls
// converted from it as the "A" calls convert them (std::filesystem maps bytes 0x80-0x9F to
// other characters): the "A" calls take MAX_PATH characters at most, and deep Documents or
// OneDrive folders hold longer paths. A path that long goes in the \\?\ form, full, which
// takes 32,767; names that come back are converted to the ANSI code page.
#include "core/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <streambuf>
#include <utility>

namespace {

// A C string ends at a NUL byte, so a path holding one would open a shorter name.
bool HoldsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// The text in UTF-16, from the ANSI code page.
std::wstring Widened(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int wide_length = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  if (wide_length > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), length, &wide[0], wide_length);
  return wide;
}

// The text in the ANSI code page, as the "A" calls give names back.
std::string Narrowed(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const int narrow_length =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(narrow_length), '\0');
  if (narrow_length > 0) {
    WideCharToMultiByte(CP_ACP, 0, wide.data(), length, &narrow[0], narrow_length, nullptr,
                        nullptr);
  }
  return narrow;
}

// The full path that a path names, as Windows makes it: from the current folder, "/" as
// "\\", "." and ".." taken out; empty where it can't.
std::wstring FullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) return std::wstring();
  full.resize(length);
  return full;
}

// Up to this many characters a path goes as it is: MAX_PATH less the NUL, and less the 8.3
// name that CreateDirectory keeps room for in a folder's path.
constexpr std::size_t short_path_most = MAX_PATH - 12;

// The path as the "W" calls take it: a longer one full and in the \\?\ form, which Windows
// passes on as it is, so that it is made full first. \\.\ names a device, and is no file's.
std::wstring WidePath(const std::string& path) {
  const std::wstring wide = Widened(path);
  const std::wstring full = FullPath(wide);
  if (full.size() <= short_path_most) return wide;
  if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool (*interrupt_cleanup)() = nullptr;
const char* interrupt_message = "";
// Set by the handler before it waits for the lock; from then on the process only ends.
std::atomic<bool> interrupt_waiting{false};
// How deep this thread holds the lock through InterruptsHeld, and whether it is the
// handler's own.
thread_local int interrupts_held_depth = 0;
thread_local bool handler_thread = false;

}  // namespace

// As the copies moved before they went through core/copy: 1 MiB reads and writes, which no
// measurement on Windows has questioned.
const std::uint64_t memory_copy_piece = 1024 * 1024;
const std::uint64_t shifted_memory_copy_piece = 1024 * 1024;

bool WindowsNames() { return true; }

bool IsFolder(const std::string& path) {
  if (HoldsNul(path)) return false;
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeFolder(const std::string& path) {
  return !HoldsNul(path) && CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

namespace {

// Asks only to read the attributes, and shares everything: the file may be open in this
// program or in another one. Backup semantics let a folder be opened too.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  if (HoldsNul(path)) return false;
  const HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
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
  const HANDLE file = CreateFileW(WidePath(path).c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// NTFS keeps holes only in files marked sparse, and tells them through a call of its own
// (FSCTL_QUERY_ALLOCATED_RANGES): here every byte counts as data, read and copied.
DataRun NextDataRun(NativeFile, std::uint64_t offset) { return {offset, ~std::uint64_t{0}}; }

// The scan reads here: a map's pages that fail to read raise an exception on Windows, which
// the programs would have to catch in each routine that touches them, and no measurement of
// a map on Windows has said what it would gain.
FileView::~FileView() {}

bool FileView::Map(NativeFile, std::uint64_t, std::uint64_t) { return false; }

void FileView::Release(const char*) {}

void FileView::Unmap() {}

bool FileView::Faulted() const { return false; }

std::uint64_t MinorFaultsOfThisThread() { return 0; }

// Windows doesn't tell which pages of a file it holds: the scan reads an image in order.
std::uint64_t BytesInMemory(NativeFile, std::uint64_t, std::uint64_t) { return 0; }

std::uint64_t AvailableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  std::uint64_t cores = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1) ++cores;
  }
  return cores > 0 ? cores : 1;
}

bool FileExists(const std::string& path) {
  return !HoldsNul(path) && GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsWriteProtected(const std::string& path) {
  if (HoldsNul(path)) return false;
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void ForgetCachedBytes(const std::string&) {}

NativeFile CreateNewFile(const std::string& path) {
  if (HoldsNul(path)) return no_file;
  // Others may read it meanwhile, and delete it: an interrupt handler removes it by name.
  const HANDLE file =
      CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return no_file;
  return reinterpret_cast<NativeFile>(file);
}

bool LockAsOwn(NativeFile file) {
  OVERLAPPED whole = {};
  return LockFileEx(reinterpret_cast<HANDLE>(file),
                    LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole) != 0;
}

bool LeftByACutRun(const std::string& path) {
  if (HoldsNul(path)) return false;
  const HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& time) {
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  };
  // In ticks of 100 ns.
  const bool settled = GetFileInformationByHandle(file, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
                       ticks(now) >= ticks(info.ftLastWriteTime) + 20000000;
  OVERLAPPED whole = {};
  const bool left = settled && LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                                          0, MAXDWORD, MAXDWORD, &whole) != 0;
  CloseHandle(file);
  return left;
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
  const DWORD write_error = GetLastError();
  const bool put_back = SetFilePointerEx(handle, kept, nullptr, FILE_BEGIN) != 0;
  // The write's failure is the one to report, not the state that putting the position back
  // leaves.
  if (!written) SetLastError(write_error);
  return put_back && written;
}

// CopyFileEx copies whole files only; the copy through memory serves.
bool SystemCopyServes(NativeFile) { return false; }

std::int64_t CopyInsideSystem(NativeFile, std::uint64_t, NativeFile, std::uint64_t, std::uint64_t) {
  return -1;
}

bool MakeSparse(NativeFile file) {
  // Only a file marked sparse keeps a range that no write reached as a hole. In any other,
  // what SetEndOfFile adds has no contents that Windows promises, so the copy writes every
  // zero there.
  DWORD returned = 0;
  return DeviceIoControl(reinterpret_cast<HANDLE>(file), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0,
                         &returned, nullptr) != 0;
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
  const DWORD sync_error = GetLastError();
  const bool closed = CloseHandle(handle) != 0;
  // The flush's failure is the one to report: the close after it may fail for the same cause.
  if (!synced) SetLastError(sync_error);
  return synced && closed;
}

void CloseFile(NativeFile file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

bool PutInPlace(const std::string& from, const std::string& to) {
  if (HoldsNul(to)) return false;
  // Write-through: the call returns only once the new name is on the disk.
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RenameIfFree(const std::string& from, const std::string& to) {
  if (HoldsNul(from) || HoldsNul(to)) return false;
  // Without MOVEFILE_REPLACE_EXISTING the move fails where the name is taken.
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path) {
  return !HoldsNul(path) && DeleteFileW(WidePath(path).c_str()) != 0;
}

FileFault LastFileFault() {
  const DWORD code = GetLastError();
  FileFault fault;
  char* text = nullptr;
  // The system's words in the ANSI code page, which the console output is converted from.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (length > 0 && text != nullptr) {
    fault.text.assign(text, length);
    LocalFree(text);
  }
  // It ends with a full stop and a line end; the messages put their own.
  const std::string::size_type last = fault.text.find_last_not_of(". \r\n");
  fault.text.resize(last == std::string::npos ? 0 : last + 1);
  if (fault.text.empty()) fault.text = "Windows error " + std::to_string(code);
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      fault.kind = FaultKind::full;
      break;
    case ERROR_FILE_TOO_LARGE:
      fault.kind = FaultKind::too_large;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      fault.kind = FaultKind::refused;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      fault.kind = FaultKind::too_many_open;
      break;
    case ERROR_WRITE_PROTECT:
      fault.kind = FaultKind::read_only;
      break;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_DISK_OPERATION_FAILED:
      fault.kind = FaultKind::io_error;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      fault.kind = FaultKind::name_too_long;
      break;
    default:
      fault.kind = FaultKind::other;
      break;
  }
  return fault;
}

std::uint64_t LongestNameIn(const std::string& folder) {
  // A name part may have 255 characters, and a whole path in the \\?\ form 32,767 with its
  // closing NUL, counted from the drive: a relative name is taken in the current folder,
  // whose own path counts too.
  constexpr std::uint64_t longest_part = 255;
  constexpr std::uint64_t longest_path = 32767 - 1 - 4;
  const std::string where = folder.empty() ? "." : folder;
  if (HoldsNul(where)) return longest_part;
  const std::wstring full = FullPath(Widened(where));
  if (full.empty()) return longest_part;
  // One separator comes before the name.
  const std::uint64_t taken = full.size() + 1;
  if (taken >= longest_path) return 0;
  return std::min<std::uint64_t>(longest_part, longest_path - taken);
}

void StartPuttingOnDisk(NativeFile) {}
void StartPuttingOnDisk(NativeFile, std::uint64_t, std::uint64_t) {}

// FlushFileBuffers puts a whole file on the disk, its size and names too, and waits for the
// disk's own cache: asked after each piece, it would make the copy wait for the disk at
// every step.
bool WaitUntilOnDisk(NativeFile, std::uint64_t, std::uint64_t) { return true; }
// For the same reason no flush goes beside a copy: the sync at the end waits for the disk.
const bool flush_beside_copy = false;
bool FlushToDisk(NativeFile) { return true; }

std::string FolderOf(const std::string& path) {
  const std::string::size_type separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// MoveFileExA wrote the new name through to the disk.
bool SyncFolder(const std::string&) { return true; }

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (HoldsNul(folder)) return names;
  // FolderOf ends a folder with its separator, and gives "" for the current one.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(WidePath(folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = Narrowed(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// The handler runs on a thread of its own, not in a signal: it may convert the name.
void RemoveFileNow(const char* path) { DeleteFileW(WidePath(path).c_str()); }

void RemoveFolderIfEmptyNow(const char* path) { RemoveDirectoryW(WidePath(path).c_str()); }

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
  handler_thread = true;
  interrupt_waiting = true;
  EnterCriticalSection(&InterruptLock());
  // Nothing was unfinished: the default handler ends the program as it ends any program.
  if (!interrupt_cleanup()) return FALSE;
  WriteToErrorStreamNow(interrupt_message, static_cast<std::size_t>(lstrlenA(interrupt_message)));
  WriteToErrorStreamNow("\r\n", 2);
  ExitProcess(1);
}

}  // namespace

bool ErrorStreamIsTerminal() { return IsConsoleWindow(STD_ERROR_HANDLE); }

bool InputIsTerminal() { return IsConsoleWindow(STD_INPUT_HANDLE); }

bool OutputIsTerminal() { return IsConsoleWindow(STD_OUTPUT_HANDLE); }

bool NamesInUtf8() { return false; }

std::size_t ErrorStreamColumns() {
  // The buffer's width, which the console wraps at, not the window's, which may show less
  // of it.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) || info.dwSize.X <= 0) {
    return 0;
  }
  return static_cast<std::size_t>(info.dwSize.X);
}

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

void SetInterruptMessage(const char* message) { interrupt_message = message; }

void OnInterrupt(bool (*cleanup)(), const char* message) {
  InterruptLock();
  interrupt_cleanup = cleanup;
  interrupt_message = message;
  // Each call would add the handler to Windows' list once more.
  static bool handler_added = false;
  if (!handler_added) handler_added = SetConsoleCtrlHandler(InterruptHandler, TRUE) != 0;
}

InterruptsHeld::InterruptsHeld() {
  EnterCriticalSection(&InterruptLock());
  ++interrupts_held_depth;
}

InterruptsHeld::~InterruptsHeld() {
  --interrupts_held_depth;
  LeaveCriticalSection(&InterruptLock());
  // An interrupt that waited for this is told now, as on Linux, where the signal comes as
  // soon as it is let through: this thread would otherwise go on, and the message tell a
  // later moment than the one that it came at. The handler ends the process.
  if (interrupts_held_depth == 0 && interrupt_waiting && !handler_thread) {
    for (;;) Sleep(INFINITE);
  }
}

void EndAfterLastWait(bool got_nothing) {
  // A pipe's read is never ended by Ctrl-C: only a console's is, which a run ends otherwise
  // only by a key.
  if (got_nothing && IsConsoleWindow(STD_INPUT_HANDLE)) Sleep(250);
  // Never let go: the program ends now, and a handler that comes later finds nothing to tell.
  // The main thread may take it again as it ends, for the lock is its own.
  EnterCriticalSection(&InterruptLock());
}

std::thread StartThreadWithoutInterrupts(std::function<void()> run) {
  return std::thread(std::move(run));
}

namespace {

// The lock that the program holds, for LetGoOfFolderLock.
std::intptr_t* held_lock = nullptr;

void ReleaseFolderLock(std::intptr_t lock) {
  const HANDLE mutex = reinterpret_cast<HANDLE>(lock);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace

FolderLock::FolderLock(const std::string& folder, const std::string& waiting) {
  // Named by the folder's identity, not its path: one folder has many paths. A mutex whose
  // owner ended without releasing it is taken over.
  BY_HANDLE_FILE_INFORMATION info;
  if (!FileIdentity(folder.empty() ? "." : folder, info)) return;
  const std::string name =
      "Local\\gametype-tools-folder-" + std::to_string(info.dwVolumeSerialNumber) + "-" +
      std::to_string(info.nFileIndexHigh) + "-" + std::to_string(info.nFileIndexLow);
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return;
  // Tried for half a second first, then waited for, told.
  DWORD waited = WaitForSingleObject(mutex, 500);
  if (waited == WAIT_TIMEOUT) {
    std::cerr << waiting << std::endl;
    waited = WaitForSingleObject(mutex, INFINITE);
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return;
  }
  lock_ = reinterpret_cast<std::intptr_t>(mutex);
  held_lock = &lock_;
}

FolderLock::~FolderLock() {
  if (held_lock == &lock_) held_lock = nullptr;
  if (lock_ != -1) ReleaseFolderLock(lock_);
}

// Error runs on the thread that took the mutex, the only one that may release it.
void LetGoOfFolderLock() {
  if (held_lock == nullptr) return;
  ReleaseFolderLock(*held_lock);
  *held_lock = -1;
  held_lock = nullptr;
}

std::string CurrentFolder() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return ".";
  std::wstring folder(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, &folder[0]);
  if (length == 0 || length >= size) return ".";
  folder.resize(length);
  return Narrowed(folder);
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
