// bench: times the programs on a whole-disk-sized image against cat and cp on the same file.
//
// Usage: bench BIN_DIR WORK_FOLDER [RUNS [--no-large] [--scan-only] [--writers-only]
// [--write-behind-only] [--many-only] [--earlier DIR [--slotwrite-only]]]. Writes a 1 GiB
// raw binary image (erased regions, unrelated data with every byte value, many decoy meta
// texts and marks, the wanted gametype near the end) and its WHX backup into WORK_FOLDER,
// then runs, RUNS times each (5 by default), every input read back into the page cache and
// the disk synced before each timing, each program paired with its reference and the two
// taking turns to go first: imgunwrap against `cp BACKUP COPY; sync COPY`, slotlist and
// slotread against `cat IMAGE > /dev/null`, slotwrite against `cp IMAGE COPY; sync COPY`,
// imgwrap against `cp BACKUP COPY; sync COPY` (the writers put their results on the disk
// before they finish). Prints the medians, the median of the pairs' ratios and each
// program's peak memory. Then the writers against `cp; sync` on 512 MiB
// of random bytes, their results removed before each run, and again with an older result in
// place, 15 pairs at least, with the quartiles of their ratios. Then imgunwrap on a 4 GiB
// backup (every byte value, a quarter of it erased) with its error stream on a terminal,
// against `cp; sync`: the ratio, what each left waiting for the
// disk at most (the system's dirty and write-back data, and the result's own through
// cachestat), and the time from imgunwrap's last update of its progress line to "Finished." as
// a share of the run (--write-behind-only times only this). Then the long road (imgunwrap,
// slotwrite on the image, imgwrap) against the short one (slotwrite on the backup itself) on
// the 1 GiB backup: time, bytes written, and whether the two new backups are the same. Then,
// as root where mkfs.xfs is
// there, slotwrite on a loop-mounted XFS with reflinks against `cp --reflink` and slotread, on
// the image and on the backup, with the new space each takes. Then slotlist and slotread
// against cat on 2 GiB of each content pattern that the scan's speed could depend on, cached,
// with the scan's threads and held to one core by taskset, and which pair search the scan
// ran; then slotlist against cat on an 8 GiB image read from the disk. Then each program against `cp; sync` on a fragmented 1 GiB image (4 KiB of data in
// every 12 KiB, holes between) and, unless --no-large, on a sparse 8 GiB one: time, the room
// its result takes and its peak memory; then ten gametypes over a 4 GiB image, taken out and
// put back in one run against one run for the last of them and against ten runs chained
// (TimeManyGametypes). --scan-only times only the content patterns, --writers-only only the
// writers on random bytes, --many-only only the ten gametypes. With --earlier DIR, the build
// in DIR against this one, paired: imgunwrap on the fragmented backup, then slotwrite on a
// 4 GiB backup (every byte value, a quarter erased, eight gametypes) putting back the one in
// the middle and the one near the end, keeping its name and renamed, on this disk (a copy)
// and, as root, on the XFS (a clone) (TimeSlotwriteAgainstEarlierBuild; --slotwrite-only
// times only this). GAMETYPE_SCAN_PATH forces the programs' pair search, as in the tests.
// Linux only: it measures through wait4.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "core/platform.h"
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

// The MiB `chunk` of an image: a quarter of erased storage, then unrelated data holding a
// decoy meta text and a few stray marks, from `seed` on.
std::string ImageMiB(std::uint64_t chunk, unsigned seed) {
  std::string bytes =
      std::string(mib / 4, '\xFF') + RandomBytes(3 * mib / 4, seed + unsigned(chunk));
  const std::string decoy = MetaText("Decoy " + std::to_string(chunk % 5000));
  bytes.replace(mib / 4 + 4096, decoy.size(), decoy);
  for (std::uint64_t at = mib / 2; at < mib; at += 65536) bytes.replace(at, 2, "\xFF\xFE");
  return bytes;
}

// Each MiB of the image as ImageMiB makes it; the wanted gametype two MiB before the end.
void WriteImage(const std::string& image_path, const std::string& backup_path) {
  std::ofstream image(image_path, std::ios::binary | std::ios::trunc);
  std::ofstream backup(backup_path, std::ios::binary | std::ios::trunc);
  const std::string header = SampleWhxHeader();
  backup.write(header.data(), static_cast<std::streamsize>(header.size()));
  for (std::uint64_t chunk = 0; chunk < image_size / mib; ++chunk) {
    std::string bytes = ImageMiB(chunk, 0);
    if (chunk == image_size / mib - 2) {
      const std::string area = SampleArea(wanted, 99);
      bytes.replace(mib / 2, area.size(), area);
    }
    image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    backup.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!image.flush() || !backup.flush()) Fail("couldn't write the image; is the disk full?");
}

