// The programs' inputs, each opened once: looked at, read, measured and compared on that
// one open file, never again by its name, so that a name swapped meanwhile (between a file
// and a pipe, say) can neither make a program wait nor have it read what it didn't look at.
#ifndef CORE_INPUT_H_
#define CORE_INPUT_H_

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>

#include "core/platform.h"

// Whether an input must also open for writing, though nothing is ever written to it.
enum class Access { read, read_and_write };
// What a program takes as the input: a regular file only, or a disk itself too (an image).
enum class Takes { files, files_and_disks };
// How an open went: `refused` when the input can't be read or is of a kind not taken;
// `not_writable` when it can be read and is taken, but writing was asked and it can't be.
enum class Opened { ok, refused, not_writable };

class InputFile {
 public:
  InputFile() = default;
  // Closes the file.
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens the named input, without waiting, and looks at what opened; anything but `ok`
  // leaves this closed. A file open before is closed first. Ends the program through Error
  // where the program has as many files open as the system lets it.
  Opened Open(const std::string& path, Access access, Takes takes);
  // The open file, for the calls of core/platform.h; no_file while closed.
  NativeFile Native() const { return file_; }
  // The name it was opened by, as given: the messages about it name it so.
  const std::string& Name() const { return name_; }
  // Whether it is a disk (a block device), not a regular file.
  bool IsDisk() const { return kind_ == InputKind::disk; }

 private:
  NativeFile file_ = no_file;
  std::string name_;
  InputKind kind_ = InputKind::other;
};

// Ends the program through Error: the read of the input `name` at byte `offset` failed, for
// `fault` (taken at once after the failed call, on its thread). One message for every
// failed read of an image, a backup or a gametype file, whichever routine met it.
[[noreturn]] void ReadFailed(const std::string& name, std::uint64_t offset, const FileFault& fault);
// Ends the program through Error: `path` could not be opened, or made, for `fault`, which
// says that the program has as many files open as the system lets it: not the file's fault.
[[noreturn]] void TooManyFilesOpen(const std::string& path, const FileFault& fault);
// Ends the program: `path` held fewer bytes than measured.
[[noreturn]] void ReadEndedEarly(const std::string& path);

// Size of the open file in bytes; the read position is left where it was.
std::uint64_t FileSize(std::istream& file);

// What a run that ends on an input of a changed size has made: a result, which is then never
// written, or slotlist's listing, which may then be wrong; or, in a slotread run that takes
// several gametypes, one gametype's files, which are then never written.
enum class Makes { result, listing, gametype_files };
// Ends the program through Error where the open input's size is no longer `measured`, its
// size at the start of the run: what was read of it may belong to neither size. Called at
// the end of a run's work, before a result takes its name.
void RefuseChangedSize(const InputFile& input, std::uint64_t measured, Makes makes);
// The same for the input that a stream reads, where it is an InputStream; a stream of another
// kind (a string's, in the tests) passes.
void RefuseChangedSize(const std::istream& stream, std::uint64_t measured, Makes makes);

// A digest of bytes read from an input, eight at a time, to tell them read again from those
// read before: a change of them that no one chose to match it changes it but by a chance of
// about one in 2^64.
std::uint64_t BytesDigest(const char* bytes, std::uint64_t length);

// Small reads (a meta text's first line, a backup's header) come through a buffer of this
// many bytes; the scan's blocks, the copies' and a gametype's, all of this size or more, go
// straight from the system to where the caller wants them.
inline constexpr std::uint64_t input_buffer_length = 4096;

// Reads an open input, which it borrows, at a position of its own: each read asks the system
// for its offset, so that two streams on one file never move each other. A read that fails
// ends the program through ReadFailed, naming the input by `name`: taken for the file's end,
// it would have a scan report no gametype, or a gametype file a short one, and every
// caller would have to ask the stream which it was.
// A read that fails either ends the program, or, on the scan's threads, which may not end
// it, ends the stream there as the file's end would: the program's own thread reads those
// bytes again and meets the failure itself.
enum class FailedRead { ends_program, ends_stream };
class InputBuffer : public std::streambuf {
 public:
  InputBuffer(NativeFile file, const std::string& name,
              FailedRead failed_read = FailedRead::ends_program);
  NativeFile File() const { return file_; }
  const std::string& Name() const { return name_; }

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* data, std::streamsize count) override;
  pos_type seekoff(off_type offset, std::ios::seekdir from, std::ios::openmode which) override;
  pos_type seekpos(pos_type position, std::ios::openmode which) override;

 private:
  // Ends the program: the read at `next_offset_` has just failed.
  [[noreturn]] void Failed() const;

  NativeFile file_;
  std::string name_;
  FailedRead failed_read_;
  std::uint64_t next_offset_ = 0;  // of the first byte after those buffered
  char buffer_[input_buffer_length];
};

// A binary input stream on an open input, which it borrows; it starts at the first byte.
// Its end and its size are the file's as they stand when it is asked; a read that fails
// ends the program (InputBuffer).
class InputStream : public std::istream {
 public:
  explicit InputStream(const InputFile& file);
  // On the open file itself, which a failed read never ends the program for.
  InputStream(NativeFile file, FailedRead failed_read);

 private:
  InputBuffer buffer_;
};

// The open input that a stream reads, where it is an InputStream; no_file for a stream of
// another kind (a string's, in the tests).
NativeFile FileOf(const std::istream& stream);

#endif  // CORE_INPUT_H_
