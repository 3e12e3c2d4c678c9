#include "core/copy.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "core/console.h"
#include "core/platform.h"
#include "core/progress.h"

namespace {

// The kernel copies a read into a page-aligned buffer fastest.
constexpr std::size_t copy_buffer_alignment = 4096;
// The system keeps files in memory in pages of this many bytes.
constexpr std::uint64_t page_length = 4096;
// Linux's file systems keep a file's room, and so its holes, in blocks of this many bytes
// (ext4, XFS and btrfs by default; tmpfs in its pages): a block of the result that would
// hold only zeros is left unwritten, a hole.
constexpr std::uint64_t zero_block_length = 4096;

}  // namespace

CopyBuffer NewCopyBufferIfThereIsRoom() {
  void* buffer =
      ::operator new (copy_block_length, std::align_val_t{copy_buffer_alignment}, std::nothrow);
  return CopyBuffer(static_cast<char*>(buffer));
}

CopyBuffer NewCopyBuffer() {
  CopyBuffer buffer = NewCopyBufferIfThereIsRoom();
  if (buffer == nullptr) Error("Couldn't allocate enough memory.");
  return buffer;
}

void CopyBufferDelete::operator()(char* buffer) const {
  ::operator delete (buffer, std::align_val_t{copy_buffer_alignment});
}

namespace {

// The least that the write-behind has seen reach the disk between two flushes of the disk's
// own cache beside the copy; the flushes come at half of what is left, then half of the rest,
// down to this. A virtual disk here kept what the write-behind saw written in its host's
// memory: 4 GiB copies then stood at 100% for the last 55% of their time, the sync at the
// end emptying that cache. Each flush costs the copy beside it a while of its own, which grew
// on a busier day to about 60 ms: a flush every 128 MiB took a 4 GiB copy 1.23 times the time
// of no flush, every 256 MiB 1.17, and the halves 1.07 (medians of six pairs), their last 128
// MiB leaving 2.7% of the run after the last update (5 runs), where every 128 MiB had left
// 1.5 to 2.7%.
constexpr std::uint64_t flush_step = 128 * 1024 * 1024;

// The shortest copy that is flushed beside it. Shorter ones end their syncs in about a second
// at most there, and the flushes cost them more than they save: a 512 MiB copy took 1.07
// times its time with them, the flushes slowing the writes beside them, and `cp; sync`, whose
// bytes all wait in memory for its one sync, came out 1.2 times faster.
constexpr std::uint64_t flushed_copy_least = 1024 * 1024 * 1024;

}  // namespace

FileCopy StartCopy(NativeFile from, std::uint64_t from_offset, NativeFile to,
                   std::uint64_t to_offset, std::uint64_t count, char* buffer) {
  FileCopy copy;
  copy.from = from;
  copy.to = to;
  copy.at = from_offset;
  copy.to_at = to_offset;
  copy.end = from_offset + count;
  copy.data_end = from_offset;
  copy.settled_at = to_offset;
  copy.sent_at = to_offset;
  copy.behind_at = to_offset;
  copy.inside_system = SystemCopyServes(to);
  copy.zeros_as_holes = MakeSparse(to);
  copy.unwritten_from = SizeOfFile(to);
  copy.buffer = buffer;
  copy.flushed_beside = flush_beside_copy && count >= flushed_copy_least;
  return copy;
}