// A sparse image of large_image_size bytes, as a disk that was used for a while and then
// kept sparse looks: a MiB of data every GiB (a quarter of it erased storage, the rest
// unrelated bytes of every value with a decoy meta text and stray marks, and its runs ending
// off the pages, where a hole begins), holes between, and the wanted gametype near its end;
// and its backup, the header and then the same image.
void WriteLargeImage(const std::string& image_path, const std::string& backup_path) {
  const std::string area = SampleArea(wanted, 98);
  const std::uint64_t area_at = large_image_size - 4 * area_length;
  if (!WriteSparseFile(image_path, large_image_size, area_at, area) ||
      !WriteSparseFile(backup_path, whx_header_size + large_image_size, 0, SampleWhxHeader())) {
    Fail("couldn't write the large image");
  }
  std::fstream image(image_path, std::ios::in | std::ios::out | std::ios::binary);
  std::fstream backup(backup_path, std::ios::in | std::ios::out | std::ios::binary);
  const auto put = [&](std::uint64_t at, const std::string& bytes) {
    image.seekp(static_cast<std::streamoff>(at));
    image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    backup.seekp(static_cast<std::streamoff>(whx_header_size + at));
    backup.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  for (std::uint64_t gib = 0; gib < large_image_size / (1024 * mib); ++gib) {
    std::string bytes = std::string(mib / 4, '\xFF') + RandomBytes(3 * mib / 4 - 1000,
                                                                   unsigned(9000 + gib));
    const std::string decoy = MetaText("Decoy " + std::to_string(gib));
    bytes.replace(mib / 4 + 4096, decoy.size(), decoy);
    for (std::uint64_t at = mib / 2; at < bytes.size(); at += 65536) bytes.replace(at, 2, "\xFF\xFE");
    put(gib * 1024 * mib + 333 * 4096, bytes);
  }
  put(area_at, area);
  if (!image.flush() || !backup.flush()) Fail("couldn't write the large image");
}

// A sparse image of fragmented_image_size bytes that is the hardest for the passing over
// holes: 4 KiB of data, every byte value, in every 12 KiB, so that each run of data and each
// hole is as short as the file system keeps them, also in the backup, where the header
// shifts each run over two of its blocks; the wanted gametype near its end. And its backup.
constexpr std::uint64_t fragmented_image_size = 1024 * mib;
void WriteFragmentedImage(const std::string& image_path, const std::string& backup_path) {
  std::ofstream image(image_path, std::ios::binary | std::ios::trunc);
  std::ofstream backup(backup_path, std::ios::binary | std::ios::trunc);
  const std::string header = SampleWhxHeader();
  backup.write(header.data(), static_cast<std::streamsize>(header.size()));
  const std::uint64_t area_at = fragmented_image_size - 4 * area_length;
  constexpr std::uint64_t every = 12 * 1024, run = 4096;
  for (std::uint64_t chunk = 0; chunk * mib < area_at; ++chunk) {
    const std::string bytes = RandomBytes(mib, unsigned(11000 + chunk));
    for (std::uint64_t at = chunk * mib / every * every; at < (chunk + 1) * mib; at += every) {
      if (at < chunk * mib || at + run > area_at) continue;
      const std::string piece = bytes.substr(at % mib, run);
      image.seekp(static_cast<std::streamoff>(at));
      image.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      backup.seekp(static_cast<std::streamoff>(whx_header_size + at));
      backup.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  const std::string area = SampleArea(wanted, 96);
  image.seekp(static_cast<std::streamoff>(area_at));
  image.write(area.data(), static_cast<std::streamsize>(area.size()));
  backup.seekp(static_cast<std::streamoff>(whx_header_size + area_at));
  backup.write(area.data(), static_cast<std::streamsize>(area.size()));
  // Both end in a hole.
  image.close();
  backup.close();
  std::filesystem::resize_file(image_path, fragmented_image_size);
  std::filesystem::resize_file(backup_path, whx_header_size + fragmented_image_size);
  if (!image || !backup) Fail("couldn't write the fragmented image");
}

struct Measure {
  double seconds;
  long peak_kib;
  std::uint64_t written;  // bytes the program gave the disk to write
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
  // Linux counts the blocks that a program dirtied, in units of 512 bytes.
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss,
          static_cast<std::uint64_t>(usage.ru_oublock) * 512};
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

// Each of `runs` pairs of a program and its reference, `before` run ahead of each timing and
// the two taking turns to go first: the disk may still be busy with what the one before wrote.
struct Paired {
  double program;         // median seconds
  double reference;       // median seconds
  double ratio;           // median of the pairs' ratios
  long peak_kib;          // the program's most
  std::uint64_t written;  // the program's median
  double ratio_low;       // the pairs' ratios a quarter of the way up, and three quarters:
  double ratio_high;      // how much the runs moved
};
Paired TimePaired(int runs, const std::function<void()>& before,
                  const std::function<Measure()>& program,
                  const std::function<Measure()>& reference) {
  std::vector<double> program_times, reference_times, ratios, written;
  long peak = 0;
  for (int run = 0; run < runs; ++run) {
    const bool program_first = run % 2 == 1;
    double reference_time = 0;
    if (!program_first) {
      before();
      reference_time = reference().seconds;
    }
    before();
    const Measure measure = program();
    if (program_first) {
      before();
      reference_time = reference().seconds;
    }
    program_times.push_back(measure.seconds);
    reference_times.push_back(reference_time);
    ratios.push_back(measure.seconds / reference_time);
    written.push_back(static_cast<double>(measure.written));
    peak = std::max(peak, measure.peak_kib);
  }
  std::sort(ratios.begin(), ratios.end());
  return {Median(program_times), Median(reference_times), Median(ratios), peak,
          static_cast<std::uint64_t>(Median(written)), ratios[ratios.size() / 4],
          ratios[ratios.size() * 3 / 4]};
}

// Bytes that the file takes on its disk.
std::uint64_t AllocatedBytes(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_blocks) * 512 : 0;
}

bool SameBytes(const std::string& one, const std::string& other) {
  std::ifstream a(one, std::ios::binary);
  std::ifstream b(other, std::ios::binary);
  std::vector<char> x(mib), y(mib);
  for (;;) {
    a.read(x.data(), static_cast<std::streamsize>(x.size()));
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (a.gcount() != b.gcount()) return false;
    if (a.gcount() == 0) return a.eof() && b.eof();
    if (!std::equal(x.begin(), x.begin() + a.gcount(), y.begin())) return false;
  }
}

const auto copy_and_sync = [](const std::string& from, const std::string& to) {
  return std::vector<std::string>{"sh", "-c",
                                  "cp '" + from + "' '" + to + "' && sync '" + to + "'"};
};

void Remove(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) std::filesystem::remove(path);
}

constexpr std::uint64_t random_image_size = 512 * mib;

// The writers against cp and sync on 512 MiB of random bytes, every byte value alike, the
// wanted gametype 2 MiB before the end: first each result removed before each run, then an
// older result in place, which each replaces.
void TimeWritersOnRandomBytes(const std::string& bin, int runs) {
  // Copies as short as these move with a shared disk by more than their target's margin: in
  // four runs of 9 pairs on one day, imgunwrap's median ratio was 0.86 to 1.09 and imgwrap's
  // 0.92 to 1.13. 15 pairs at least, with the quartiles, which show how far the runs moved.
  runs = std::max(runs, 15);
  {
    std::ofstream image("random.bin", std::ios::binary | std::ios::trunc);
    std::ofstream backup("random.whx", std::ios::binary | std::ios::trunc);
    const std::string header = SampleWhxHeader();
    backup.write(header.data(), static_cast<std::streamsize>(header.size()));
    for (std::uint64_t chunk = 0; chunk < random_image_size / mib; ++chunk) {
      std::string bytes = RandomBytes(mib, unsigned(7000 + chunk));
      if (chunk == random_image_size / mib - 2) {
        const std::string area = SampleArea(wanted, 99);
        bytes.replace(0, area.size(), area);
      }
      image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      backup.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (!image.flush() || !backup.flush()) Fail("couldn't write the random image");
  }
  WriteWholeFile("random-slot.answers", "random.bin\n" + std::string(wanted) + "\n\n");
  WriteWholeFile("random-unwrap.answers", "random.whx\n\n");
  WriteWholeFile("random-wrap.answers", "random.whx\nNew version of random.bin\n\n");
  // imgwrap's image, which stays.
  Time({bin + "/slotwrite"}, "random-slot.answers");
  struct Writer {
    const char* program;
    const char* answers;
    const char* input;  // what cp copies
    const char* read;   // what the program reads, read back into the page cache
    const char* result;
  };
  const Writer writers[] = {
      {"imgunwrap", "random-unwrap.answers", "random.whx", "random.whx",
       "Raw binary image of random.whx"},
      {"slotwrite", "random-slot.answers", "random.bin", "random.bin", "New version of random.bin"},
      {"imgwrap", "random-wrap.answers", "random.whx", "New version of random.bin",
       "New version of random.whx"},
  };
  std::printf(
      "\nThe writers on 512 MiB of random bytes, cached, against cp and sync of the same input, "
      "%d paired runs each, medians; the ratio is the median of the runs' ratios:\n\n",
      runs);
  std::printf(
      "| program   | older result | seconds | cp; sync s | ratio | quartiles   | peak memory |\n");
  std::printf(
      "|-----------|--------------|---------|------------|-------|-------------|-------------|\n");
  for (const bool older : {false, true}) {
    for (const Writer& writer : writers) {
      const std::string copy = std::string("copy of ") + writer.input;
      if (older) {
        Time({bin + "/" + writer.program}, writer.answers);
        Time(copy_and_sync(writer.input, copy), "none.answers");
      }
      const Paired paired = TimePaired(
          runs,
          [&] {
            if (!older) Remove({writer.result, copy});
            ReadBack(writer.read);
            ReadBack(writer.input);
          },
          [&] { return Time({bin + "/" + writer.program}, writer.answers); },
          [&] { return Time(copy_and_sync(writer.input, copy), "none.answers"); });
      std::printf("| %-9s | %-12s | %7.3f | %10.3f | %5.2f | %4.2f - %4.2f | %7.1f MiB |\n",
                  writer.program, older ? "replaced" : "removed", paired.program,
                  paired.reference, paired.ratio, paired.ratio_low, paired.ratio_high,
                  paired.peak_kib / 1024.0);
      std::fflush(stdout);
      Remove({copy});
      if (std::string(writer.program) != "slotwrite") Remove({writer.result});
    }
  }
  Remove({"random.bin", "random.whx", "New version of random.bin"});
}

constexpr std::uint64_t write_behind_size = 4096 * mib;

// What a copy left waiting for the disk at most while it ran, in MiB: the system's dirty and
// write-back data (/proc/meminfo, which counts other programs' too), and its result's own
// (cachestat, Linux 6.5 on; -1 where the system lacks it), the result being the file whose
// name holds `result_part`.
struct Waiting {
  double system_mib = 0;
  double file_mib = -1;
};

// Samples what waits for the disk every 20 ms while `run` runs.
Waiting SampleWaiting(const std::function<void()>& run, const std::string& result_part) {
  std::atomic<bool> done{false};
  Waiting most;
  std::thread sampler([&] {
    while (!done) {
      std::ifstream meminfo("/proc/meminfo");
      double kib = 0;
      for (std::string key; meminfo >> key;) {
        double value = 0;
        meminfo >> value;
        if (key == "Dirty:" || key == "Writeback:") kib += value;
        meminfo.ignore(64, '\n');
      }
      most.system_mib = std::max(most.system_mib, kib / 1024);
      for (const auto& entry : std::filesystem::directory_iterator(".")) {
        if (entry.path().filename().string().find(result_part) == std::string::npos) continue;
        const int file = open(entry.path().c_str(), O_RDONLY);
        if (file < 0) continue;
        // struct cachestat_range and struct cachestat of <linux/mman.h>, system call 451.
        std::uint64_t range[2] = {0, 0}, pages[5] = {};
        if (syscall(451, file, range, pages, 0) == 0) {
          most.file_mib = std::max(most.file_mib, (pages[1] + pages[2]) * 4096.0 / mib);
        }
        close(file);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  run();
  done = true;
  sampler.join();
  return most;
}

// A run of the program with its error stream on a terminal of its own, so that it draws its
// progress line, and its output on a pipe: its seconds, the time from its last update of
// the line (a count, not the word on saving) to "Finished." as a share of the run, and the
// seconds from the word on saving to "Finished.".
struct OnTerminal {
  double seconds = 0;
  double last_update_share = 0;
  double saving_seconds = 0;
};
OnTerminal RunOnTerminal(const std::string& program, const std::string& answers) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) Fail("no terminal");
  const int far_end = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  // A terminal of 200 columns, where every line fits whole.
  winsize size = {};
  size.ws_col = 200;
  size.ws_row = 50;
  ioctl(far_end, TIOCSWINSZ, &size);
  int out[2];
  if (far_end < 0 || pipe(out) != 0) Fail("no terminal");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, answers.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, far_end, 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, terminal);
  std::string path = program;
  char* argv[] = {&path[0], nullptr};
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
    Fail("couldn't start " + program);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(far_end);
  Clock::time_point last_update = start, saving = start, finished = start;
  bool saving_seen = false;
  std::string shown;
  for (bool out_open = true, terminal_open = true; out_open || terminal_open;) {
    pollfd fds[2] = {{out[0], static_cast<short>(out_open ? POLLIN : 0), 0},
                     {terminal, static_cast<short>(terminal_open ? POLLIN : 0), 0}};
    if (poll(fds, 2, 1000) <= 0) continue;
    char buffer[4096];
    for (int k = 0; k < 2; ++k) {
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      const Clock::time_point now = Clock::now();
      if (got <= 0) {
        (k == 0 ? out_open : terminal_open) = false;
        continue;
      }
      const std::string text(buffer, static_cast<std::size_t>(got));
      if (k == 0) {
        shown += text;
        if (shown.find("Finished.") != std::string::npos && finished == start) finished = now;
      } else if (text.find("saving to the disk") != std::string::npos) {
        saving = now;
        saving_seen = true;
      } else if (text.find("% (") != std::string::npos) {
        last_update = now;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const Clock::time_point end = Clock::now();
  close(out[0]);
  close(terminal);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || finished == start)
    Fail(program + " failed");
  OnTerminal run;
  const auto seconds = [](Clock::duration span) {
    return std::chrono::duration<double>(span).count();
  };
  run.seconds = seconds(end - start);
  run.last_update_share = seconds(finished - last_update) / seconds(finished - start);
  run.saving_seconds = saving_seen ? seconds(finished - saving) : 0;
  return run;
}

// The copies write behind: on a 4 GiB backup of every byte value with erased runs, imgunwrap
// on a terminal against cp and sync, paired: their times, what each left waiting for the
// disk at most, and how long imgunwrap's line stood still before "Finished.".
void TimeWriteBehind(const std::string& bin, int runs) {
  {
    std::ofstream backup("behind.whx", std::ios::binary | std::ios::trunc);
    const std::string header = SampleWhxHeader();
    backup.write(header.data(), static_cast<std::streamsize>(header.size()));
    for (std::uint64_t chunk = 0; chunk < write_behind_size / mib; ++chunk) {
      const std::string bytes =
          std::string(mib / 4, '\xFF') + RandomBytes(3 * mib / 4, unsigned(13000 + chunk));
      backup.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (!backup.flush()) Fail("couldn't write the 4 GiB backup; is the disk full?");
  }
  WriteWholeFile("behind.answers", "behind.whx\n\n");
  const std::string result = "Raw binary image of behind.whx";
  std::vector<double> ratios, program_times, cp_times, shares, saving_seconds, dirty, file_dirty,
      cp_dirty, cp_file_dirty;
  for (int run = 0; run < runs; ++run) {
    const bool program_first = run % 2 == 1;
    OnTerminal shown;
    Measure cp{};
    for (int turn = 0; turn < 2; ++turn) {
      Remove({result, "copy of behind.whx"});
      ReadBack("behind.whx");
      if ((turn == 0) == program_first) {
        const Waiting waiting = SampleWaiting(
            [&] { shown = RunOnTerminal(bin + "/imgunwrap", "behind.answers"); }, ".partial-");
        dirty.push_back(waiting.system_mib);
        file_dirty.push_back(waiting.file_mib);
      } else {
        const Waiting waiting = SampleWaiting(
            [&] { cp = Time(copy_and_sync("behind.whx", "copy of behind.whx"), "none.answers"); },
            "copy of");
        cp_dirty.push_back(waiting.system_mib);
        cp_file_dirty.push_back(waiting.file_mib);
      }
    }
    program_times.push_back(shown.seconds);
    cp_times.push_back(cp.seconds);
    ratios.push_back(shown.seconds / cp.seconds);
    shares.push_back(shown.last_update_share);
    saving_seconds.push_back(shown.saving_seconds);
  }
  Remove({result, "copy of behind.whx", "behind.whx"});
  const auto most = [](const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
  };
  std::printf(
      "\nimgunwrap on a 4 GiB backup (every byte value, a quarter erased), its error stream a "
      "terminal, against cp and sync, %d paired runs, medians (the most over the runs in "
      "brackets); waiting: dirty and write-back data, the whole system's and the result's "
      "own:\n\n",
      runs);
  std::printf(
      "| program   | seconds | ratio | waiting, system   | waiting, the file | last update to "
      "Finished. | saving s |\n");
  std::printf(
      "|-----------|---------|-------|-------------------|-------------------|---------------------"
      "-----|----------|\n");
  std::printf(
      "| imgunwrap | %7.3f | %5.2f | %6.0f (%4.0f) MiB | %6.1f (%4.0f) MiB | %5.1f%% (%4.1f%%) of "
      "the run  | %8.4f |\n",
      Median(program_times), Median(ratios), Median(dirty), most(dirty), Median(file_dirty),
      most(file_dirty), 100 * Median(shares), 100 * most(shares), Median(saving_seconds));
  std::printf(
      "| cp; sync  | %7.3f |       | %6.0f (%4.0f) MiB | %6.1f (%4.0f) MiB |                       "
      "   |          |\n",
      Median(cp_times), Median(cp_dirty), most(cp_dirty), Median(cp_file_dirty),
      most(cp_file_dirty));
  std::fflush(stdout);
}

constexpr std::uint64_t zeros_image_size = 4096 * mib;

// The writers against cp and sync on a 4 GiB backup whose image is 90% zeros written as data,
// as a whole-disk backup holds a console's unused space: in each 16 MiB, a MiB of data (a
// quarter erased, the rest every byte value with a decoy meta text and stray marks), then
// 640 KiB of blocks that are zeros but for their last byte (the zero test reads each through,
// and then it is written all the same), then zeros; the wanted gametype near the end. Each
// result and copy removed before each run: time, ratio, the room the result takes.
void TimeWritersOnZeros(const std::string& bin, int runs) {
  std::cout << "\nWriting a 4 GiB image of 90% zeros and its backup ..." << std::endl;
  {
    std::ofstream image("zeros.bin", std::ios::binary | std::ios::trunc);
    std::ofstream backup("zeros.whx", std::ios::binary | std::ios::trunc);
    const std::string header = SampleWhxHeader();
    backup.write(header.data(), static_cast<std::streamsize>(header.size()));
    const auto put = [&](const std::string& bytes) {
      image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      backup.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    // A MiB at a time at most, as the other images: the programs' peak memory is measured
    // from the benchmark's own, which they start with.
    constexpr std::uint64_t chunk_length = 16 * mib;
    constexpr std::uint64_t piece = 128 * 1024;
    std::string almost_zeros(piece, '\0');
    for (std::uint64_t at = 4095; at < piece; at += 4096) almost_zeros[at] = '\x5A';
    const std::string zeros(piece, '\0');
    for (std::uint64_t chunk = 0; chunk < zeros_image_size / chunk_length; ++chunk) {
      std::string bytes =
          std::string(mib / 4, '\xFF') + RandomBytes(3 * mib / 4, unsigned(5000 + chunk));
      const std::string decoy = MetaText("Decoy " + std::to_string(chunk));
      bytes.replace(mib / 4 + 4096, decoy.size(), decoy);
      for (std::uint64_t at = mib / 2; at < mib; at += 65536) bytes.replace(at, 2, "\xFF\xFE");
      if (chunk == zeros_image_size / chunk_length - 2) {
        const std::string area = SampleArea(wanted, 95);
        bytes.replace(mib / 2, area.size(), area);
      }
      put(bytes);
      for (std::uint64_t at = mib; at < chunk_length; at += piece) {
        put(at < mib + 640 * 1024 ? almost_zeros : zeros);
      }
    }
    if (!image.flush() || !backup.flush())
      Fail("couldn't write the image of zeros; is the disk full?");
  }
  sync();
  WriteWholeFile("zeros-unwrap.answers", "zeros.whx\n\n");
  WriteWholeFile("zeros-slot.answers", "zeros.whx\n" + std::string(wanted) + "\n\n");
  WriteWholeFile("zeros-wrap.answers", "zeros.whx\nzeros.bin\n\n");
  struct Writer {
    const char* program;
    const char* answers;
    const char* result;
  };
  const Writer writers[] = {
      {"imgunwrap", "zeros-unwrap.answers", "Raw binary image of zeros.whx"},
      {"slotwrite", "zeros-slot.answers", "New version of zeros.whx"},
      {"imgwrap", "zeros-wrap.answers", "New version of zeros.whx"},
  };
  std::printf(
      "\nThe writers on a 4 GiB backup whose image is 90%% zeros written as data, cached, against "
      "cp and sync of the backup, %d paired runs each, medians; each result removed before each "
      "run:\n\n",
      runs);
  std::printf("| program   | seconds | cp; sync s | ratio | its result's room | peak memory |\n");
  std::printf("|-----------|---------|------------|-------|-------------------|-------------|\n");
  for (const Writer& writer : writers) {
    const Paired paired = TimePaired(
        runs,
        [&] {
          Remove({writer.result, "copy of zeros.whx"});
          ReadBack("zeros.bin");
          ReadBack("zeros.whx");
        },
        [&] { return Time({bin + "/" + writer.program}, writer.answers); },
        [&] { return Time(copy_and_sync("zeros.whx", "copy of zeros.whx"), "none.answers"); });
    std::printf("| %-9s | %7.3f | %10.3f | %5.2f | %13llu KiB | %7.1f MiB |\n", writer.program,
                paired.program, paired.reference, paired.ratio,
                static_cast<unsigned long long>(AllocatedBytes(writer.result) / 1024),
                paired.peak_kib / 1024.0);
    std::fflush(stdout);
    Remove({writer.result, "copy of zeros.whx"});
  }
  Remove({"zeros.bin", "zeros.whx"});
}

// Drops what the page cache holds of the file, so that the next read of it comes from the disk.
void ForgetCached(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY);
  if (file < 0) Fail("couldn't open " + path);
  fdatasync(file);
  posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
  close(file);
}

// imgunwrap on the fragmented backup disk.whx against the earlier build's in `earlier`, which
// wrote every zero: time, the room of each result against the image's own (disk.bin), and how
// fast each result is read later, from the disk, by cat: a result of many runs of data must not
// read slower than one written whole.
void TimeAgainstEarlierBuild(const std::string& bin, const std::string& earlier, int runs) {
  const std::string result = "Raw binary image of disk.whx";
  const std::string earlier_result = "earlier build's image";
  const Paired unwrap = TimePaired(
      runs,
      [&] {
        Remove({result});
        ReadBack("disk.whx");
      },
      [&] { return Time({bin + "/imgunwrap"}, "unwrap.answers"); },
      [&] { return Time({earlier + "/imgunwrap"}, "unwrap.answers"); });
  Time({earlier + "/imgunwrap"}, "unwrap.answers");
  std::filesystem::rename(result, earlier_result);
  Time({bin + "/imgunwrap"}, "unwrap.answers");
  // The result holds the image's bytes and its holes: it is read against the image too.
  const auto read_cold = [&](const std::string& first, const std::string& second) {
    return TimePaired(
        runs,
        [&] {
          ForgetCached(first);
          ForgetCached(second);
        },
        [&] {
          return Time({"cat", first}, "none.answers");
        },
        [&] {
          return Time({"cat", second}, "none.answers");
        });
  };
  const Paired read = read_cold(result, earlier_result);
  const Paired read_image = read_cold(result, "disk.bin");
  const double image_room = static_cast<double>(AllocatedBytes("disk.bin"));
  std::printf(
      "\nimgunwrap on the fragmented backup against the earlier build's (%s), %d paired runs, "
      "medians; then cat of each result, dropped from the page cache before each read:\n\n",
      earlier.c_str(), runs);
  std::printf("| imgunwrap     | seconds | its result's room | / image's | cat, cold, s |\n");
  std::printf("|---------------|---------|-------------------|-----------|--------------|\n");
  const auto row = [&](const char* what, double seconds, const std::string& path,
                       double read_seconds) {
    std::printf("| %-13s | %7.3f | %13llu KiB | %9.3f | %12.3f |\n", what, seconds,
                static_cast<unsigned long long>(AllocatedBytes(path) / 1024),
                AllocatedBytes(path) / image_room, read_seconds);
  };
  row("this build", unwrap.program, result, read.program);
  row("earlier build", unwrap.reference, earlier_result, read.reference);
  std::printf("| ratio         | %7.2f |                   |           | %12.2f |\n", unwrap.ratio,
              read.ratio);
  std::printf(
      "\ncat of this build's result, cold, against cat of the image, cold: %.3f s and %.3f s, "
      "%.2f times.\n",
      read_image.program, read_image.reference, read_image.ratio);
  std::fflush(stdout);
  Remove({result, earlier_result});
}

// The long road from the backup to its new version (imgunwrap, slotwrite on the image,
// imgwrap) against the short one (slotwrite on the backup itself, whose scan finds the
// gametype 379 bytes on), with the same edit of the gametype: time, bytes written, and
// whether the two new backups are byte for byte the same.
void TimeRoads(const std::string& bin, int runs) {
  // An edit, so that the same new backup shows that both roads made it.
  const std::string data_path = std::string(wanted) + "/data.bin";
  std::string data = ReadWholeFile(data_path);
  data[10] = static_cast<char>(data[10] ^ 0x40);
  WriteWholeFile(data_path, data);
  const std::string raw = "Raw binary image of disk.whx";
  WriteWholeFile("road-slot.answers", raw + "\n" + wanted + "\n\n");
  WriteWholeFile("road-wrap.answers", "disk.whx\nNew version of " + raw + "\n\n");
  WriteWholeFile("short-slot.answers", "disk.whx\n" + std::string(wanted) + "\n\n");
  const std::vector<std::string> results = {raw, "New version of " + raw,
                                            "New version of disk.whx"};
  const auto long_road = [&] {
    Measure road = Time({bin + "/imgunwrap"}, "unwrap.answers");
    for (const auto& step : {Time({bin + "/slotwrite"}, "road-slot.answers"),
                             Time({bin + "/imgwrap"}, "road-wrap.answers")}) {
      road.seconds += step.seconds;
      road.peak_kib = std::max(road.peak_kib, step.peak_kib);
      road.written += step.written;
    }
    return road;
  };
  const auto short_road = [&] { return Time({bin + "/slotwrite"}, "short-slot.answers"); };
  Remove(results);
  long_road();
  std::filesystem::rename("New version of disk.whx", "long road.whx");
  short_road();
  const bool same = SameBytes("long road.whx", "New version of disk.whx");
  Remove({"long road.whx"});
  std::uint64_t long_written = 0;
  const Paired paired = TimePaired(
      runs,
      [&] {
        Remove(results);
        ReadBack("disk.whx");
      },
      short_road,
      [&] {
        const Measure road = long_road();
        long_written = road.written;
        return road;
      });
  Remove(results);
  std::printf(
      "\nThe road from the 1 GiB backup to its new version, %d paired runs, medians; every "
      "result removed before each road:\n\n",
      runs);
  std::printf("| road                                    | seconds | written   | ratio |\n");
  std::printf("|-----------------------------------------|---------|-----------|-------|\n");
  std::printf("| long: imgunwrap, slotwrite, imgwrap     | %7.3f | %5.0f MiB |       |\n",
              paired.reference, long_written / double(mib));
  std::printf("| short: slotwrite on the backup itself   | %7.3f | %5.0f MiB | %5.2f |\n",
              paired.program, paired.written / double(mib), paired.ratio);
  std::printf("\nThe two new backups are %s.\n", same ? "byte for byte the same" : "DIFFERENT");
  std::fflush(stdout);
}

constexpr std::uint64_t pattern_image_size = 2048 * mib;

// A core that the benchmark may run on, for the runs held to one: the last of its affinity.
std::string OneCore() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) Fail("couldn't read the CPU affinity");
  int last = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) last = cpu;
  }
  return std::to_string(last);
}

// slotlist against cat on an image of each content pattern, cached, the wanted gametype 2
// MiB before its end: the medians of `runs` paired runs, the two taking turns to go first,
// the median of their ratios and its quartiles, and slotlist's peak memory; slotread of the
// wanted gametype against cat, the same; and slotlist against cat, both held to one core by
// taskset, where the scan runs on one thread as on a machine of one core.
void TimePatterns(const std::string& bin, int runs) {
  WriteWholeFile("pattern.answers", "pattern.bin\n\n");
  WriteWholeFile("pattern-slot.answers", "pattern.bin\n" + std::string(wanted) + "\n\n");
  const std::string core = OneCore();
  std::printf(
      "\nslotlist and slotread against cat on %llu MiB of each content pattern, cached, %d "
      "paired runs, medians, with the scan's threads (%llu cores here) and held to core %s by "
      "taskset; the scan's pair search: %s\n\n",
      static_cast<unsigned long long>(pattern_image_size / mib), runs,
      static_cast<unsigned long long>(AvailableCores()), core.c_str(), ScanPathName());
  std::printf(
      "| content                 | slotlist s | cat s | ratio | quartiles   | slotread ratio "
      "| one core: slotlist s | cat s | ratio | quartiles   | peak memory |\n");
  std::printf(
      "|-------------------------|------------|-------|-------|-------------|----------------"
      "|----------------------|-------|-------|-------------|-------------|\n");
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
    const auto cat = [] { return Time({"cat", "pattern.bin"}, "none.answers"); };
    const Paired listed = TimePaired(
        runs, [] { ReadBack("pattern.bin"); },
        [&] { return Time({bin + "/slotlist"}, "pattern.answers"); }, cat);
    const Paired read = TimePaired(
        runs, [] { ReadBack("pattern.bin"); },
        [&] { return Time({bin + "/slotread"}, "pattern-slot.answers"); }, cat);
    const Paired one = TimePaired(
        runs, [] { ReadBack("pattern.bin"); },
        [&] { return Time({"taskset", "-c", core, bin + "/slotlist"}, "pattern.answers"); },
        [&] { return Time({"taskset", "-c", core, "cat", "pattern.bin"}, "none.answers"); });
    std::printf(
        "| %-23s | %10.3f | %5.3f | %5.2f | %4.2f - %4.2f | %14.2f | %20.3f | %5.3f | %5.2f | "
        "%4.2f - %4.2f | %7.1f MiB |\n",
        shown[k], listed.program, listed.reference, listed.ratio, listed.ratio_low,
        listed.ratio_high, read.ratio, one.program, one.reference, one.ratio, one.ratio_low,
        one.ratio_high, std::max({listed.peak_kib, read.peak_kib, one.peak_kib}) / 1024.0);
    std::fflush(stdout);
  }
  std::filesystem::remove("pattern.bin");
  std::filesystem::remove_all(wanted);
}

constexpr std::uint64_t cold_image_size = 8192 * mib;

// slotlist against cat on an 8 GiB image that is not in the system's memory: its pages are
// dropped before each run (those of this file only, after a sync: a whole-system drop would
// cost the other programs of a shared machine their cached files, and their timings). Each
// MiB as ImageMiB makes it; the wanted gametype two MiB before the end.
void TimeColdScan(const std::string& bin, int runs) {
  // Reads from the disk move more from run to run than cached ones: 15 pairs at least.
  runs = std::max(runs, 15);
  {
    std::ofstream image("cold.bin", std::ios::binary | std::ios::trunc);
    for (std::uint64_t chunk = 0; chunk < cold_image_size / mib; ++chunk) {
      std::string bytes = ImageMiB(chunk, 20000);
      if (chunk == cold_image_size / mib - 2) {
        const std::string area = SampleArea(wanted, 95);
        bytes.replace(mib / 2, area.size(), area);
      }
      image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (!image.flush()) Fail("couldn't write the cold image; is the disk full?");
  }
  sync();
  WriteWholeFile("cold.answers", "cold.bin\n\n");
  const Paired paired = TimePaired(
      runs, [] { ForgetCachedBytes("cold.bin"); },
      [&] { return Time({bin + "/slotlist"}, "cold.answers"); },
      [] { return Time({"cat", "cold.bin"}, "none.answers"); });
  std::printf(
      "\nslotlist against cat on %llu MiB read from the disk, its pages dropped from memory "
      "before each run, %d paired runs, medians:\n\n",
      static_cast<unsigned long long>(cold_image_size / mib), runs);
  std::printf("| slotlist s | cat s | ratio | quartiles   | peak memory |\n");
  std::printf("|------------|-------|-------|-------------|-------------|\n");
  std::printf("| %10.3f | %5.3f | %5.2f | %4.2f - %4.2f | %7.1f MiB |\n", paired.program,
              paired.reference, paired.ratio, paired.ratio_low, paired.ratio_high,
              paired.peak_kib / 1024.0);
  std::fflush(stdout);
  std::filesystem::remove("cold.bin");
}

// Bytes that the file system holding `path` has in use.
std::uint64_t UsedBytes(const std::string& path) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_blocks - info.f_bfree) * info.f_frsize;
}

