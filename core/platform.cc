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
#include <filesystem>
#include <system_error>
#endif

#ifdef _WIN32

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeFolder(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

namespace {

// Asks only to read the attributes, and shares everything: the file may be open in a
// stream of this program or of another one, and an open that denied others anything would
// fail then. Backup semantics let a folder be opened too.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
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

// Console mode exists for console windows only, not for pipes and files.
bool IsConsoleWindow(DWORD standard_handle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standard_handle), &mode) != 0;
}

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

bool IsFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

bool MakeFolder(const std::string& path) {
  std::error_code error;
  return fs::create_directory(path, error);
}

bool SameFile(const std::string& first, const std::string& second) {
  std::error_code error;
  return fs::equivalent(first, second, error);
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