namespace {

std::uint64_t Ended(FileCopy& copy, CopyEnd how) {
  if (how == CopyEnd::read_failed || how == CopyEnd::write_failed) copy.fault = LastFileFault();
  copy.ended = how;
  return 0;
}

// Bytes that a copy writes between two asks to the system to put them on the disk. Left to
// itself, Linux lets a copy's bytes wait in memory up to a share of it (gigabytes here),
// writes them out at its own pace, and the sync before the result takes its name then
// waits for all of them: minutes of a screen at 100% on a slow disk. Here each step's bytes
// are sent on their way once written, and the copy waits for those of the step two before,
// so that at most three steps wait, 48 MiB, and the progress line counts what is on the
// disk. A 4 GiB copy took 0.78 and 0.80 times `cp; sync`'s time so (medians of five and six
// paired runs), 8 MiB steps waited for one step behind 1.54, and no write-behind 0.83.
constexpr std::uint64_t write_behind_step = 16 * 1024 * 1024;

// Once a step's bytes are written, or the range is done: sends them on their way and waits
// for those sent two steps before, or at the end for all of them. False if the system
// reports a failure.
bool WriteBehind(FileCopy& copy) {
  const bool all = copy.at == copy.end;
  if (!all && copy.to_at - copy.behind_at < write_behind_step) return true;
  StartPuttingOnDisk(copy.to, copy.behind_at, copy.to_at - copy.behind_at);
  const std::uint64_t waited_to = all ? copy.to_at : copy.sent_at;
  if (!WaitUntilOnDisk(copy.to, copy.settled_at, waited_to - copy.settled_at)) return false;
  copy.settled += waited_to - copy.settled_at;
  copy.settled_at = waited_to;
  copy.sent_at = all ? copy.to_at : copy.behind_at;
  copy.behind_at = copy.to_at;
  return true;
}

// Once the write-behind has moved on: hands the flusher what is on the disk now, or at the
// copy's end waits for a flush under way. The flusher starts only once a step is on the
// disk, and only for a copy of flushed_copy_least or more. False, with the copy's fault
// telling why, where a flush failed.
bool FlushBehind(FileCopy& copy) {
  const bool all = copy.at == copy.end;
  if (copy.flusher == nullptr) {
    if (all || !copy.flushed_beside || copy.settled < flush_step) return true;
    copy.flusher = DiskFlusher::Start(copy.to, copy.to_at + (copy.end - copy.at));
    if (copy.flusher == nullptr) return true;
  }
  if (!all) {
    copy.flusher->Written(copy.settled_at);
    return !copy.flusher->Failed(copy.fault);
  }
  // What is left is the sync's, before the result takes its name.
  const bool flushed = copy.flusher->Finish(copy.fault);
  copy.flusher.reset();
  return flushed;
}

std::uint64_t Advance(FileCopy& copy, std::uint64_t done) {
  copy.at += done;
  copy.to_at += done;
  if (!WriteBehind(copy)) return Ended(copy, CopyEnd::write_failed);
  if (!FlushBehind(copy)) {
    copy.ended = CopyEnd::write_failed;
    return 0;
  }
  return done;
}

// Whether the `size` bytes, one or more, are all zeros. Data mostly shows a byte other than
// zero in its first few: per 4 GiB in 4 KiB blocks, this test took 0.004 s on random bytes
// and 0.09 s on zeros (glibc's memcmp of the block against itself a byte on), where a loop
// over 64-bit words took 0.19 to 0.22 s on zeros.
bool OnlyZeros(const char* bytes, std::uint64_t size) {
  return bytes[0] == 0 && std::memcmp(bytes, bytes + 1, static_cast<std::size_t>(size - 1)) == 0;
}

// Writes the `size` bytes in the copy's buffer to the result at `to_at`, but for each block
// of the result that they would fill with zeros, or the part of it that they cover, where
// the result keeps what is never written as a hole and holds nothing there yet: it reads as
// zeros all the same. Each run of data between goes in one write, so that the file system
// keeps it as one extent. False if a write failed.
bool WriteData(const FileCopy& copy, std::uint64_t size) {
  if (!copy.zeros_as_holes || copy.to_at < copy.unwritten_from) {
    return WriteToFileAt(copy.to, copy.to_at, copy.buffer, size);
  }
  // The bytes from `data` on to the block at `at` are still to be written.
  std::uint64_t data = 0;
  for (std::uint64_t at = 0; at < size;) {
    const std::uint64_t next =
        std::min(size, at + zero_block_length - (copy.to_at + at) % zero_block_length);
    if (OnlyZeros(copy.buffer + at, next - at)) {
      if (at > data && !WriteToFileAt(copy.to, copy.to_at + data, copy.buffer + data, at - data)) {
        return false;
      }
      data = next;
    }
    at = next;
  }
  return data == size || WriteToFileAt(copy.to, copy.to_at + data, copy.buffer + data, size - data);
}

}  // namespace