// Mounts an XFS with reflinks of `size` bytes, made in the sparse file xfs.img, on a loop
// device at the folder xfs: "" once it is there, else why it is not (root and mkfs.xfs).
std::string MountXfs(std::uint64_t size) {
  if (geteuid() != 0 || std::system("command -v mkfs.xfs >/dev/null 2>&1") != 0) {
    return "it takes root and mkfs.xfs";
  }
  { std::ofstream("xfs.img", std::ios::binary | std::ios::trunc); }
  std::filesystem::resize_file("xfs.img", size);
  std::filesystem::create_directories("xfs");
  if (std::system("mkfs.xfs -q -f -m reflink=1 xfs.img >/dev/null 2>&1") != 0 ||
      std::system("mount -o loop xfs.img xfs 2>/dev/null") != 0) {
    std::filesystem::remove("xfs.img");
    return "no loop-mounted XFS could be made";
  }
  return "";
}

// slotwrite on an XFS with reflinks, on a loop device, on the image and on the backup,
// against cp --reflink and against slotread: each shares its input's blocks, so slotwrite
// should take slotread's time, the scan for the gametype, and next to no new space. Root only.
void TimeOnSharedBlocks(const std::string& bin, int runs) {
  const std::string not_here = MountXfs(3 * image_size);
  if (!not_here.empty()) {
    std::printf("\nslotwrite on XFS with reflinks: not timed here (%s).\n", not_here.c_str());
    return;
  }
  const std::filesystem::path kept = std::filesystem::current_path();
  std::filesystem::current_path("xfs");
  if (std::system("cp ../disk.bin disk.bin && cp ../disk.whx disk.whx && sync") != 0) {
    Fail("couldn't fill the XFS");
  }
  WriteWholeFile("backup.answers", "disk.whx\n" + std::string(wanted) + "\n\n");
  Time({bin + "/slotread"}, "../slot.answers");
  struct Input {
    const char* what;
    const char* path;
    const char* answers;
    const char* result;
  };
  const Input inputs[] = {{"image", "disk.bin", "../slot.answers", "New version of disk.bin"},
                          {"backup", "disk.whx", "backup.answers", "New version of disk.whx"}};
  std::printf(
      "\nOn a loop-mounted XFS with reflinks, %d runs, medians; new space the most any run "
      "took:\n\n",
      runs);
  std::printf(
      "| 1 GiB input | slotwrite s | new space | slotread s | cp --reflink; sync s | new space "
      "|\n");
  std::printf(
      "|-------------|-------------|-----------|------------|----------------------|-----------"
      "|\n");
  for (const Input& input : inputs) {
    std::vector<double> slotwrite_times, cp_times, slotread_times;
    std::uint64_t slotwrite_space = 0, cp_space = 0;
    const std::vector<std::string> reflink = {
        "sh", "-c", std::string("cp --reflink=always ") + input.path + " copy && sync copy"};
    // The three take turns to go first.
    const std::vector<std::function<void()>> timings = {
        [&] {
          ReadBack(input.path);
          const std::uint64_t before = UsedBytes(".");
          cp_times.push_back(Time(reflink, "../none.answers").seconds);
          cp_space = std::max(cp_space, UsedBytes(".") - before);
          Remove({"copy"});
        },
        [&] {
          Remove({input.result});
          ReadBack(input.path);
          const std::uint64_t before = UsedBytes(".");
          slotwrite_times.push_back(Time({bin + "/slotwrite"}, input.answers).seconds);
          slotwrite_space = std::max(slotwrite_space, UsedBytes(".") - before);
        },
        // The same scan for the gametype, which cp has no need of: what is left of
        // slotwrite's time is the clone.
        [&] {
          ReadBack(input.path);
          slotread_times.push_back(Time({bin + "/slotread"}, input.answers).seconds);
        }};
    for (int run = 0; run < runs; ++run) {
      for (std::size_t k = 0; k < timings.size(); ++k) timings[(run + k) % timings.size()]();
    }
    std::printf("| %-11s | %11.3f | %5.1f MiB | %10.3f | %20.3f | %5.1f MiB |\n", input.what,
                Median(slotwrite_times), slotwrite_space / double(mib), Median(slotread_times),
                Median(cp_times), cp_space / double(mib));
    std::fflush(stdout);
  }
  std::filesystem::current_path(kept);
  if (std::system("umount xfs") != 0) Fail("couldn't unmount the XFS");
  std::filesystem::remove("xfs.img");
}

