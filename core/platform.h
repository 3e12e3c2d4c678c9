// What the programs need of the system beyond the standard streams: a few questions to the
// file system, the calls that write a result whole or not at all, and the code pages of a
// Windows console. Paths are handed over as the user typed them or the image gave them, byte
// for byte; a path holding a NUL byte names no file.
#ifndef CORE_PLATFORM_H_
#define CORE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Whether the path names an existing folder.
bool IsFolder(const std::string& path);
// Asks the file system for one new folder; true if it was made.
bool MakeFolder(const std::string& path);
// Whether a file of that name exists (a link counts, whatever it points to).
bool FileExists(const std::string& path);
// Whether an existing file of that name may not be written by this user (its rights, or
// a file that no one may change).
bool IsWriteProtected(const std::string& path);
// Whether names follow Windows' rules (core/names.h): true in the Windows build.
bool WindowsNames();

// Asks the system to drop what it holds of the file's bytes in memory, where it can; the
// file itself is untouched.
void ForgetCachedBytes(const std::string& path);

// An open file: a descriptor on Linux, a HANDLE on Windows.
using NativeFile = std::intptr_t;
inline constexpr NativeFile no_file = -1;

// An input is opened once and then asked what it is, so that what a program reads is what
// it looked at: a name swapped in between can't make it wait on a pipe or read another file.
//
// What an open input is: a regular file, a disk itself (a block device; Windows tells the
// two apart by no type), or anything else (a folder, a pipe, a terminal, /dev/zero).
enum class InputKind { regular, disk, other };
// Opens an existing file for reading, and for writing too when `writable` (nothing is
// written through it), without creating or emptying it and without waiting, as the open of
// a pipe would for a writer; no_file if it can't. `kind` then says what opened.
NativeFile OpenInput(const std::string& path, bool writable, InputKind& kind);
// Reads up to `size` bytes from `offset` on, wherever the file's position stands: the count
// read, 0 at the file's end, -1 if the read failed.
std::int64_t ReadFromFileAt(NativeFile file, std::uint64_t offset, char* data, std::uint64_t size);
// Whether the path names the open file (by another name, a hard link or a symbolic one).
bool SameFile(const std::string& path, NativeFile file);
// Where the bytes of the file from `offset` on lie past its holes (ranges that hold no data,
// read as zeros and take no room on the disk): the next run of data begins at `start`, and a
// hole or the file's end follows it at `end`. Past the last data, both are the file's end
// (or `offset`, if that lies beyond). Where the system can't tell (a file system without
// holes, Windows), the whole file is data: `offset`, and the largest offset. The file's
// position may move: nothing reads at it (ReadFromFileAt gives its offset).
struct DataRun {
  std::uint64_t start;
  std::uint64_t end;
};
DataRun NextDataRun(NativeFile file, std::uint64_t offset);

// A read-only map of a stretch of an open regular file, through which the scan reads a
// cached image without the copy into a buffer that a read makes. A byte of it that can't be
// had when it is touched (the file was cut short meanwhile, or the disk failed to read it)
// would end the program with SIGBUS: instead, from the page that failed on, the view reads
// as zeros, and Faulted() says so, so that the caller reads those bytes again to learn the
// truth. Windows keeps to reads: Map always fails there. A view stays where it was made; it
// is the one owner of its map.
class FileView {
 public:
  FileView() = default;
  // Unmaps what is mapped.
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Maps the `length` bytes of `file` from `offset` on, in place of what was mapped before;
  // false, with nothing mapped, where the file is no regular file, the system keeps to
  // reads, or the map fails: the caller reads instead. The caller measures the file first,
  // so that the stretch lies inside it.
  bool Map(NativeFile file, std::uint64_t offset, std::uint64_t length);
  // Lets go of the whole pages before `before` (a byte of the view, or its end): the caller
  // never looks at them again, and each page touched counts in the program's memory until
  // it is unmapped.
  void Release(const char* before);
  // Unmaps everything; nothing is mapped afterwards.
  void Unmap();
  // The first byte still mapped, at file offset Offset(); nullptr while nothing is.
  const char* Bytes() const { return bytes_; }
  std::uint64_t Offset() const { return offset_; }
  // The byte after the last one mapped.
  const char* End() const { return end_; }
  // Whether a byte of it could not be had since it was mapped: what was read from it may
  // then hold zeros that the file doesn't. Asked after the reads that it is to vouch for.
  bool Faulted() const;