std::unique_ptr<DiskFlusher> DiskFlusher::Start(NativeFile file, std::uint64_t end) {
  std::unique_ptr<DiskFlusher> flusher(new (std::nothrow) DiskFlusher);
  if (flusher == nullptr) return nullptr;
  flusher->file_ = file;
  flusher->end_ = end;
  try {
    flusher->thread_ = StartThreadWithoutInterrupts([f = flusher.get()] { f->Run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return flusher;
}

DiskFlusher::~DiskFlusher() {
  FileFault ignored;
  Finish(ignored);
}

void DiskFlusher::Written(std::uint64_t written) {
  const std::lock_guard<std::mutex> lock(mutex_);
  written_ = written;
  if (written_ - flushed_ >= Gap()) changed_.notify_one();
}

bool DiskFlusher::Failed(FileFault& fault) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) fault = fault_;
  return failed_;
}

bool DiskFlusher::Finish(FileFault& fault) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  return !Failed(fault);
}

// Half of what is left to flush, but flush_step at least.
std::uint64_t DiskFlusher::Gap() const {
  return std::max(flush_step, end_ > flushed_ ? (end_ - flushed_) / 2 : 0);
}

void DiskFlusher::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stop_ || written_ - flushed_ >= Gap(); });
    if (stop_) return;
    const std::uint64_t flushing = written_;
    lock.unlock();
    const bool flushed = FlushToDisk(file_);
    const FileFault fault = flushed ? FileFault() : LastFileFault();
    lock.lock();
    if (!flushed) {
      failed_ = true;
      fault_ = fault;
      return;
    }
    flushed_ = flushing;
  }
}

std::uint64_t CopyOn(FileCopy& copy) {
  if (copy.ended != CopyEnd::not_yet) return 0;
  if (copy.at == copy.end) {
    // What the range ends with may be a hole, or zeros left unwritten, which take no room:
    // the result takes its size all the same.
    if (SizeOfFile(copy.to) < copy.to_at && !ResizeFile(copy.to, copy.to_at)) {
      return Ended(copy, CopyEnd::write_failed);
    }
    return Ended(copy, CopyEnd::whole);
  }
  if (copy.at >= copy.data_end) {
    const DataRun run = NextDataRun(copy.from, copy.at);
    if (run.start > copy.at) {
      // Zeros that take no room: nothing is read or written, and the result has a hole
      // there too, wherever whole blocks of it lie in this one.
      return Advance(copy, std::min(run.start, copy.end) - copy.at);
    }
    // Past the input's last byte, the read below finds that it ended early.
    copy.data_end = run.end > run.start ? run.end : copy.end;
  }
  const std::uint64_t left = std::min(copy.data_end, copy.end) - copy.at;
  const bool pages_alike = copy.at % page_length == copy.to_at % page_length;
  // Shifted, the system writes each page that it copies over two of the result's: through
  // copy_file_range, copies of 512 MiB shifted either way took 1.36 to 1.52 times cp's time.
  if (copy.inside_system && pages_alike) {
    const std::int64_t copied = CopyInsideSystem(copy.from, copy.at, copy.to, copy.to_at,
                                                 std::min(left, copy_block_length));
    if (copied > 0) return Advance(copy, static_cast<std::uint64_t>(copied));
    // Refused, failed, or at the input's end: the copy through memory tells these apart.
    copy.inside_system = false;
  }
  std::uint64_t piece = std::min(left, pages_alike ? memory_copy_piece : shifted_memory_copy_piece);
  // Reads start at the input's page boundaries, and a shifted copy's writes off the result's
  // (core/platform.h).
  const std::uint64_t into_page = copy.at % page_length;
  if (into_page != 0) piece = std::min(piece, page_length - into_page);
  const std::int64_t got = ReadFromFileAt(copy.from, copy.at, copy.buffer, piece);
  if (got < 0) return Ended(copy, CopyEnd::read_failed);
  if (got == 0) return Ended(copy, CopyEnd::input_ended);
  if (!WriteData(copy, static_cast<std::uint64_t>(got))) return Ended(copy, CopyEnd::write_failed);
  return Advance(copy, static_cast<std::uint64_t>(got));
}