// The 4 GiB backup on which slotwrite is timed against the earlier build: its image's MiB
// are a quarter erased, then random bytes of every value with stray marks and a "Name=" mark
// that names nothing, and eight gametypes begin a MiB each, the one put back in the middle
// and the last 40 MiB before the end; others before and after both.
constexpr std::uint64_t slot_backup_image_size = 4096 * mib;
struct SlotGametype {
  const char* name;
  std::uint64_t at_mib;
};
const SlotGametype slot_gametypes[] = {
    {"Bench Reef", 310},     {"Bench Quarry", 905}, {"Bench Orchard", 1490}, {"Bench Middle", 2048},
    {"Bench Harbour", 2600}, {"Bench Kiln", 3150},  {"Bench Meadow", 3710},  {"Bench Late", 4056}};

void WriteSlotBackup(const std::string& path) {
  std::ofstream backup(path, std::ios::binary | std::ios::trunc);
  const std::string header = SampleWhxHeader();
  backup.write(header.data(), static_cast<std::streamsize>(header.size()));
  const std::string no_name =
      "\xFF\xFE" + Utf16Le("Name=" + std::string(candidate_length / 2 - 5, '-'));
  for (std::uint64_t chunk = 0; chunk < slot_backup_image_size / mib; ++chunk) {
    std::string bytes =
        std::string(mib / 4, '\xFF') + RandomBytes(3 * mib / 4, unsigned(30000 + chunk));
    bytes.replace(mib / 4 + 4096, no_name.size(), no_name);
    for (std::uint64_t at = mib / 2; at < mib; at += 65536) bytes.replace(at, 2, "\xFF\xFE");
    for (std::size_t k = 0; k < std::size(slot_gametypes); ++k) {
      if (chunk != slot_gametypes[k].at_mib) continue;
      const std::string area = SampleArea(slot_gametypes[k].name, unsigned(300 + k));
      bytes.replace(0, area.size(), area);
    }
    backup.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!backup.flush()) Fail("couldn't write the 4 GiB backup; is the disk full?");
}

