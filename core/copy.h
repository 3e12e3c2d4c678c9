// The copy of a range of an input into a result: a piece at a time, passing over the input's
// holes, at the program's turn or on a thread of its own beside its work.
#ifndef CORE_COPY_H_
#define CORE_COPY_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/input.h"
#include "core/output.h"
#include "core/platform.h"

// Bytes that a copy moves at a time at most: what the system is asked to copy in one call,
// and the largest piece through memory (core/platform.h). Copying 512 MiB through
// copy_file_range on ext4 against cp (which asks once for all of it), 11 paired runs: 1 MiB
// calls took 0.96 to 0.98 times cp's time, 4 MiB 0.97, 16 MiB 1.01, one call 0.94 to 1.02; a
// piece at a time, the progress line moves and a stopped copy ends at once.
inline constexpr std::uint64_t copy_block_length = 1024 * 1024;
// Frees a copy buffer as it was taken: aligned.
struct CopyBufferDelete {
  void operator()(char* buffer) const;
};
using CopyBuffer = std::unique_ptr<char[], CopyBufferDelete>;
// A buffer of copy_block_length bytes for a copy, at a page-aligned address; ends the
// program through Error if there is no memory for it.
CopyBuffer NewCopyBuffer();
// The same, but empty where there is no memory for it.
CopyBuffer NewCopyBufferIfThereIsRoom();

// Beside a long copy, a thread of its own that puts what the write-behind has sent to the
// disk through the disk's own cache too (FlushToDisk), at half of what is left each time,
// then half of the rest: where that cache is large, the sync before the result takes its
// name then has little left to wait for, and the copy pays for a few flushes only.
class DiskFlusher {
 public:
  // Started for `file`, which it borrows, whose copy ends at `end`: nullptr where no thread
  // can be made, and the sync at the end does it all.
  static std::unique_ptr<DiskFlusher> Start(NativeFile file, std::uint64_t end);
  // As Finish.
  ~DiskFlusher();
  DiskFlusher(const DiskFlusher&) = delete;
  DiskFlusher& operator=(const DiskFlusher&) = delete;

  // What the write-behind has seen reach the disk now ends at `written`: a flush follows
  // once that is past the last one's by half of what was left then (Gap).
  void Written(std::uint64_t written);
  // True, with `fault` saying why, once a flush has failed: the sync at the end may not
  // report it again.
  bool Failed(FileFault& fault);
  // Waits for a flush under way, and ends the thread: false, with `fault` saying why, where
  // a flush failed.
  bool Finish(FileFault& fault);

 private:
  DiskFlusher() = default;
  void Run();
  std::uint64_t Gap() const;

  NativeFile file_ = no_file;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Under mutex_.
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;
  std::uint64_t end_ = 0;
  bool stop_ = false;
  bool failed_ = false;
  FileFault fault_;
  std::thread thread_;
};

