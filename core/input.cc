/*
 * Opens an input, keeps the one handle, and feeds standard streams from it with reads at explicit
 * offsets. InputFile owns the handle; InputBuffer and InputStream only borrow it, so the InputFile
 * must outlive them. A stream's small reads go through underflow, its bulk reads through xsgetn,
 * and its seeks through seekoff into seekpos; all of them share `next_offset_`, where the next
 * system read begins. The size checks reach the handle through the stream's buffer, and the
 * failures reported here end the program through Error.
 */
#include "core/input.h"

#include <cstring>

#include "core/console.h"

InputFile::~InputFile() {
  if (file_ != no_file) CloseFile(file_);
}

Opened InputFile::Open(const std::string& path, Access access, Takes takes) {
  const auto taken = [takes](InputKind kind) {
    return kind == InputKind::regular ||
           (kind == InputKind::disk && takes == Takes::files_and_disks);
  };
  // OpenInput's result overwrites `file_`, so a handle still held here would be lost unclosed.
  if (file_ != no_file) CloseFile(file_);
  name_ = path;
  InputKind kind = InputKind::other;
  file_ = OpenInput(path, access == Access::read_and_write, kind);
  kind_ = kind;
  if (file_ == no_file) {
    // Not the file's fault: the message that would blame it (a missing file, say) misleads.
    const FileFault fault = LastFileFault();
    // Only this fault ends the program; after any other failed open the code below picks the
    // result to return.
    if (fault.kind == FaultKind::too_many_open) TooManyFilesOpen(path, fault);
  }
  // It opened, but its kind decides: a disk passes only with files_and_disks, and InputKind::other
  // never does. A refused handle is closed and reset to no_file, or the destructor would close it
  // a second time.
  if (file_ != no_file) {
    if (taken(kind)) return Opened::ok;
    CloseFile(file_);
    file_ = no_file;
    return Opened::refused;
  }
  if (access == Access::read) return Opened::refused;
  // Opened again only to choose the message: a file that opens for reading alone is
  // read-only, or held by a program that lets no other write it. Nothing is read from it.
  const NativeFile readable = OpenInput(path, false, kind);
  if (readable == no_file) return Opened::refused;
  CloseFile(readable);
  return taken(kind) ? Opened::not_writable : Opened::refused;
}

void ReadFailed(const std::string& name, std::uint64_t offset, const FileFault& fault) {
  Error("Couldn't read \"" + ShownText(name) + "\" at byte " + std::to_string(offset) + ": " +
        fault.text +
        ". No file was written or replaced; the disk or the file may be failing, so copy what "
        "can still be read of it to another disk and work on that copy.");
}

// The length goes into the start value, then whole words are mixed in, then the tail byte by byte:
// 20 bytes make two words and four single bytes. Each step can be undone (xor, an odd multiplier,
// a shifted xor), so two inputs of one length that differ in a single word never share a digest.
// Words are taken in the machine's byte order.
std::uint64_t BytesDigest(const char* bytes, std::uint64_t length) {
  std::uint64_t digest = 0xCBF29CE484222325u ^ length;
  std::uint64_t at = 0;
  for (; at + sizeof(std::uint64_t) <= length; at += sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    digest = (digest ^ word) * 0x9E3779B97F4A7C15u;
    // A product carries changes only towards the high bits; this brings them back down to the low
    // ones.
    digest ^= digest >> 29;
  }
  for (; at < length; ++at) {
    digest = (digest ^ static_cast<unsigned char>(bytes[at])) * 0x9E3779B97F4A7C15u;
    digest ^= digest >> 29;
  }
  return digest;
}

void TooManyFilesOpen(const std::string& path, const FileFault& fault) {
  Error("Couldn't open \"" + ShownText(path) +
        "\": the program has as many files open as the system lets it have (" + fault.text +
        "), a limit that ulimit -n sets. Raise it, or name fewer gametypes at once, and run "
        "again. Nothing was written.");
}

void ReadEndedEarly(const std::string& path) {
  Error("Couldn't read all of \"" + ShownText(path) + "\": it ended before its measured size.");
}

// The stream must not have failed before: tellg() would give -1, which the cast turns into the
// largest 64-bit number.
std::uint64_t FileSize(std::istream& file) {
  const std::istream::pos_type kept = file.tellg();
  file.seekg(0, std::ios::end);
  const std::uint64_t size = static_cast<std::uint64_t>(std::streamoff(file.tellg()));
  file.seekg(kept);
  return size;
}

namespace {

void RefuseChangedSize(NativeFile file, const std::string& name, std::uint64_t measured,
                       Makes makes) {
  const std::uint64_t size = SizeOfFile(file);
  // Growth counts as much as shrinkage; only the exact measured size passes.
  if (size == measured) return;
  Error("\"" + ShownText(name) + "\" changed its size while the program ran: it was " +
        std::to_string(measured) + " bytes at the start and is " + std::to_string(size) +
        " bytes now. " +
        (makes == Makes::result           ? "No file was written or replaced"
         : makes == Makes::gametype_files ? "None of this gametype's files was written or replaced"
                                          : "The listing above may be incomplete or wrong") +
        "; run again once nothing writes to it.");
}

}  // namespace