// The folder of the gametype `name` as a user leaves it after an edit: a first file whose
// meta text names `new_name` and holds a description of its own, and second and third files
// of other bytes than the image's.
void WriteEditedFolder(const std::string& name, const std::string& new_name) {
  std::filesystem::remove_all(name);
  std::filesystem::create_directories(name);
  WriteWholeFile(name + "/meta.txt",
                 MetaText(new_name, "Description=Edited for the benchmark\r\nVersion=2\r\n"));
  WriteWholeFile(name + "/data.bin", DataBytes(gametype_section_length, 777));
  WriteWholeFile(name + "/image.bin", DataBytes(image_section_length, 778));
}

// A row: the edit timed, or the earlier build timed against itself (`control`).
struct SlotRow {
  bool keeps_name;
  bool control;
  std::string gametype_at;
  std::string on;
  int runs;
  Paired paired;
  bool same;  // the two builds' new versions byte for byte
};

// slotwrite of this build against the earlier build's on slot.whx in the current folder,
// for the gametype put back in the middle and the one near the end, each edited keeping its
// name and renamed to a name that no gametype has: a row each. With `control`, the earlier
// build against itself too, on the middle one's edit that keeps its name: how far the
// ratios move where nothing differs.
void TimeSlotwriteRows(const std::string& bin, const std::string& earlier, int runs,
                       const std::string& on, bool control, std::vector<SlotRow>& rows) {
  const std::string result = "New version of slot.whx";
  const std::string earlier_result = "earlier build's new version";
  const struct {
    const char* name;
    const char* at;
  } put_back[] = {{"Bench Middle", "middle, 2 GiB in"}, {"Bench Late", "40 MiB before the end"}};
  for (const auto& gametype : put_back) {
    WriteWholeFile("slot4.answers", std::string("slot.whx\n") + gametype.name + "\n\n");
    for (const bool keeps_name : {true, false}) {
      WriteEditedFolder(gametype.name,
                        keeps_name ? gametype.name : std::string(gametype.name) + " Renamed");
      // Once each before timing, which shows too that the judging changes no byte written.
      Remove({result, earlier_result});
      Time({earlier + "/slotwrite"}, "slot4.answers");
      std::filesystem::rename(result, earlier_result);
      Time({bin + "/slotwrite"}, "slot4.answers");
      const bool same = SameBytes(result, earlier_result);
      Remove({result, earlier_result});
      const Paired paired = TimePaired(
          runs,
          [&] {
            Remove({result});
            ReadBack("slot.whx");
          },
          [&] { return Time({bin + "/slotwrite"}, "slot4.answers"); },
          [&] { return Time({earlier + "/slotwrite"}, "slot4.answers"); });
      Remove({result});
      rows.push_back({keeps_name, false, gametype.at, on, runs, paired, same});
      std::cout << "  timed: " << (keeps_name ? "keeps its name" : "rename") << ", " << gametype.at
                << ", " << on << std::endl;
      if (!control || !keeps_name || &gametype != &put_back[0]) continue;
      const Paired itself = TimePaired(
          runs,
          [&] {
            Remove({result});
            ReadBack("slot.whx");
          },
          [&] { return Time({earlier + "/slotwrite"}, "slot4.answers"); },
          [&] { return Time({earlier + "/slotwrite"}, "slot4.answers"); });
      Remove({result});
      rows.push_back({keeps_name, true, gametype.at, on, runs, itself, true});
    }
    std::filesystem::remove_all(gametype.name);
  }
  Remove({"slot4.answers"});
}