void ReportCopyEnd(const FileCopy& copy, const std::string& from_name, OutputFile& to) {
  if (copy.ended == CopyEnd::input_ended) ReadEndedEarly(from_name);
  if (copy.ended == CopyEnd::read_failed) ReadFailed(from_name, copy.at, copy.fault);
  if (copy.ended == CopyEnd::write_failed) to.Failed(copy.fault);
}

void CopyBytes(const InputFile& from, const std::string& from_name, std::uint64_t from_offset,
               OutputFile& to, std::uint64_t to_offset, std::uint64_t count, char* buffer) {
  FileCopy copy = StartCopy(from.Native(), from_offset, to.Native(), to_offset, count, buffer);
  for (std::uint64_t shown = 0; CopyOn(copy) > 0; shown = copy.settled) {
    AddProgress(copy.settled - shown);
  }
  ReportCopyEnd(copy, from_name, to);
}

namespace {

// The copy beside the program's work while it runs, for Error to stop.
CopyBeside* running_copy = nullptr;
// The progress line is redrawn ten times a second at most (core/progress.cc).
constexpr auto progress_every = std::chrono::milliseconds(100);

}  // namespace

// Error's cleanup: the copy stops, before core/output's cleanup (registered earlier, so run
// later) closes its result and removes it: a write through a closed descriptor could land in
// a file opened since under the same number.
void StopCopyBeside() {
  if (running_copy != nullptr) running_copy->Stop();
}

std::unique_ptr<CopyBeside> CopyBeside::Start(const InputFile& from, std::uint64_t from_offset,
                                              OutputFile& to, std::uint64_t to_offset,
                                              std::uint64_t count) {
  std::unique_ptr<CopyBeside> copy(new (std::nothrow) CopyBeside);
  if (copy == nullptr) return nullptr;
  copy->buffer_ = NewCopyBufferIfThereIsRoom();
  if (copy->buffer_ == nullptr) return nullptr;
  copy->copy_ =
      StartCopy(from.Native(), from_offset, to.Native(), to_offset, count, copy->buffer_.get());
  copy->to_ = &to;
  copy->count_ = count;
  static bool cleanup_registered = false;
  if (!cleanup_registered) {
    CleanUpOnError(StopCopyBeside);
    cleanup_registered = true;
  }
  // The thread holds the ending signals: every interrupt comes to the main thread, whose
  // handler removes the result while this one may still write to it, and ends both. The one
  // failure besides a failed allocation that comes as an exception: where no thread can be
  // made, the caller copies at its turn.
  try {
    copy->started_ = std::chrono::steady_clock::now();
    copy->thread_ = StartThreadWithoutInterrupts([c = copy.get()] { c->Run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  running_copy = copy.get();
  return copy;
}

CopyBeside::~CopyBeside() { Stop(); }

void CopyBeside::Run() {
  while (!stop_.load(std::memory_order_relaxed)) {
    if (CopyOn(copy_) == 0) break;
    done_.store(copy_.settled, std::memory_order_relaxed);
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void CopyBeside::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (running_copy == this) running_copy = nullptr;
}

void CopyBeside::Finish(const std::string& what, const std::string& from_name) {
  // The speed shown is the copy's since it began, not what it did meanwhile over an instant.
  StartProgress(what, count_,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
  std::uint64_t shown = 0;
  for (bool finished = false; !finished;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      finished = changed_.wait_for(lock, progress_every, [this] { return finished_; });
    }
    const std::uint64_t done = done_.load(std::memory_order_relaxed);
    AddProgress(done - shown);
    shown = done;
  }
  Stop();
  ReportCopyEnd(copy_, from_name, *to_);
}