 private:
  const char* bytes_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t offset_ = 0;
  // Its place among the maps that the fault handler knows; -1 while nothing is mapped.
  int slot_ = -1;
};

// The page faults that this thread has taken so far that the system met from memory, as
// when it maps a page of a file that it holds: each costs the time of a read of many pages.
// 0 where the system doesn't tell (Windows, which maps nothing for the scan).
std::uint64_t MinorFaultsOfThisThread();

// How many of the `length` bytes of the regular file from `offset` on are in the system's
// memory now, whole pages counted, so that reading them touches no disk; 0 where the system
// can't tell (Windows).
std::uint64_t BytesInMemory(NativeFile file, std::uint64_t offset, std::uint64_t length);
// The cores that this program may run on: those of its CPU affinity, fewer where a
// container's quota grants less time (Linux), at least 1.
std::uint64_t AvailableCores();

// Creates a file of that name that did not exist before, for writing, with the mode that
// any newly created file gets; no_file if it can't.
NativeFile CreateNewFile(const std::string& path);
// Takes a lock on the open file that tells other runs that this one is writing it, held
// until the file is closed; false where the system can't lock it.
bool LockAsOwn(NativeFile file);
// Whether the file is a run's unfinished result that no live run writes: a regular file
// that no run holds locked (LockAsOwn), unchanged for two seconds, so that one just made by
// a run that has yet to lock it is never taken for it.
bool LeftByACutRun(const std::string& path);
// Writes all `size` bytes at the file's position; false if any could not be written.
bool WriteToFile(NativeFile file, const char* data, std::uint64_t size);
// Writes all `size` bytes at `offset`, leaving the file's position alone.
bool WriteToFileAt(NativeFile file, std::uint64_t offset, const char* data, std::uint64_t size);
// Copies up to `size` bytes from `from` at `from_offset` to `to` at `to_offset` inside the
// system, the bytes never passing through the program, and leaves both positions alone: the
// count copied, which may be short. -1 where nothing was copied: the system can't copy
// between these two files so, or it failed, or `from` ends there; a copy through memory
// tells these apart and meets the failure itself.
std::int64_t CopyInsideSystem(NativeFile from, std::uint64_t from_offset, NativeFile to,
                              std::uint64_t to_offset, std::uint64_t size);
