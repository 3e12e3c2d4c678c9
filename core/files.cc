#include "core/files.h"

#include <new>

#include "core/console.h"
#include "core/platform.h"
#include "core/progress.h"

std::uint64_t FileSize(std::istream& file) {
  const std::istream::pos_type kept = file.tellg();
  file.seekg(0, std::ios::end);
  const std::uint64_t size = static_cast<std::uint64_t>(std::streamoff(file.tellg()));
  file.seekg(kept);
  return size;
}

namespace {

// The kernel copies a read into a page-aligned buffer fastest.
constexpr std::size_t copy_buffer_alignment = 4096;

}  // namespace

CopyBuffer NewCopyBuffer() {
  void* buffer =
      ::operator new (copy_block_length, std::align_val_t{copy_buffer_alignment}, std::nothrow);
  if (buffer == nullptr) Error("Couldn't allocate enough memory.");
  return CopyBuffer(static_cast<char*>(buffer));
}

void CopyBufferDelete::operator()(char* buffer) const {
  ::operator delete (buffer, std::align_val_t{copy_buffer_alignment});
}

void CopyBytes(std::istream& from, const std::string& from_name, OutputFile& to,
               std::uint64_t count, char* buffer, std::uint64_t buffer_size) {
  while (count > 0) {
    const std::uint64_t chunk = count < buffer_size ? count : buffer_size;
    if (!from.read(buffer, static_cast<std::streamsize>(chunk))) {
      ReadEndedEarly(from_name);
    }
    to.Write(buffer, chunk);
    AddProgress(chunk);
    count -= chunk;
  }
}

void ReadEndedEarly(const std::string& path) {
  Error("Couldn't read all of \"" + ShownText(path) + "\": it ended before its measured size.");
}

std::string WriteFailedMessage(const std::string& path) {
  return "Couldn't write \"" + ShownText(path) + "\"; the disk may be full.";
}

namespace {

// A dropped file comes as its full path: the prefix goes before its own name, so that the
// result lies beside it, not in a folder named after the prefix, which no one has.
std::string BesideInput(const std::string& prefix, const std::string& input_name) {
  const std::string folder = FolderOf(input_name);
  return folder + prefix + input_name.substr(folder.size());
}

}  // namespace

std::string NewVersionName(const std::string& input_name) {
  return BesideInput("New version of ", input_name);
}

std::string RawImageName(const std::string& backup_name) {
  return BesideInput("Raw binary image of ", backup_name);
}

std::string MakeFileName(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}