// slotwrite against the earlier build's in `earlier` on a 4 GiB backup as users have one,
// on this disk, where the new version is a copy, and, as root where mkfs.xfs is there, on a
// loop-mounted XFS with reflinks, where it is a clone. An edit that keeps the gametype's name
// is judged on a stretch around its blocks alone and must cost no more than the earlier
// build's run; a rename scans the rest of the image for the new name, beside the copy, or
// as all the clone's time.
void TimeSlotwriteAgainstEarlierBuild(const std::string& bin, const std::string& earlier,
                                      int runs) {
  std::cout << "\nWriting a 4 GiB backup of " << std::size(slot_gametypes) << " gametypes ..."
            << std::endl;
  WriteSlotBackup("slot.whx");
  sync();
  std::vector<SlotRow> rows;
  // The copy's time is the disk's: in 9 pairs, runs of either build took 1.0 to 2.1 s, and
  // 6.3 s once, and the ratios' quartiles were 0.80 to 1.04 where both copy alike, more than
  // ten times the target's margin. The judging is done in the first 0.22 s of the copy
  // (strace: the scan's last unmap against the copy's last sync_file_range at 2.7 s), rename
  // or not. 21 pairs at least.
  TimeSlotwriteRows(bin, earlier, std::max(runs, 21), "ext4, copy", true, rows);
  // The XFS holds the backup and the new versions' few blocks of their own.
  const std::string not_here = MountXfs(slot_backup_image_size + 2048 * mib);
  if (not_here.empty()) {
    if (std::system("cp slot.whx xfs/slot.whx && sync") != 0) Fail("couldn't fill the XFS");
    Remove({"slot.whx"});
    const std::filesystem::path kept = std::filesystem::current_path();
    std::filesystem::current_path("xfs");
    TimeSlotwriteRows(bin, earlier, runs, "XFS, clone", false, rows);
    Remove({"slot.whx"});
    std::filesystem::current_path(kept);
    if (std::system("umount xfs") != 0) Fail("couldn't unmount the XFS");
    Remove({"xfs.img", "xfs"});
  }
  Remove({"slot.whx"});
  std::printf(
      "\nslotwrite on a 4 GiB backup (every byte value, a quarter erased, %zu gametypes), this "
      "build against the earlier build's (%s), paired runs taking turns to go first, cached, "
      "medians; the ratio is the median of the pairs' ratios; the edit changes the "
      "description and the second and third files; each new version removed before each "
      "run; the row \"earlier vs itself\" times the earlier build against itself:\n\n",
      std::size(slot_gametypes), earlier.c_str());
  std::printf(
      "| edit              | gametype put back     | file system | pairs | this build s | earlier "
      "build s | ratio | quartiles   | target           |\n");
  std::printf(
      "|-------------------|-----------------------|-------------|-------|--------------|--------"
      "---------|-------|-------------|------------------|\n");
  bool all_same = true;
  for (const SlotRow& row : rows) {
    const char* target = row.control                ? "noise, shown"
                         : !row.keeps_name          ? "shown"
                         : row.paired.ratio <= 1.02 ? "<= 1.02 (met)"
                                                    : "<= 1.02 (missed)";
    const char* edit = row.control      ? "earlier vs itself"
                       : row.keeps_name ? "keeps its name"
                                        : "rename";
    std::printf(
        "| %-17s | %-21s | %-11s | %5d | %12.3f | %15.3f | %5.2f | %4.2f - %4.2f | %-16s |\n", edit,
        row.gametype_at.c_str(), row.on.c_str(), row.runs, row.paired.program, row.paired.reference,
        row.paired.ratio, row.paired.ratio_low, row.paired.ratio_high, target);
    all_same = all_same && row.same;
  }
  if (!not_here.empty()) {
    std::printf("\nslotwrite on XFS with reflinks: not timed here (%s).\n", not_here.c_str());
  }
  std::printf("\nThe two builds' new versions are %s in every row.\n",
              all_same ? "byte for byte the same" : "NOT the same");
  std::fflush(stdout);
}