// Whether CopyInsideSystem is worth asking for a copy into `to`: where a server copies the
// bytes, which then never cross the network. Elsewhere the system copies them through its
// memory itself, slower than a copy through memory in pieces (platform_posix.cc measures it).
bool SystemCopyServes(NativeFile to);
// Bytes that a copy through memory (core/copy) reads and writes at a time on this system:
// between files whose pages lie alike, and where a backup's header shifts them; each
// platform file gives its measurements.
extern const std::uint64_t memory_copy_piece;
extern const std::uint64_t shifted_memory_copy_piece;
// Has the file keep the ranges that are never written as holes, which read as zeros and take
// no room, where the system can: true then, and the zeros that a copy would write there may
// be left unwritten. A Linux file reads such ranges as zeros on any file system (one without
// holes writes the zeros itself); Windows keeps them only in a file marked sparse, which
// NTFS takes and FAT refuses: false there, and every zero is written.
bool MakeSparse(NativeFile file);
// Makes the empty file `to` share every block of the open file `from` (a reflink), where
// the file system can; no copy is made. `not_here` where it can't, with `to` left empty.
enum class Clone { made, not_here, failed };
Clone CloneFile(NativeFile to, NativeFile from);
// The file's size in bytes; a disk's too.
std::uint64_t SizeOfFile(NativeFile file);
// Makes the file `size` bytes long.
bool ResizeFile(NativeFile file, std::uint64_t size);
// Asks the system to put the file's bytes on the disk, then closes the file; false if
// either failed, the file closed all the same, and LastFileFault tells the first failure.
bool SyncAndCloseFile(NativeFile file);
void CloseFile(NativeFile file);
// Gives the file `from` the name `to` in one step, replacing a file of that name.
bool PutInPlace(const std::string& from, const std::string& to);
// Gives the file `from` the name `to` only where no file has that name yet; false if one
// has, or the rename fails.
bool RenameIfFree(const std::string& from, const std::string& to);
// Removes a file by name; false if it could not be removed.
bool RemoveFile(const std::string& path);
// Why the last call on a file that failed did: the kind, as far as the messages tell kinds
// apart, and the system's own words for it ("Input/output error"), without a full stop.
enum class FaultKind {
  full,           // no room left on the disk, or the user's quota spent
  too_large,      // past the largest file that the program may make (a file-size limit)
  refused,        // the file is in use, protected, or not the user's to change
  read_only,      // the whole disk takes no changes: mounted read-only, or write-protected
  io_error,       // the disk itself failed to read or write
  name_too_long,  // a name longer than its folder takes
  too_many_open,  // the program, or the system, has as many files open as it may
  other,
};
struct FileFault {
  FaultKind kind = FaultKind::other;
  std::string text;
};
// Taken at once after the failed call, on the thread that made it: the reason is per thread.
FileFault LastFileFault();
// The most bytes that the last part of a name may have in the folder (as FolderOf gives it).
std::uint64_t LongestNameIn(const std::string& folder);
// Asks the system to start putting the file's bytes on the disk, without waiting: files
// synced one after another then share the disk's time. Does nothing where it can't.
void StartPuttingOnDisk(NativeFile file);
// The same for `length` bytes of the file from `offset` on (none when `length` is 0).
void StartPuttingOnDisk(NativeFile file, std::uint64_t offset, std::uint64_t length);
// Waits until the bytes of the file from `offset` on, `length` of them, that wait in memory
// for the disk are on it, asking for those not yet on their way: their data, not the file's
// size or name, which the sync before a result takes its name puts there. False, with
// LastFileFault telling why, where the system reports a failure. Where the system can't
// tell (Windows) it returns true at once: the bytes count as on the disk once written.
bool WaitUntilOnDisk(NativeFile file, std::uint64_t offset, std::uint64_t length);
// Whether FlushToDisk is worth asking beside a copy: where the bytes that WaitUntilOnDisk
// saw reach the disk may still wait in the disk's own cache, which the sync at the end then
// empties (a virtual disk's host keeps gigabytes there).
extern const bool flush_beside_copy;
// Puts the file's data, the bytes waiting in the disk's own cache included, on the disk, and
// waits for it; false, with LastFileFault telling why, where the system reports a failure.
bool FlushToDisk(NativeFile file);
// The folder part of `path`, separator included; "" for a name without one, which is taken
// in the current folder.
std::string FolderOf(const std::string& path);
// Puts a folder (as FolderOf gives it) on the disk, so that a rename into it lasts a power
// cut; false, with LastFileFault telling why, if the system reports a failure.
bool SyncFolder(const std::string& folder);
// The names in a folder (as FolderOf gives it), "." and ".." left out, in no set order;
// none where it can't be read.
std::vector<std::string> NamesIn(const std::string& folder);
// Removes a file by name; safe to call from an interrupt handler.
void RemoveFileNow(const char* path);
// Removes a folder by name if it is empty, and leaves it otherwise; safe to call from an
// interrupt handler.
void RemoveFolderIfEmptyNow(const char* path);