void RefuseChangedSize(const InputFile& input, std::uint64_t measured, Makes makes) {
  RefuseChangedSize(input.Native(), input.Name(), measured, makes);
}

void RefuseChangedSize(const std::istream& stream, std::uint64_t measured, Makes makes) {
  const InputBuffer* const buffer = dynamic_cast<const InputBuffer*>(stream.rdbuf());
  if (buffer != nullptr) RefuseChangedSize(buffer->File(), buffer->Name(), measured, makes);
}

InputBuffer::InputBuffer(NativeFile file, const std::string& name, FailedRead failed_read)
    : file_(file), name_(name), failed_read_(failed_read) {
  // An empty get area makes the first read ask the system, at offset 0.
  setg(buffer_, buffer_, buffer_);
}

// `next_offset_` moves only after a read succeeds, so here it still names the byte where the
// failed one began.
void InputBuffer::Failed() const { ReadFailed(name_, next_offset_, LastFileFault()); }

InputBuffer::int_type InputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::int64_t got = ReadFromFileAt(file_, next_offset_, buffer_, sizeof buffer_);
  if (got < 0 && failed_read_ == FailedRead::ends_program) Failed();
  // With ends_stream a failed read lands here too and looks like the end. The offset stays, so a
  // later attempt asks for the same bytes.
  if (got <= 0) {
    setg(buffer_, buffer_, buffer_);
    return traits_type::eof();
  }
  next_offset_ += static_cast<std::uint64_t>(got);
  setg(buffer_, buffer_, buffer_ + got);
  // to_int_type keeps a byte of 0xFF apart from eof(), which a plain char could be mistaken for.
  return traits_type::to_int_type(*gptr());
}

// Takes what is buffered first, then refills or reads directly by what is still wanted. With 1000
// bytes held and 5000 asked for, 1000 are copied, and the 4000 left, under 4096, come through
// underflow. A short read just goes round again; at the end the count returned is smaller than
// asked.
std::streamsize InputBuffer::xsgetn(char* data, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    const std::streamsize held = egptr() - gptr();
    if (held > 0) {
      const std::streamsize taken = held < count - done ? held : count - done;
      std::memcpy(data + done, gptr(), static_cast<std::size_t>(taken));
      // The cast fits: no more than the buffer's 4096 bytes are ever held.
      gbump(static_cast<int>(taken));
      done += taken;
      continue;
    }
    if (count - done < static_cast<std::streamsize>(sizeof buffer_)) {
      if (traits_type::eq_int_type(underflow(), traits_type::eof())) break;
      continue;
    }
    // A buffer's worth or more: copying it through the buffer would only cost time.
    const std::int64_t got =
        ReadFromFileAt(file_, next_offset_, data + done, static_cast<std::uint64_t>(count - done));
    if (got < 0 && failed_read_ == FailedRead::ends_program) Failed();
    if (got <= 0) break;
    next_offset_ += static_cast<std::uint64_t>(got);
    done += got;
  }
  return done;
}

InputBuffer::pos_type InputBuffer::seekoff(off_type offset, std::ios::seekdir from,
                                           std::ios::openmode which) {
  off_type base = 0;
  if (from == std::ios::cur) {
    // The reader stands behind `next_offset_` by the bytes not yet consumed: after a first fill of
    // 4096 with 100 taken, 4096 - 3996 = 100.
    base = static_cast<off_type>(next_offset_) - (egptr() - gptr());
  } else if (from == std::ios::end) {
    base = static_cast<off_type>(SizeOfFile(file_));
  }
  return seekpos(pos_type(base + offset), which);
}

InputBuffer::pos_type InputBuffer::seekpos(pos_type position, std::ios::openmode which) {
  const off_type target = position;
  // The -1 makes the stream's seekg set failbit. A target past the file's end is not refused here.
  if ((which & std::ios::in) == 0 || target < 0) return pos_type(off_type(-1));
  // Within what is buffered the bytes are kept: a stream's tellg() seeks to where it is.
  const off_type buffered_from = static_cast<off_type>(next_offset_) - (egptr() - eback());
  if (target >= buffered_from && target <= static_cast<off_type>(next_offset_)) {
    setg(eback(), eback() + (target - buffered_from), egptr());
  } else {
    next_offset_ = static_cast<std::uint64_t>(target);
    setg(buffer_, buffer_, buffer_);
  }
  return position;
}

// The base is built before `buffer_`, so it starts with no buffer, which sets badbit; rdbuf() then
// attaches the buffer and clears that state.
InputStream::InputStream(const InputFile& file)
    : std::istream(nullptr), buffer_(file.Native(), file.Name()) {
  // The buffer is a member, made after the stream it serves.
  rdbuf(&buffer_);
}

InputStream::InputStream(NativeFile file, FailedRead failed_read)
    : std::istream(nullptr), buffer_(file, "", failed_read) {
  rdbuf(&buffer_);
}

// The handle stays the InputFile's: a caller must not close it.
NativeFile FileOf(const std::istream& stream) {
  const InputBuffer* const buffer = dynamic_cast<const InputBuffer*>(stream.rdbuf());
  return buffer != nullptr ? buffer->File() : no_file;
}
