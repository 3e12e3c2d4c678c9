// The system's calls for the Linux programs (core/platform.h); the Windows programs have
// theirs in core/platform_windows.cc.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform.h"

#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>
#include <utility>

namespace {

// A C string ends at a NUL byte, so a path holding one would open a shorter name.
bool HoldsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

bool (*interrupt_cleanup)() = nullptr;
const char* interrupt_message = "";

}  // namespace

namespace fs = std::filesystem;

// The size of a write is also the size of what the system makes of it in memory, and pieces
// of 256 KiB and more at offsets that their size aligns are now and then slow to get. On 512
// MiB of random bytes, cached, on ext4, against cp and sync in 11 to 21 paired runs: with the
// pages alike (slotwrite) 1 MiB pieces took 0.84 to 0.93 times cp's time, but single runs 4.9
// to 6.1 times; 128 KiB pieces 0.94 to 0.98 times in six sweeps, 64 KiB 0.99.
const std::uint64_t memory_copy_piece = 128 * 1024;
// Shifted, the reads start at the input's page boundaries and the writes fall off the
// result's, where nothing large is made: imgwrap took 0.87 to 0.91 times cp's time so with 1
// MiB pieces, 0.96 to 0.98 with them written at the result's page boundaries, and 1.13 to 1.23
// with 128 KiB pieces either way; imgunwrap 0.88 to 0.93 with any of these.
const std::uint64_t shifted_memory_copy_piece = 1024 * 1024;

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
  if (HoldsNul(path)) {
    errno = ENOENT;
    return no_file;
  }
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

DataRun NextDataRun(NativeFile file, std::uint64_t offset) {
  constexpr std::uint64_t no_end = ~std::uint64_t{0};
  const int descriptor = static_cast<int>(file);
  // The descriptor's position moves, but nothing reads at it: every read gives its offset.
  const off_t data = lseek(descriptor, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) {
    // No data from `offset` to the end. Any other failure: a file system that can't tell.
    if (errno != ENXIO) return {offset, no_end};
    const std::uint64_t end = std::max(SizeOfFile(file), offset);
    return {end, end};
  }
  const off_t hole = lseek(descriptor, data, SEEK_HOLE);
  if (hole < data) return {static_cast<std::uint64_t>(data), no_end};
  return {static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole)};
}

