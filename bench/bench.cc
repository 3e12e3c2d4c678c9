// bench: times the programs on a whole-disk-sized image against cat and cp on the same file.
//
// Usage: bench BIN_DIR WORK_FOLDER [RUNS [--no-large] [--scan-only]]. Writes a 1 GiB raw binary
// image (erased regions, unrelated data with every byte value, many decoy meta texts and marks, the
// wanted gametype near the end) and its WHX backup into WORK_FOLDER, then runs, RUNS times each (5
// by default), every input read back into the page cache and the disk synced before each
// timing: imgunwrap against `cp BACKUP COPY; sync COPY`, slotlist and slotread against `cat IMAGE >
// /dev/null`, slotwrite against `cp IMAGE COPY; sync COPY`, imgwrap against `cp BACKUP COPY; sync
// COPY` (the writers put their results on the disk before they finish). Prints the medians of the
// paired runs, the median of their ratios and each program's peak memory. Then slotread against cat
// on 512 MiB of each content pattern that the scan's speed could depend on, and which pair search
// the scan ran. Then, as root where mkfs.xfs is there, slotwrite on a loop-mounted XFS with
// reflinks against `cp --reflink`, with the new space each takes. Then the peak memory of each
// program on a sparse 8 GiB image, unless --no-large. --scan-only times only the content patterns.
// GAMETYPE_SCAN_PATH forces the programs' pair search, as in the tests. Linux only: it measures
// through wait4.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "core/scan.h"

extern char** environ;