// Each program on the sparse image disk.bin and its backup disk.whx, the wanted gametype near
// its end, against cp and sync of its input, which keep the holes: time, and the room its
// result takes. The files are removed afterwards.
void TimeOnHoles(const std::string& bin, int runs, const std::string& what) {
  struct Program {
    const char* program;
    const char* answers;
    const char* input;
    const char* result;  // "" for none
  };
  // slotwrite's result is imgwrap's image.
  const Program programs[] = {
      {"imgunwrap", "unwrap.answers", "disk.whx", "Raw binary image of disk.whx"},
      {"slotlist", "list.answers", "disk.bin", ""},
      {"slotread", "slot.answers", "disk.bin", ""},
      {"slotwrite", "slot.answers", "disk.bin", "New version of disk.bin"},
      {"imgwrap", "wrap.answers", "disk.whx", "New version of disk.whx"},
  };
  std::printf(
      "\n%s (%.1f MiB of it data) and its backup, %d paired runs each, medians; the room is the "
      "result's on the disk:\n\n",
      what.c_str(), AllocatedBytes("disk.bin") / double(mib), runs);
  std::printf(
      "| program   | seconds | its result's room | cp; sync s | the copy's room | peak memory |\n");
  std::printf(
      "|-----------|---------|-------------------|------------|-----------------|-------------|\n");
  for (const Program& program : programs) {
    const std::string copy = std::string("copy of ") + program.input;
    const Paired paired = TimePaired(
        runs, [&] { sync(); }, [&] { return Time({bin + "/" + program.program}, program.answers); },
        [&] { return Time(copy_and_sync(program.input, copy), "none.answers"); });
    const std::string room = *program.result == '\0'
                                 ? ""
                                 : std::to_string(AllocatedBytes(program.result) / 1024) + " KiB";
    std::printf("| %-9s | %7.3f | %17s | %10.3f | %11llu KiB | %7.1f MiB |\n", program.program,
                paired.program, room.c_str(), paired.reference,
                static_cast<unsigned long long>(AllocatedBytes(copy) / 1024),
                paired.peak_kib / 1024.0);
    std::fflush(stdout);
    Remove({copy});
  }
  Remove({"disk.bin", "disk.whx", "New version of disk.bin", "New version of disk.whx",
          "Raw binary image of disk.whx"});
}

// Several gametypes in one run: ten spread over a 4 GiB image, the last 64 MiB before its end.
// Each MiB holds a quarter of erased storage, then random bytes of every value with stray
// marks and a "Name=" mark that names nothing; only the ten are gametypes, as on a disk. The
// several-gametype runs against the one-gametype run of the last of them, slotread --all
// against slotlist, and slotwrite of the ten against ten slotwrite runs chained, each one's
// new version the next one's image.
constexpr std::uint64_t many_image_size = 4096 * mib;
constexpr int many_gametypes = 10;

std::string ManyName(int k) { return "Bench Many " + std::to_string(k); }