namespace {

// The views mapped now, as the fault handler sees them: their pages, and whether one of them
// failed. A scan maps one view at a time (its threads read their parts); the other slots
// leave room, and a slot is taken in one step, so that views mapped on two threads at once
// never share one.
struct ViewSlot {
  std::atomic<char*> start{nullptr};  // nullptr while the slot is free
  std::atomic<char*> end{nullptr};
  volatile sig_atomic_t faulted = 0;
};
ViewSlot view_slots[64];
// What a slot's start holds while the thread that took it maps its view.
char* const slot_taken = reinterpret_cast<char*>(1);
std::uintptr_t page_size = 0;
// SIGBUS's action before the views' handler took it.
struct sigaction bus_before;

void ViewFaultHandler(int, siginfo_t* info, void*) {
  // si_code > 0: the system raised it for a touch of memory, not a program that sent it.
  char* const address = static_cast<char*>(info->si_addr);
  for (ViewSlot& slot : view_slots) {
    char* const start = slot.start.load();
    char* const end = slot.end.load();
    if (info->si_code <= 0 || start == nullptr || start == slot_taken || address < start ||
        address >= end) {
      continue;
    }
    // Zeros from the page that failed to the view's end, in place of the file's pages: the
    // touch is made again and reads them. A fault in the file there would only come again.
    char* const page = address - reinterpret_cast<std::uintptr_t>(address) % page_size;
    if (mmap(page, static_cast<std::size_t>(end - page), PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      slot.faulted = 1;
      return;
    }
  }
  // No view's, or no zeros to put there: the fault comes again, or the signal that was
  // sent is raised again, and ends the program as it would have.
  sigaction(SIGBUS, &bus_before, nullptr);
  if (info->si_code <= 0) raise(SIGBUS);
}

}  // namespace

FileView::~FileView() { Unmap(); }

bool FileView::Map(NativeFile file, std::uint64_t offset, std::uint64_t length) {
  Unmap();
  static const bool guarded = [] {
    page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = ViewFaultHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &bus_before) == 0;
  }();
  struct stat info;
  if (!guarded || length == 0 || fstat(static_cast<int>(file), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return false;
  }
  // Taken in one step: the scan's threads map views at once. The handler passes over a
  // slot being taken.
  ViewSlot* slot = nullptr;
  for (ViewSlot& free_slot : view_slots) {
    char* expected = nullptr;
    if (free_slot.start.compare_exchange_strong(expected, slot_taken)) {
      slot = &free_slot;
      break;
    }
  }
  if (slot == nullptr) return false;
  const std::uint64_t start = offset - offset % page_size;
  const std::size_t mapped = static_cast<std::size_t>(offset + length - start);
  void* const map = mmap(nullptr, mapped, PROT_READ, MAP_SHARED, static_cast<int>(file),
                         static_cast<off_t>(start));
  if (map == MAP_FAILED) {
    slot->start.store(nullptr);
    return false;
  }
  // Read ahead as for read(): a cold image's pages come from the disk in long runs, where
  // a map's faults would read a little around each page. On 2 GiB of random bytes, its
  // pages dropped from memory first, a map without it took 1.0 and 1.1 s, with it 0.6 and
  // 0.7 s, cat 0.9 s.
  madvise(map, mapped, MADV_SEQUENTIAL);
  slot->faulted = 0;
  slot->end.store(static_cast<char*>(map) + mapped);
  slot->start.store(static_cast<char*>(map));
  slot_ = static_cast<int>(slot - view_slots);
  bytes_ = static_cast<const char*>(map) + (offset - start);
  end_ = bytes_ + length;
  offset_ = offset;
  return true;
}

void FileView::Release(const char* before) {
  if (slot_ < 0) return;
  ViewSlot& slot = view_slots[slot_];
  char* const start = slot.start.load();
  char* const until = start + static_cast<std::uintptr_t>(before - start) / page_size * page_size;
  if (until <= start) return;
  // The handler no longer takes a fault there for this view's before the pages go.
  slot.start.store(until);
  munmap(start, static_cast<std::size_t>(until - start));
  if (until > bytes_) {
    offset_ += static_cast<std::uint64_t>(until - bytes_);
    bytes_ = until;
  }
}

void FileView::Unmap() {
  if (slot_ < 0) return;
  ViewSlot& slot = view_slots[slot_];
  char* const start = slot.start.load();
  char* const end = slot.end.load();
  slot.start.store(nullptr);
  munmap(start, static_cast<std::size_t>(end - start));
  slot_ = -1;
  bytes_ = end_ = nullptr;
  offset_ = 0;
}

std::uint64_t BytesInMemory(NativeFile file, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return 0;
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t start = offset - offset % page;
  const std::size_t mapped = static_cast<std::size_t>(offset + length - start);
  // A map that is never touched costs no read; the system tells what it holds of its pages.
  void* const map =
      mmap(nullptr, mapped, PROT_READ, MAP_SHARED, static_cast<int>(file), static_cast<off_t>(start));
  if (map == MAP_FAILED) return 0;
  std::vector<unsigned char> held((mapped + page - 1) / page);
  std::uint64_t pages = 0;
  if (mincore(map, mapped, held.data()) == 0) {
    for (const unsigned char page_held : held) pages += page_held & 1;
  }
  munmap(map, mapped);
  // The first and last pages, partly outside, count whole.
  return std::min(pages * page, length);
}

std::uint64_t AvailableCores() {
  std::uint64_t cores = 0;
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<std::uint64_t>(CPU_COUNT(&set));
  // A container's quota (cgroup v2 cpu.max: "QUOTA PERIOD", or "max" for none), in the
  // program's own group, as /proc/self/cgroup names it.
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    if (line.compare(0, 3, "0::") != 0) continue;
    std::ifstream limit("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
    std::string quota;
    std::uint64_t period = 0;
    if (limit >> quota >> period && quota != "max" && period > 0) {
      const std::uint64_t granted =
          (std::strtoull(quota.c_str(), nullptr, 10) + period - 1) / period;
      if (granted > 0 && (cores == 0 || granted < cores)) cores = granted;
    }
  }
#endif
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

std::uint64_t MinorFaultsOfThisThread() {
#if defined(RUSAGE_THREAD)
  struct rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) == 0) return static_cast<std::uint64_t>(usage.ru_minflt);
#endif
  return 0;
}