namespace {

constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t image_size = 1024 * mib;
constexpr std::uint64_t large_image_size = 8192 * mib;
const char wanted[] = "Bench Target";

[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "bench: " << message << std::endl;
  std::exit(1);
}

// Each MiB of the image: a quarter of erased storage, then unrelated data holding a decoy
// meta text and a few stray marks; the wanted gametype two MiB before the end.
void WriteImage(const std::string& image_path, const std::string& backup_path) {
  std::ofstream image(image_path, std::ios::binary | std::ios::trunc);
  std::ofstream backup(backup_path, std::ios::binary | std::ios::trunc);
  const std::string header = SampleWhxHeader();
  backup.write(header.data(), static_cast<std::streamsize>(header.size()));
  for (std::uint64_t chunk = 0; chunk < image_size / mib; ++chunk) {
    std::string bytes = std::string(mib / 4, '\xFF') + RandomBytes(3 * mib / 4, unsigned(chunk));
    const std::string decoy = MetaText("Decoy " + std::to_string(chunk % 5000));
    bytes.replace(mib / 4 + 4096, decoy.size(), decoy);
    for (std::uint64_t at = mib / 2; at < mib; at += 65536) bytes.replace(at, 2, "\xFF\xFE");
    if (chunk == image_size / mib - 2) {
      const std::string area = SampleArea(wanted, 99);
      bytes.replace(mib / 2, area.size(), area);
    }
    image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    backup.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!image.flush() || !backup.flush()) Fail("couldn't write the image; is the disk full?");
}

// A sparse image of large_image_size bytes with the wanted gametype near its end, and its
// backup: the header, then the same image.
void WriteLargeImage(const std::string& image_path, const std::string& backup_path) {
  const std::string area = SampleArea(wanted, 98);
  const std::uint64_t area_at = large_image_size - 4 * area_length;
  if (!WriteSparseFile(image_path, large_image_size, area_at, area) ||
      !WriteSparseFile(backup_path, whx_header_size + large_image_size, 0, SampleWhxHeader())) {
    Fail("couldn't write the large image");
  }
  std::fstream backup(backup_path, std::ios::in | std::ios::out | std::ios::binary);
  backup.seekp(static_cast<std::streamoff>(whx_header_size + area_at));
  backup.write(area.data(), static_cast<std::streamsize>(area.size()));
  if (!backup.flush()) Fail("couldn't write the large backup");
}

struct Measure {
  double seconds;
  long peak_kib;
};

// Runs the command in the work folder, console input from `input_path`, output to /dev/null.
Measure Time(const std::vector<std::string>& command, const std::string& input_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    Fail("couldn't start " + command[0]);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(command[0] + " failed");
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Reads the file through, so that the timing after it finds it in the page cache: this kind
// of machine evicts a file within minutes. Then waits for the disk to take whatever is still
// on its way, the journal of the run before included, so that no timing pays for another.
void ReadBack(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY);
  if (file < 0) Fail("couldn't open " + path);
  static std::vector<char> buffer(mib);
  while (read(file, buffer.data(), buffer.size()) > 0) {
  }
  close(file);
  sync();
}

constexpr std::uint64_t pattern_image_size = 512 * mib;

// slotread against cat on an image of each content pattern, the wanted gametype 2 MiB before
// its end: the medians of `runs` paired runs and the median of their ratios.
void TimePatterns(const std::string& bin, int runs) {
  WriteWholeFile("pattern.answers", "pattern.bin\n" + std::string(wanted) + "\n\n");
  std::printf(
      "\nslotread against cat on %llu MiB of each content pattern, %d paired runs, "
      "medians; the scan's pair search: %s\n\n",
      static_cast<unsigned long long>(pattern_image_size / mib), runs, ScanPathName());
  std::printf("| content                 | slotread s | cat s | ratio |\n");
  std::printf("|-------------------------|------------|-------|-------|\n");
  const char* const shown[] = {
      "random bytes",   "40% erased, 60% random", "all 0xFF (erased)",
      "zeros",          "FF 00 repeated",         "FF 00 00 00 repeated",
      "FF FE repeated", "FF FF FE repeated",      "\"Name=\" marks, no name"};
  static_assert(std::size(shown) == std::size(content_patterns), "a title for each pattern");
  for (std::size_t k = 0; k < std::size(content_patterns); ++k) {
    {
      std::ofstream image("pattern.bin", std::ios::binary | std::ios::trunc);
      const std::string area = SampleArea(wanted, 97);
      for (std::uint64_t chunk = 0; chunk < pattern_image_size / mib; ++chunk) {
        std::string bytes = PatternBytes(content_patterns[k], mib, unsigned(chunk));
        if (chunk == pattern_image_size / mib - 2) bytes.replace(0, area.size(), area);
        image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
      if (!image.flush()) Fail("couldn't write the pattern image; is the disk full?");
    }
    // Written back to the disk before the timings, so that no write-back runs beside them.
    sync();
    std::vector<double> program_times, cat_times, ratios;
    for (int run = 0; run < runs; ++run) {
      ReadBack("pattern.bin");
      cat_times.push_back(Time({"cat", "pattern.bin"}, "none.answers").seconds);
      ReadBack("pattern.bin");
      program_times.push_back(Time({bin + "/slotread"}, "pattern.answers").seconds);
      ratios.push_back(program_times.back() / cat_times.back());
    }
    std::printf("| %-23s | %10.3f | %5.3f | %5.2f |\n", shown[k], Median(program_times),
                Median(cat_times), Median(ratios));
    std::fflush(stdout);
  }
  std::filesystem::remove("pattern.bin");
}

// Bytes that the file system holding `path` has in use.
std::uint64_t UsedBytes(const std::string& path) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_blocks - info.f_bfree) * info.f_frsize;
}