// Whether the error stream is a terminal (a console window on Windows), not a pipe or a file.
bool ErrorStreamIsTerminal();
// The same for console input, and for standard output.
bool InputIsTerminal();
bool OutputIsTerminal();
// Whether names are text in UTF-8 here, where an image's names are Latin-1: on Linux where
// the locale's character set (of LC_ALL, LC_CTYPE or LANG) is UTF-8, as a terminal's is;
// never on Windows, whose console converts between its code page and the ANSI one. Asked
// once; the process's own locale is left as it was.
bool NamesInUtf8();
// The columns of the terminal (the console window's buffer on Windows) that the error stream
// shows on; 0 where it can't tell. On Linux it is asked again only once the terminal has
// said that its size changed (SIGWINCH).
std::size_t ErrorStreamColumns();
// Writes the bytes to the error stream at once, past its buffer; safe in an interrupt handler.
void WriteToErrorStreamNow(const char* text, std::size_t size);

// Makes Ctrl-C, Ctrl-Break, a closed console window (Windows) and the signals that end a
// program unless it handles them (Linux: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1,
// SIGUSR2) run `cleanup`. When it returns true (it removed what was unfinished), `message`
// and a line end go to the error stream and the program ends with exit status 1; otherwise
// the program ends as the interrupt ends any program, without a word. A signal that the
// program was started with ignored stays ignored. SIGXFSZ and SIGPIPE are ignored from
// then on: the write that raised one fails instead, and its failure is reported. `cleanup`
// must do only what a signal handler may. Called again, it takes the new cleanup and message
// in place of the old ones.
void OnInterrupt(bool (*cleanup)(), const char* message);
// The message that the interrupt handler shows from now on; the cleanup may call it, to tell
// what it found.
void SetInterruptMessage(const char* message);
// While one of these lives, the interrupt handler waits: on Linux the signals are held
// until it ends, on Windows (where the handler runs on a thread of its own) the handler's
// thread waits for it. What the handler cleans up is changed only under it, so the handler
// never finds it half changed, and a result that has taken its name is never reported
// removed. They may nest.
struct InterruptsHeld {
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// Called once the run's last wait for console input has returned, as the program ends:
// `got_nothing` where it returned without a character. An interrupt that ended the wait is
// then told as any other, with status 1, never cut short by the program's own end. On
// Windows a console ends a read with nothing on Ctrl-C and starts the handler's thread only
// then: the program gives it a moment where the input is a console, and waits for a
// handler at work.
void EndAfterLastWait(bool got_nothing);

// Starts `run` on a thread of its own that holds the ending signals all its life, from
// whichever thread it is called: every interrupt then comes to a thread that handles it (on
// Windows, where the console's handler has a thread of its own, a thread as any other).
// Throws std::system_error where no thread can be made.
std::thread StartThreadWithoutInterrupts(std::function<void()> run);

// While one of these lives, no other run of the programs that takes one for the same folder
// changes it: a second one waits for the first. Where the system can't lock, it locks
// nothing. A program holds one at a time: on Linux a second one for the same folder would
// wait for the first.
class FolderLock {
 public:
  // Where another run holds the folder for more than half a second, `waiting` and a line end
  // go to the error stream, so that the user knows why nothing goes on: that run may have
  // been stopped (Ctrl-Z), and this one then waits for as long as it is.
  FolderLock(const std::string& folder, const std::string& waiting);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  std::intptr_t lock_ = -1;
};

// Lets go of the folder lock that the program holds, if any, at once: Error does before it
// waits for a key, so that a run waiting for the folder goes on meanwhile.
void LetGoOfFolderLock();

// The full path of the folder that names without a folder part are taken in; "." if the
// system can't tell.
std::string CurrentFolder();

// A Windows console window hands over what is typed in its input code page and shows text
// in its output code page, while names go to the file system in the ANSI code page.
//
// The text converted from code page `from` to code page `to` through UTF-16; a character
// that `to` lacks becomes '?'. The bytes pass unchanged when the pages are the same, when
// either is unknown, and on systems without code pages.
std::string ConvertCodePage(const std::string& text, unsigned from, unsigned to);
// A line read from console input, in the ANSI code page: converted only when console input
// is a console window; pipes and files give their bytes as they are.
std::string FromConsoleInput(const std::string& line);
// From here on, what goes to the standard output or error stream is converted from the
// ANSI code page to the console's output code page when that stream is a console window.
void ConvertConsoleOutput();

#endif  // CORE_PLATFORM_H_