void TimeManyGametypes(const std::string& bin, int runs) {
  std::cout << "\nWriting a 4 GiB image of " << many_gametypes << " gametypes ..." << std::endl;
  {
    std::ofstream image("many.bin", std::ios::binary | std::ios::trunc);
    const std::string no_name =
        "\xFF\xFE" + Utf16Le("Name=" + std::string(candidate_length / 2 - 5, '-'));
    constexpr std::uint64_t last_at = many_image_size / mib - 64;
    for (std::uint64_t chunk = 0; chunk < many_image_size / mib; ++chunk) {
      std::string bytes =
          std::string(mib / 4, '\xFF') + RandomBytes(3 * mib / 4, unsigned(20000 + chunk));
      bytes.replace(mib / 4 + 4096, no_name.size(), no_name);
      for (std::uint64_t at = mib / 2; at < mib; at += 65536) bytes.replace(at, 2, "\xFF\xFE");
      for (int k = 1; k <= many_gametypes; ++k) {
        if (chunk != last_at * k / many_gametypes) continue;
        const std::string area = SampleArea(ManyName(k), unsigned(200 + k));
        bytes.replace(0, area.size(), area);
      }
      image.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (!image.flush()) Fail("couldn't write the 4 GiB image; is the disk full?");
  }
  sync();
  std::vector<std::string> names;
  for (int k = 1; k <= many_gametypes; ++k) names.push_back(ManyName(k));
  const auto with_image = [&](const std::string& program, const std::string& image,
                              const std::vector<std::string>& more) {
    std::vector<std::string> command = {bin + "/" + program, image};
    command.insert(command.end(), more.begin(), more.end());
    return command;
  };
  WriteWholeFile("key.answers", "\n");
  const auto run = [&](const std::vector<std::string>& command) {
    return Time(command, "key.answers");
  };
  const std::vector<std::string> all_ten = with_image("slotread", "many.bin", names);
  const std::vector<std::string> last_one = with_image("slotread", "many.bin", {names.back()});
  run(all_ten);
  const std::vector<std::string> write_ten = with_image("slotwrite", "many.bin", names);
  const std::vector<std::string> write_last = with_image("slotwrite", "many.bin", {names.back()});
  const std::string result = "New version of many.bin";
  // Ten slotwrite runs, each on the new version of the one before.
  const auto chained = [&] {
    Measure total{0, 0, 0};
    std::string image = "many.bin";
    for (int k = 0; k < many_gametypes; ++k) {
      const Measure step = run(with_image("slotwrite", image, {names[k]}));
      total.seconds += step.seconds;
      total.peak_kib = std::max(total.peak_kib, step.peak_kib);
      const std::string next = "chained " + std::to_string(k + 1) + ".bin";
      std::filesystem::rename("New version of " + image, next);
      if (k > 0) Remove({image});
      image = next;
    }
    return total;
  };
  const auto read_back = [] { ReadBack("many.bin"); };
  struct Row {
    const char* run;
    const char* reference;
    const char* target;
    Paired paired;
  };
  std::vector<Row> rows;
  rows.push_back(
      {"slotread IMAGE G1..G10", "slotread IMAGE G10", "1.10",
       TimePaired(
           runs, read_back, [&] { return run(all_ten); }, [&] { return run(last_one); })});
  rows.push_back(
      {"slotread IMAGE --all", "slotlist IMAGE", "1.10",
       TimePaired(
           runs, read_back, [&] { return run(with_image("slotread", "many.bin", {"--all"})); },
           [&] { return run(with_image("slotlist", "many.bin", {})); })});
  // The folders that slotwrite reads, each with an edit, so that the new version differs.
  for (const std::string& name : names) {
    std::string data = ReadWholeFile(name + "/data.bin");
    data[10] = static_cast<char>(data[10] ^ 0x40);
    WriteWholeFile(name + "/data.bin", data);
  }
  rows.push_back(
      {"slotwrite IMAGE G1..G10", "slotwrite IMAGE G10", "1.05",
       TimePaired(
           runs, read_back, [&] { return run(write_ten); }, [&] { return run(write_last); })});
  // Ten copies of the whole image each: fewer pairs.
  const int chained_runs = std::min(runs, 3);
  rows.push_back({"slotwrite IMAGE G1..G10", "ten slotwrite runs chained", "0.15",
                  TimePaired(
                      chained_runs, read_back, [&] { return run(write_ten); },
                      [&] {
                        const Measure total = chained();
                        Remove({"chained 10.bin"});
                        return total;
                      })});
  // Each run of slotwrite on the image writes its result under one name.
  run(write_ten);
  std::filesystem::rename(result, "ten at once.bin");
  chained();
  const bool same = SameBytes("ten at once.bin", "chained 10.bin");
  std::printf(
      "\n%d gametypes over a 4 GiB image, the last 64 MiB before its end, cached; %d paired runs, "
      "%d against the chained runs, medians; the ratio is the median of the runs' ratios:\n\n",
      many_gametypes, runs, chained_runs);
  std::printf(
      "| run                     | seconds | reference                  | seconds | ratio | target "
      "| peak memory |\n");
  std::printf(
      "|-------------------------|---------|----------------------------|---------|-------|--------"
      "|-------------|\n");
  for (const Row& row : rows) {
    std::printf("| %-23s | %7.3f | %-26s | %7.3f | %5.2f | <= %s | %7.1f MiB |\n", row.run,
                row.paired.program, row.reference, row.paired.reference, row.paired.ratio,
                row.target, row.paired.peak_kib / 1024.0);
  }
  std::printf("\nslotwrite's new version of the ten and the chained runs' last are %s.\n",
              same ? "byte for byte the same" : "DIFFERENT");
  std::fflush(stdout);
  Remove({"many.bin", result, "ten at once.bin", "chained 10.bin"});
  for (const std::string& name : names) std::filesystem::remove_all(name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Fail("usage: bench BIN_DIR WORK_FOLDER [RUNS]");
  const std::string bin = std::filesystem::absolute(argv[1]).string();
  const std::filesystem::path work = std::filesystem::absolute(argv[2]);
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  bool large = true, scan_only = false, writers_only = false, write_behind_only = false,
       many_only = false, slotwrite_only = false;
  std::string earlier;
  for (int k = 4; k < argc; ++k) {
    if (std::string(argv[k]) == "--earlier" && k + 1 < argc) {
      earlier = std::filesystem::absolute(argv[++k]).string();
    }
    if (std::string(argv[k]) == "--no-large") large = false;
    if (std::string(argv[k]) == "--scan-only") scan_only = true;
    if (std::string(argv[k]) == "--writers-only") writers_only = true;
    if (std::string(argv[k]) == "--write-behind-only") write_behind_only = true;
    if (std::string(argv[k]) == "--many-only") many_only = true;
    if (std::string(argv[k]) == "--slotwrite-only") slotwrite_only = true;
  }
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  WriteWholeFile("none.answers", "");
  if (scan_only) {
    TimePatterns(bin, runs);
    TimeColdScan(bin, runs);
    return 0;
  }
  if (write_behind_only) {
    TimeWriteBehind(bin, runs);
    return 0;
  }
  if (many_only) {
    TimeManyGametypes(bin, runs);
    return 0;
  }
  if (slotwrite_only) {
    if (earlier.empty())
      Fail("--slotwrite-only times against the earlier build: add --earlier DIR");
    TimeSlotwriteAgainstEarlierBuild(bin, earlier, runs);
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
    const char* also_read = nullptr;  // another input of the program's, read back too
  };
  // The writers sync their results before they finish; so does their reference.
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
       copy_and_sync("disk.whx", "copy.whx"),
       "New version of disk.bin"},
  };
  // Once each before timing: slotread makes the gametype folder that slotwrite reads.
  for (const Pair& pair : pairs) {
    Time(pair.reference_command, "none.answers");
    Time(pair.command, pair.answers);
  }
  sync();
  if (writers_only) {
    TimeWritersOnRandomBytes(bin, runs);
    TimeWritersOnZeros(bin, runs);
    return 0;
  }

  std::printf(
      "\n1 GiB image, %d paired runs each, medians; the ratio is the median of the "
      "runs' ratios; each result replaces the one of the run before:\n\n",
      runs);
  std::printf(
      "| program   | seconds | reference                 | seconds | ratio | peak memory |\n");
  std::printf(
      "|-----------|---------|---------------------------|---------|-------|-------------|\n");
  for (const Pair& pair : pairs) {
    const Paired paired = TimePaired(
        runs,
        [&] {
          if (pair.also_read != nullptr) ReadBack(pair.also_read);
          ReadBack(pair.input);
        },
        [&] { return Time(pair.command, pair.answers); },
        [&] { return Time(pair.reference_command, "none.answers"); });
    std::printf("| %-9s | %7.3f | %-25s | %7.3f | %5.2f | %7.1f MiB |\n", pair.program,
                paired.program, pair.reference, paired.reference, paired.ratio,
                paired.peak_kib / 1024.0);
    std::fflush(stdout);
  }
  Remove({"copy.bin", "copy.whx"});
  TimeWritersOnRandomBytes(bin, runs);
  TimeWriteBehind(bin, runs);
  TimeWritersOnZeros(bin, runs);
  TimeRoads(bin, runs);
  TimeOnSharedBlocks(bin, runs);
  TimePatterns(bin, runs);
  TimeColdScan(bin, runs);

  std::cout << "\nWriting a fragmented 1 GiB image and backup ..." << std::endl;
  WriteFragmentedImage("disk.bin", "disk.whx");
  if (!earlier.empty()) {
    TimeAgainstEarlierBuild(bin, earlier, runs);
    TimeSlotwriteAgainstEarlierBuild(bin, earlier, runs);
  }
  TimeOnHoles(bin, runs, "A fragmented 1 GiB image, 4 KiB of data in every 12 KiB,");
  if (large) {
    std::cout << "\nWriting a sparse 8 GiB image and backup ..." << std::endl;
    WriteLargeImage("disk.bin", "disk.whx");
    TimeOnHoles(bin, runs, "A sparse 8 GiB image, a MiB of data in each GiB,");
    TimeManyGametypes(bin, runs);
  }
  Remove({"disk.bin", "disk.whx", "New version of disk.bin", "New version of disk.whx",
          "Raw binary image of disk.whx"});
  return 0;
}