// How a copy went: on its way, done, ended early because the input did, stopped by a read
// of the input that failed, or by a write that failed.
enum class CopyEnd { not_yet, whole, input_ended, read_failed, write_failed };
// A copy of a range of an open input into a result, made a piece at a time by CopyOn: on a
// thread of its own (CopyBeside) as well as with a progress line. The input's holes are
// passed over, unread, and left as holes in the result, which is written at offsets only.
// Where the result keeps what is never written as a hole (core/platform.h MakeSparse), each
// of its 4 KiB blocks past its size when the copy starts, where it holds nothing yet, that
// would hold only zeros is left unwritten, and reads as zeros all the same.
struct FileCopy {
  NativeFile from = no_file;
  NativeFile to = no_file;
  std::uint64_t at = 0;              // the next byte of `from` to copy
  std::uint64_t to_at = 0;           // where it goes in `to`
  std::uint64_t end = 0;             // the end of the range of `from`
  std::uint64_t data_end = 0;        // the end of the run of data that `at` lies in, once known
  bool inside_system = false;        // the system may still copy the bytes itself, where it serves
  bool zeros_as_holes = false;       // zeros may be left unwritten, holes in the result
  std::uint64_t unwritten_from = 0;  // `to` holds nothing from here on, but what this writes
  char* buffer = nullptr;            // copy_block_length bytes
  CopyEnd ended = CopyEnd::not_yet;
  FileFault fault;  // why a read, at `at`, or a write failed
  // The write-behind (WriteBehind in core/copy.cc): the bytes of `to` before `settled_at` are
  // on the disk, those from there to `behind_at` on their way to it, the last step sent
  // from `sent_at` on.
  std::uint64_t settled_at = 0;
  std::uint64_t sent_at = 0;
  std::uint64_t behind_at = 0;
  std::uint64_t settled = 0;  // bytes of the range on the disk, holes passed over included
  bool flushed_beside = false;           // the copy is long enough for a flusher
  std::unique_ptr<DiskFlusher> flusher;  // once it has gone a step
};
// A copy of `count` bytes of `from` from `from_offset` on to `to` at `to_offset`, through
// `buffer` (copy_block_length bytes), none of it made yet. It borrows all three, and has `to`
// keep holes where the system can (MakeSparse).
FileCopy StartCopy(NativeFile from, std::uint64_t from_offset, NativeFile to,
                   std::uint64_t to_offset, std::uint64_t count, char* buffer);
// Copies the next piece, or passes over the next hole: the bytes of the range done by it,
// 0 once the copy has ended (`ended` says how). Ends nothing and reports nothing, so that
// any thread may make the copy. What it has written waits for the disk a few steps behind
// the copy at most, and all of it is on the disk once the range is done: `settled` counts
// what is, for the progress line.
std::uint64_t CopyOn(FileCopy& copy);
// Ends the program through Error where the copy did not end whole: naming `from_name` where
// the input ended early or a read of it failed (ReadFailed), as `to` reports a write that
// failed.
void ReportCopyEnd(const FileCopy& copy, const std::string& from_name, OutputFile& to);
// Copies `count` bytes of `from` from `from_offset` on to `to` at `to_offset`, through
// `buffer`, as a FileCopy does, counting the progress; ends the program through Error as
// ReportCopyEnd does.
void CopyBytes(const InputFile& from, const std::string& from_name, std::uint64_t from_offset,
               OutputFile& to, std::uint64_t to_offset, std::uint64_t count, char* buffer);

// A copy made on a thread of its own while the program goes on with its work (slotwrite
// copies the image while it searches it). Nothing is reported before Finish, so that every
// message comes at its turn. An Error meanwhile stops the copy and gives its result up
// before the message shows; an interrupt removes the result as ever. One runs at a time.
class CopyBeside {
 public:
  // Starts copying, as CopyBytes does, `count` bytes of `from` from `from_offset` on to
  // `to` at `to_offset`, which it borrows until Finish: nullptr, with nothing started,
  // where there is no memory or no thread for it.
  static std::unique_ptr<CopyBeside> Start(const InputFile& from, std::uint64_t from_offset,
                                           OutputFile& to, std::uint64_t to_offset,
                                           std::uint64_t count);
  // Stops the copy, if it still runs, and waits for its thread.
  ~CopyBeside();
  CopyBeside(const CopyBeside&) = delete;
  CopyBeside& operator=(const CopyBeside&) = delete;

  // Waits for the copy to end, meanwhile showing the progress line of the stage `what`
  // (core/progress.h) for all of it, then ends the program through Error as CopyBytes does
  // where it did not end whole, naming `from_name`.
  void Finish(const std::string& what, const std::string& from_name);

 private:
  CopyBeside() = default;
  void Run();
  void Stop();
  friend void StopCopyBeside();

  CopyBuffer buffer_;
  FileCopy copy_;
  OutputFile* to_ = nullptr;
  std::uint64_t count_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> done_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;  // the thread has ended; under mutex_
  std::thread thread_;
};

#endif  // CORE_COPY_H_