bool FileView::Faulted() const {
  // Not ahead of the reads that it vouches for.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return slot_ >= 0 && view_slots[slot_].faulted != 0;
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

bool LockAsOwn(NativeFile file) { return flock(static_cast<int>(file), LOCK_EX | LOCK_NB) == 0; }

bool LeftByACutRun(const std::string& path) {
  if (HoldsNul(path)) return false;
  // Not through a link, and without waiting on a pipe that took the name.
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file < 0) return false;
  struct stat info;
  const bool settled = fstat(file, &info) == 0 && S_ISREG(info.st_mode) &&
                       time(nullptr) - info.st_mtime >= 2;
  // The lock is let go of with the file, at once.
  const bool left = settled && flock(file, LOCK_EX | LOCK_NB) == 0;
  close(file);
  return left;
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

bool SystemCopyServes(NativeFile to) {
  // Where the bytes are in this machine's memory, the system copies them itself through it,
  // 64 KiB at a time. Copying 512 MiB of random bytes, cached, against cp and sync: slotwrite
  // took 1.01 to 1.09 times cp's time through copy_file_range in 1 MiB calls (six sweeps of
  // 11 to 21 paired runs) and 0.94 to 0.98 through memory; a copy alone, 11 runs, 1.11 and 0.98
  // on tmpfs, 0.93 and 0.84 on XFS without shared blocks. Where files share blocks (XFS,
  // btrfs), slotwrite clones the image first (CloneFile), and shifted copies can't share.
#if defined(__linux__)
  struct statfs info;
  if (fstatfs(static_cast<int>(to), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
#else
  static_cast<void>(to);
  return false;
#endif
}

std::int64_t CopyInsideSystem(NativeFile from, std::uint64_t from_offset, NativeFile to,
                              std::uint64_t to_offset, std::uint64_t size) {
#if defined(__linux__)
  loff_t from_at = static_cast<loff_t>(from_offset);
  loff_t to_at = static_cast<loff_t>(to_offset);
  ssize_t copied;
  do {
    copied = copy_file_range(static_cast<int>(from), &from_at, static_cast<int>(to), &to_at,
                             static_cast<std::size_t>(size), 0);
  } while (copied < 0 && errno == EINTR);
  return copied > 0 ? copied : -1;
#else
  static_cast<void>(from);
  static_cast<void>(from_offset);
  static_cast<void>(to);
  static_cast<void>(to_offset);
  static_cast<void>(size);
  return -1;
#endif
}

bool MakeSparse(NativeFile) { return true; }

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
  const int sync_error = errno;
  // A failed close still frees the descriptor on Linux; calling it again could close another.
  const bool closed = close(static_cast<int>(file)) == 0;
  // The sync's failure is the one to report: the close after it may fail for the same cause.
  if (!synced) errno = sync_error;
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
  const int code = errno;
  FileFault fault;
  // glibc's words for a known code are its own constant text, safe on any thread.
  fault.text = std::strerror(code);
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      fault.kind = FaultKind::full;
      break;
    case EFBIG:
      fault.kind = FaultKind::too_large;
      break;
    case EPERM:
    case EACCES:
    case EBUSY:
    case ETXTBSY:
      fault.kind = FaultKind::refused;
      break;
    case EROFS:
      fault.kind = FaultKind::read_only;
      break;
    case EIO:
      fault.kind = FaultKind::io_error;
      break;
    case ENAMETOOLONG:
      fault.kind = FaultKind::name_too_long;
      break;
    case EMFILE:
    case ENFILE:
      fault.kind = FaultKind::too_many_open;
      break;
    default:
      fault.kind = FaultKind::other;
      break;
  }
  return fault;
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

void StartPuttingOnDisk(NativeFile file, std::uint64_t offset, std::uint64_t length) {
#if defined(__linux__)
  // Only a hint, as above. A length of 0 would ask for the whole rest of the file.
  if (length > 0) {
    sync_file_range(static_cast<int>(file), static_cast<off64_t>(offset),
                    static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
  }
#else
  static_cast<void>(file);
  static_cast<void>(offset);
  static_cast<void>(length);
#endif
}

bool WaitUntilOnDisk(NativeFile file, std::uint64_t offset, std::uint64_t length) {
#if defined(__linux__)
  if (length == 0) return true;
  // Waits for the write-back already on its way, starts the rest and waits for that too.
  int done;
  do {
    done = sync_file_range(
        static_cast<int>(file), static_cast<off64_t>(offset), static_cast<off64_t>(length),
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  } while (done != 0 && errno == EINTR);
  // A file system that can't (ESPIPE: no file; EINVAL: none here) leaves it to the sync.
  return done == 0 || errno == ESPIPE || errno == EINVAL;
#else
  static_cast<void>(file);
  static_cast<void>(offset);
  static_cast<void>(length);
  return true;
#endif
}

#if defined(__linux__)
const bool flush_beside_copy = true;
#else
const bool flush_beside_copy = false;
#endif

bool FlushToDisk(NativeFile file) {
  int done;
  do {
    done = fdatasync(static_cast<int>(file));
  } while (done != 0 && errno == EINTR);
  // A file that can't be synced (EINVAL) is left to the sync at the end, as ever.
  return done == 0 || errno == EINVAL;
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
  const int sync_error = errno;
  close(file);
  errno = sync_error;
  return synced;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (HoldsNul(folder)) return names;
  DIR* const listing = opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

void RemoveFileNow(const char* path) { unlink(path); }

void RemoveFolderIfEmptyNow(const char* path) { rmdir(path); }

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

bool InputIsTerminal() { return isatty(0) != 0; }

bool OutputIsTerminal() { return isatty(1) != 0; }

bool NamesInUtf8() {
  static const bool utf8 = [] {
    const char* const set = setlocale(LC_CTYPE, "");
    const bool in_utf8 = set != nullptr && std::string(nl_langinfo(CODESET)) == "UTF-8";
    setlocale(LC_CTYPE, "C");
    return in_utf8;
  }();
  return utf8;
}

namespace {

// Set when the terminal says that its size changed; the size is then asked again.
volatile sig_atomic_t columns_changed = 1;

void ColumnsChanged(int) { columns_changed = 1; }

}  // namespace

std::size_t ErrorStreamColumns() {
  static std::size_t columns = 0;
  static bool followed = false;
  if (!followed) {
    followed = true;
    struct sigaction action = {};
    action.sa_handler = ColumnsChanged;
    // A read or a write that the signal meets goes on, as if it had not come.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
  }
  if (columns_changed != 0) {
    columns_changed = 0;
    struct winsize size = {};
    columns = ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  }
  return columns;
}

void WriteToErrorStreamNow(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(2, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    size -= static_cast<std::size_t>(written);
  }
}

void SetInterruptMessage(const char* message) { interrupt_message = message; }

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

// A signal is handled on the thread that waited, before the wait returns.
void EndAfterLastWait(bool) {}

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

std::thread StartThreadWithoutInterrupts(std::function<void()> run) {
  // A thread starts with its maker's signal mask; this one's own is as it was after.
  const sigset_t signals = EndingSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &signals, &before);
  try {
    std::thread thread(std::move(run));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
}

namespace {

// The lock that the program holds, for LetGoOfFolderLock.
std::intptr_t* held_lock = nullptr;

}  // namespace

FolderLock::FolderLock(const std::string& folder, const std::string& waiting) {
  if (HoldsNul(folder)) return;
  const int file = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file < 0) return;
  // Tried for half a second first, then waited for, told.
  int locked = -1;
  for (int tries = 0; tries < 50; ++tries) {
    locked = flock(file, LOCK_EX | LOCK_NB);
    if (locked == 0 || (errno != EWOULDBLOCK && errno != EINTR)) break;
    usleep(10000);
  }
  if (locked != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
    std::cerr << waiting << std::endl;
    do {
      locked = flock(file, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
  }
  // A file system without locks: the runs can't be kept apart there.
  if (locked != 0) {
    close(file);
    return;
  }
  lock_ = file;
  held_lock = &lock_;
}

FolderLock::~FolderLock() {
  if (held_lock == &lock_) held_lock = nullptr;
  if (lock_ >= 0) close(static_cast<int>(lock_));
}

void LetGoOfFolderLock() {
  if (held_lock == nullptr) return;
  close(static_cast<int>(*held_lock));
  *held_lock = -1;
  held_lock = nullptr;
}

std::string CurrentFolder() {
  std::error_code error;
  const fs::path folder = fs::current_path(error);
  return error ? "." : folder.string();
}

std::string ConvertCodePage(const std::string& text, unsigned, unsigned) { return text; }

std::string FromConsoleInput(const std::string& line) { return line; }

void ConvertConsoleOutput() {}