// slotwrite on an XFS with reflinks, on a loop device, against cp --reflink: each shares the
// image's blocks, so both should take milliseconds and next to no new space. Root only.
void TimeOnSharedBlocks(const std::string& bin, int runs) {
  const std::string skipped = "\nslotwrite on XFS with reflinks: not timed here (";
  if (geteuid() != 0 || std::system("command -v mkfs.xfs >/dev/null 2>&1") != 0) {
    std::printf("%sit takes root and mkfs.xfs).\n", skipped.c_str());
    return;
  }
  { std::ofstream("xfs.img", std::ios::binary | std::ios::trunc); }
  std::filesystem::resize_file("xfs.img", 3 * image_size);
  std::filesystem::create_directories("xfs");
  if (std::system("mkfs.xfs -q -f -m reflink=1 xfs.img >/dev/null 2>&1") != 0 ||
      std::system("mount -o loop xfs.img xfs 2>/dev/null") != 0) {
    std::printf("%sno loop-mounted XFS could be made).\n", skipped.c_str());
    std::filesystem::remove("xfs.img");
    return;
  }
  const std::filesystem::path kept = std::filesystem::current_path();
  std::filesystem::current_path("xfs");
  if (std::system("cp ../disk.bin disk.bin && sync") != 0) Fail("couldn't fill the XFS");
  Time({bin + "/slotread"}, "../slot.answers");
  const std::vector<std::string> reflink = {
      "sh", "-c", "cp --reflink=always disk.bin copy.bin && sync copy.bin"};
  std::vector<double> slotwrite_times, cp_times, slotread_times;
  std::uint64_t slotwrite_space = 0, cp_space = 0;
  for (int run = 0; run < runs; ++run) {
    ReadBack("disk.bin");
    sync();
    std::uint64_t before = UsedBytes(".");
    cp_times.push_back(Time(reflink, "../none.answers").seconds);
    cp_space = std::max(cp_space, UsedBytes(".") - before);
    std::filesystem::remove("copy.bin");
    std::filesystem::remove("New version of disk.bin");
    sync();
    before = UsedBytes(".");
    slotwrite_times.push_back(Time({bin + "/slotwrite"}, "../slot.answers").seconds);
    slotwrite_space = std::max(slotwrite_space, UsedBytes(".") - before);
    // The same scan for the gametype, which cp has no need of: what is left of slotwrite's
    // time is the clone.
    ReadBack("disk.bin");
    slotread_times.push_back(Time({bin + "/slotread"}, "../slot.answers").seconds);
  }
  std::filesystem::current_path(kept);
  if (std::system("umount xfs") != 0) Fail("couldn't unmount the XFS");
  std::filesystem::remove("xfs.img");
  std::printf(
      "\nThe 1 GiB image on a loop-mounted XFS with reflinks, %d runs, medians; new space "
      "the most any run took:\n\n",
      runs);
  std::printf(
      "| program   | seconds | new space | reference                      | seconds | new "
      "space |\n");
  std::printf(
      "|-----------|---------|-----------|--------------------------------|---------|"
      "-----------|\n");
  std::printf(
      "| slotwrite | %7.3f | %5.1f MiB | cp --reflink IMAGE COPY; sync  | %7.3f | %5.1f "
      "MiB |\n",
      Median(slotwrite_times), slotwrite_space / double(mib), Median(cp_times),
      cp_space / double(mib));
  std::printf(
      "| slotread  | %7.3f |           | (the same scan, and no copy)   |         |       "
      "    |\n",
      Median(slotread_times));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Fail("usage: bench BIN_DIR WORK_FOLDER [RUNS]");
  const std::string bin = std::filesystem::absolute(argv[1]).string();
  const std::filesystem::path work = std::filesystem::absolute(argv[2]);
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  bool large = true, scan_only = false;
  for (int k = 4; k < argc; ++k) {
    if (std::string(argv[k]) == "--no-large") large = false;
    if (std::string(argv[k]) == "--scan-only") scan_only = true;
  }
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  WriteWholeFile("none.answers", "");
  if (scan_only) {
    TimePatterns(bin, runs);
    return 0;
  }

  std::cout << "Writing a 1 GiB image and its backup into " << work.string() << " ..." << std::endl;
  WriteImage("disk.bin", "disk.whx");
  WriteWholeFile("unwrap.answers", "disk.whx\n\n");
  WriteWholeFile("list.answers", "disk.bin\n\n");
  WriteWholeFile("slot.answers", "disk.bin\n" + std::string(wanted) + "\n\n");
  WriteWholeFile("wrap.answers", "disk.whx\nNew version of disk.bin\n\n");

  struct Pair {
    const char* program;
    std::vector<std::string> command;
    const char* answers;
    const char* input;  // read back into the page cache before each timing
    const char* reference;
    std::vector<std::string> reference_command;
  };
  // The writers sync their results before they finish; so does their reference.
  const auto copy_and_sync = [](const char* from, const char* to) {
    return std::vector<std::string>{
        "sh", "-c", std::string("cp '") + from + "' '" + to + "' && sync '" + to + "'"};
  };
  const Pair pairs[] = {
      {"imgunwrap",
       {bin + "/imgunwrap"},
       "unwrap.answers",
       "disk.whx",
       "cp BACKUP COPY; sync COPY",
       copy_and_sync("disk.whx", "copy.whx")},
      // A line for each of the image's 1024 decoys as well.
      {"slotlist",
       {bin + "/slotlist"},
       "list.answers",
       "disk.bin",
       "cat IMAGE > /dev/null",
       {"cat", "disk.bin"}},
      {"slotread",
       {bin + "/slotread"},
       "slot.answers",
       "disk.bin",
       "cat IMAGE > /dev/null",
       {"cat", "disk.bin"}},
      {"slotwrite",
       {bin + "/slotwrite"},
       "slot.answers",
       "disk.bin",
       "cp IMAGE COPY; sync COPY",
       copy_and_sync("disk.bin", "copy.bin")},
      {"imgwrap",
       {bin + "/imgwrap"},
       "wrap.answers",
       "disk.whx",
       "cp BACKUP COPY; sync COPY",
       copy_and_sync("disk.whx", "copy.whx")},
  };
  // Once each before timing: slotread makes the gametype folder that slotwrite reads.
  for (const Pair& pair : pairs) {
    Time(pair.reference_command, "none.answers");
    Time(pair.command, pair.answers);
  }
  sync();

  std::printf(
      "\n1 GiB image, %d paired runs each, medians; the ratio is the median of the "
      "runs' ratios:\n\n",
      runs);
  std::printf(
      "| program   | seconds | reference                 | seconds | ratio | peak memory |\n");
  std::printf(
      "|-----------|---------|---------------------------|---------|-------|-------------|\n");
  for (const Pair& pair : pairs) {
    std::vector<double> program_times, reference_times, ratios;
    long peak = 0;
    for (int run = 0; run < runs; ++run) {
      // Each goes first in every other pair: the disk may still be busy with what the one
      // before it wrote.
      const bool program_first = run % 2 == 1;
      if (!program_first) {
        ReadBack(pair.input);
        reference_times.push_back(Time(pair.reference_command, "none.answers").seconds);
      }
      ReadBack(pair.input);
      const Measure measure = Time(pair.command, pair.answers);
      program_times.push_back(measure.seconds);
      peak = std::max(peak, measure.peak_kib);
      if (program_first) {
        ReadBack(pair.input);
        reference_times.push_back(Time(pair.reference_command, "none.answers").seconds);
      }
      ratios.push_back(program_times.back() / reference_times.back());
    }
    std::printf("| %-9s | %7.3f | %-25s | %7.3f | %5.2f | %7.1f MiB |\n", pair.program,
                Median(program_times), pair.reference, Median(reference_times), Median(ratios),
                peak / 1024.0);
    std::fflush(stdout);
  }
  TimeOnSharedBlocks(bin, runs);
  TimePatterns(bin, runs);

  if (!large) return 0;
  std::cout << "\nWriting a sparse 8 GiB image and backup ..." << std::endl;
  WriteLargeImage("disk.bin", "disk.whx");
  std::printf("\n8 GiB sparse image, one run each:\n\n");
  std::printf("| program   | seconds | peak memory |\n|-----------|---------|-------------|\n");
  for (const Pair& pair : pairs) {
    // As before each timing above: the disk first takes what the runs before it wrote, and
    // the 2 GiB that the sparse files replaced.
    sync();
    const Measure measure = Time(pair.command, pair.answers);
    std::printf("| %-9s | %7.3f | %7.1f MiB |\n", pair.program, measure.seconds,
                measure.peak_kib / 1024.0);
  }
  for (const char* path :
       {"disk.bin", "disk.whx", "copy.bin", "copy.whx", "New version of disk.bin",
        "New version of disk.whx", "Raw binary image of disk.whx"}) {
    std::filesystem::remove(path);
  }
  return 0;
}
