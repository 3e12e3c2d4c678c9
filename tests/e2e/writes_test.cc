// Results that can't be written, told by their cause: each writer's writes, final sync and
// renames failed in turn (strace), a result name too long for its folder refused before any
// work, the room of a failed result free again while its message waits, and a listing that
// can't be written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "builder/image_builder.h"
#include "core/layout.h"
#include "tests/e2e/cases.h"
#include "tests/e2e/driver.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string slot_prompts = "Raw binary image name: \nVela Gametype name: \n";
const std::string wrap_prompts =
    "What is the original WHX backup of the disk called? What is the new raw binary image name? ";
const std::string unwrap_prompt = "What is the WHX backup of the disk called? ";
const std::string header = DataBytes(whx_header_size, 7);
const std::string image = Block("") + Block(DataBytes(bytes_per_block, 9)) +
                          SampleArea("Alpha", 1) + Block("") +
                          Block(DataBytes(bytes_per_block, 10));

// `text` with each "R" standing alone between quotes ("R") replaced by `result`.
std::string Named(std::string text, const std::string& result) {
  for (std::size_t at; (at = text.find("\"R\"")) != std::string::npos;) {
    text.replace(at, 3, "\"" + result + "\"");
  }
  return text;
}

void EmptyFolder(const std::string& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    fs::remove_all(entry.path());
  }
}

// The temporaries left in a folder and below it, by path, with their bytes.
Files Temporaries(const std::string& folder) {
  Files left;
  for (const auto& file : FilesIn(folder)) {
    if (file.first.find(".partial-") != std::string::npos) left.insert(file);
  }
  return left;
}

// One program that writes results, set up to run once in an empty folder.
struct Writer {
  const char* program;
  Files inputs;
  std::string answers;
  std::string out;
  Files older;  // older results under the names of the new ones
  Files newer;  // the results that a good run leaves
};

const Writer unwrap = {"imgunwrap",
                       {{"b", header + image}},
                       "b\n\n",
                       unwrap_prompt,
                       {{"Raw binary image of b", "the older image"}},
                       {{"Raw binary image of b", image}}};
const Writer wrap = {"imgwrap",
                     {{"b", header + image}, {"img", image}},
                     "b\nimg\n\n",
                     wrap_prompts,
                     {{"New version of b", "the older new version"}},
                     {{"New version of b", header + image}}};
const Writer slot_write = {"slotwrite",
                           With({{"img", image}}, Extracted("Alpha", "Alpha", 1)),
                           "img\nAlpha\n\n",
                           slot_prompts,
                           {{"New version of img", "the older new version"}},
                           {{"New version of img", image}}};
// slotread's Error first discards a line, then waits for its key.
const Writer slot_read = {"slotread",
                          {{"img", image}},
                          "img\nAlpha\n\n\n",
                          slot_prompts,
                          {{"Alpha/", ""},
                           {"Alpha/meta.txt", "older meta"},
                           {"Alpha/data.bin", "older data"},
                           {"Alpha/image.bin", "older image"}},
                          Extracted("Alpha", "Alpha", 1)};

// The messages of each cause, "R" for the result's name.
const std::string io_error =
    ": the disk reported an I/O error (Input/output error); it may be failing.";
const std::string io_advice = " Check the disk before you use it again, or work on another one.\n";
const std::string kept =
    " The older \"R\" is kept as it was, and the unfinished new file was removed.";
const std::string none_made =
    " No file of that name was made, and the unfinished new file was removed.";
const std::string others = " The folder's other files are as they were.";
const std::string write_io = "Couldn't write \"R\"" + io_error;
const std::string read_only =
    "Couldn't write \"R\": the disk is read-only (Read-only file system): the system mounted "
    "it so, as it can after errors on it, or it is write-protected.";
const std::string read_only_advice = " Check the disk, or work on a writable one, and run again.\n";
const std::string not_on_disk =
    "Couldn't make sure that \"R\" is on the disk: the disk reported an I/O error "
    "(Input/output error) after the file had taken its name; it may be failing. Check the "
    "disk, and the file, before you use it.\n";
const std::string cross_device =
    "Couldn't replace \"R\": the system reported a failure (Invalid cross-device link).";
const std::string other_advice = " Check the disk and the folder, and run again.\n";
const std::string name_too_long =
    "Couldn't replace \"R\": the name is longer than its folder takes (File name too long).";
const std::string name_advice = " Use a shorter name, or another folder, and run again.\n";

// strace makes the failures, in the Linux programs' own calls.
class WriteFaultsOnLinux : public OnLinuxTest {};

// Where the program's first write to the temporary of `name` comes among its write calls,
// counted from 1 as strace's when= counts them, from a run of it in `folder` (left as the
// run leaves it); 0 if it makes none. Counted, not assumed: the sanitizers' runtime makes
// writes of its own before main.
int WriteCallTo(const Writer& writer, const std::string& folder, const std::string& name) {
  const std::string trace = folder + ".count";
  std::vector<std::string> strace = Traced(trace, "trace=write");
  strace.push_back("-y");
  Session session = Start(writer.program, folder, false, {}, false, strace);
  Send(session, writer.answers);
  Close(session);
  const std::string traced = ReadWholeFile(trace);
  fs::remove(trace);
  int calls = 0;
  for (std::size_t at = 0; (at = traced.find(" write(", at)) != std::string::npos; ++at) {
    ++calls;
    const std::size_t end = traced.find('\n', at);
    if (traced.substr(at, end - at).find(name + ".partial-") != std::string::npos) return calls;
  }
  return 0;
}

TEST_F(WriteFaultsOnLinux, EachFailureIsToldByItsCauseAndLeavesTheOlderResult) {
  struct Row {
    const Writer* writer;
    std::vector<std::string> injections;  // strace's -e inject=...
    const char* write_to;  // the file whose first write the first injection fails, if any
    bool with_older;
    std::string result;  // the file that the message names
    std::string err;     // "R" for `result`, "<T>" for its temporary left behind
    bool committed;      // the new results have their names
  };
  std::vector<Row> rows;
  // The three writers that copy: their copies write at offsets (pwrite64); one file, synced
  // (the first fsync) and renamed (rename), then its folder synced (the second fsync).
  for (const Writer* writer : {&unwrap, &wrap, &slot_write}) {
    const std::string result = writer->newer.begin()->first;
    const std::string full = "Couldn't write \"R\"; the disk may be full.";
    const std::vector<Row> more = {
        {writer, {"pwrite64:error=EIO"}, nullptr, true, result, write_io + kept + io_advice, false},
        {writer,
         {"pwrite64:error=EROFS"},
         nullptr,
         false,
         result,
         read_only + none_made + read_only_advice,
         false},
        // The full disk's message is the one it always was.
        {writer, {"pwrite64:error=ENOSPC"}, nullptr, false, result, full + "\n", false},
        {writer,
         {"pwrite64:error=ENOSPC"},
         nullptr,
         true,
         result,
         full + " The older \"R\" is kept as it was; to make room, it or other files must go.\n",
         false},
        {writer,
         {"fsync:error=EIO:when=1"},
         nullptr,
         true,
         result,
         write_io + kept + io_advice,
         false},
        {writer, {"fsync:error=EIO:when=2"}, nullptr, true, result, not_on_disk, true},
        {writer,
         {"rename:error=EXDEV"},
         nullptr,
         true,
         result,
         cross_device + kept + other_advice,
         false},
        {writer,
         {"rename:error=EIO"},
         nullptr,
         false,
         result,
         "Couldn't give the new file the name \"R\"" + io_error + none_made + io_advice,
         false},
        {writer,
         {"rename:error=ENAMETOOLONG"},
         nullptr,
         true,
         result,
         name_too_long + kept + name_advice,
         false},
        // A disk turned read-only as the write failed: the temporary can't be removed either.
        {writer,
         {"pwrite64:error=EIO", "unlink:error=EROFS"},
         nullptr,
         false,
         result,
         write_io +
             " No file of that name was made. The unfinished new file \"<T>\" could not "
             "be removed: delete it." +
             io_advice,
         false},
    };
    rows.insert(rows.end(), more.begin(), more.end());
  }
  // slotread writes each of its three files whole (write), syncs them, moves every older file
  // aside (renameat2), syncs the folder, moves every new one in (rename) and syncs the folder
  // again.
  const std::vector<Row> slotread_rows = {
      {&slot_read,
       {"write:error=EIO"},
       "image.bin",
       true,
       "Alpha/image.bin",
       write_io + kept + io_advice,
       false},
      {&slot_read,
       {"write:error=EROFS"},
       "meta.txt",
       true,
       "Alpha/meta.txt",
       read_only + kept + read_only_advice,
       false},
      {&slot_read,
       {"write:error=ENOSPC"},
       "data.bin",
       true,
       "Alpha/data.bin",
       "Couldn't write the file \"R\". The older \"R\" is kept as it was; to make room, it or "
       "other files must go.\n",
       false},
      {&slot_read,
       {"fsync:error=EIO:when=2"},
       nullptr,
       true,
       "Alpha/data.bin",
       write_io + kept + io_advice,
       false},
      // The folder's sync once the older files are set aside, before any new one moves in.
      {&slot_read,
       {"fsync:error=EIO:when=4"},
       nullptr,
       true,
       "Alpha/meta.txt",
       "Couldn't put the new files into \"Alpha\": the system reported a failure (Input/output "
       "error) when it put the folder on the disk, before they took their names. Check the disk, "
       "then run again. The folder's files are as they were.\n",
       false},
      {&slot_read,
       {"rename:error=EXDEV:when=2"},
       nullptr,
       true,
       "Alpha/data.bin",
       cross_device + kept + others + other_advice,
       false},
      {&slot_read,
       {"renameat2:error=EIO:when=3"},
       nullptr,
       true,
       "Alpha/image.bin",
       "Couldn't replace \"R\"" + io_error + kept + others + io_advice,
       false},
      {&slot_read,
       {"rename:error=ENAMETOOLONG:when=1"},
       nullptr,
       true,
       "Alpha/meta.txt",
       name_too_long + kept + others + name_advice,
       false},
      {&slot_read,
       {"rename:error=EIO:when=1"},
       nullptr,
       false,
       "Alpha/meta.txt",
       "Couldn't give the new file the name \"R\"" + io_error + none_made + others + io_advice,
       false},
  };
  rows.insert(rows.end(), slotread_rows.begin(), slotread_rows.end());

  const std::string trace = folder_ + ".trace";
  for (const Row& row : rows) {
    const Writer& writer = *row.writer;
    const Files before = With(writer.inputs, row.with_older ? writer.older : Files{});
    std::string first = row.injections[0];
    if (row.write_to != nullptr) {
      EmptyFolder(folder_);
      PutFiles(folder_, before);
      const int call = WriteCallTo(writer, folder_, row.write_to);
      ASSERT_GT(call, 0) << "no write to " << row.write_to;
      first += ":when=" + std::to_string(call);
    }
    std::vector<std::string> strace = Traced(trace, "inject=" + first);
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    std::string injected = first;
    for (std::size_t k = 1; k < row.injections.size(); ++k) {
      strace.insert(strace.end(), {"-e", "inject=" + row.injections[k]});
      injected += " " + row.injections[k];
    }
    SCOPED_TRACE(std::string(writer.program) + ", " + injected + ", " +
                 (row.with_older ? "an older result there" : "no older result"));
    EmptyFolder(folder_);
    PutFiles(folder_, before);
    Session session = Start(writer.program, folder_, false, {}, false, strace);
    Send(session, writer.answers);
    const Outcome outcome = Close(session);
    fs::remove(trace);
    const Files left = Temporaries(folder_);
    std::string err = Named(row.err, row.result);
    const std::size_t temporary_at = err.find("<T>");
    if (temporary_at != std::string::npos && !left.empty()) {
      err.replace(temporary_at, 3, left.begin()->first);
    }
    EXPECT_EQ(writer.out, outcome.out);
    EXPECT_EQ(err, outcome.err);
    EXPECT_EQ(1, outcome.status);
    // The folder that slotread made before it wrote goes again, but for a temporary in it
    // that could not be removed.
    Files after = With(row.committed ? With(before, writer.newer) : before, left);
    if (row.writer == &slot_read && !left.empty()) after["Alpha/"] = "";
    EXPECT_EQ("", DiffFiles(after, FilesIn(folder_)));
    // A temporary is left only where it could not be removed, and then it is empty: the
    // write failed at once.
    EXPECT_EQ(row.injections.size() > 1 ? 1u : 0u, left.size());
    for (const auto& file : left) EXPECT_EQ("", file.second);
  }
}

// A copy long enough for it has the disk's cache emptied beside it as it goes: a flush there
// that fails is a write that failed, though the sync at the end, which the system may not
// tell of it again, would succeed. The inputs' tails are holes with a block of data in every
// 32 MiB, so that the copies are long and quick.
TEST_F(WriteFaultsOnLinux, AFlushBesideALongCopyThatFailsIsToldAsTheWriteThatFailed) {
  const std::uint64_t long_copy = std::uint64_t{1152} << 20;
  for (const Writer* writer : {&unwrap, &slot_write}) {
    SCOPED_TRACE(writer->program);
    EmptyFolder(folder_);
    const Files before = With(writer->inputs, writer->older);
    PutFiles(folder_, before);
    const std::string input = writer == &unwrap ? "b" : "img";
    const std::uint64_t input_size = (writer == &unwrap ? whx_header_size : 0) + long_copy;
    fs::resize_file(folder_ + "/" + input, input_size);
    {
      std::fstream file(folder_ + "/" + input, std::ios::in | std::ios::out | std::ios::binary);
      const std::string data = DataBytes(4096, 11);
      for (std::uint64_t at = std::uint64_t{32} << 20; at < input_size;
           at += std::uint64_t{32} << 20) {
        file.seekp(static_cast<std::streamoff>(at));
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
      }
      ASSERT_TRUE(file.flush());
    }
    // A GiB and more: hashed a MiB at a time.
    const auto hash_of = [](const std::string& path) {
      std::ifstream file(path, std::ios::binary);
      std::string chunk(std::size_t{1} << 20, '\0');
      std::size_t hash = 0;
      for (;;) {
        file.read(&chunk[0], static_cast<std::streamsize>(chunk.size()));
        const std::size_t got = static_cast<std::size_t>(file.gcount());
        if (got == 0) return hash;
        hash = hash * 31 + std::hash<std::string>()(chunk.substr(0, got));
      }
    };
    const std::size_t input_hash = hash_of(folder_ + "/" + input);
    const std::string trace = folder_ + ".trace";
    const std::vector<std::string> strace = Traced(trace, "inject=fdatasync:error=EIO");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    Session session = Start(writer->program, folder_, false, {}, false, strace);
    Send(session, writer->answers);
    const Outcome outcome = Close(session);
    const std::string traced = ReadWholeFile(trace);
    fs::remove(trace);
    EXPECT_NE(std::string::npos, traced.find("fdatasync(")) << "no flush beside the copy";
    const std::string result = writer->newer.begin()->first;
    EXPECT_EQ(writer->out, outcome.out);
    EXPECT_EQ(Named(write_io + kept + io_advice, result), outcome.err);
    EXPECT_EQ(1, outcome.status);
    // The older result and the input as they were, no temporary left.
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_)) {
      files += entry.is_regular_file() ? 1 : 0;
      EXPECT_EQ(std::string::npos, entry.path().string().find(".partial-")) << entry.path();
    }
    EXPECT_EQ(std::count_if(before.begin(), before.end(),
                            [](const auto& file) { return file.first.back() != '/'; }),
              files);
    for (const auto& file : writer->older) {
      EXPECT_EQ(file.second, ReadWholeFile(folder_ + "/" + file.first));
    }
    EXPECT_EQ(input_hash, hash_of(folder_ + "/" + input))
        << "the input changed";
  }
}

// The calls in a trace of strace -y (which shows each descriptor's file) that read the
// input, whose path holds `input`, write to a file, share a file's blocks or create a file,
// a line each; empty if there are none. Pipes (the console's, a sanitizer's) don't count.
std::string CallsOnFiles(const std::string& trace, const std::string& input) {
  std::string calls;
  for (std::size_t at = 0; at < trace.size();) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    at = end + 1;
    // The first argument's file, as -y shows it: "write(5</path/file>, ...".
    const std::size_t open = line.find('(');
    const std::size_t file_start = line.find('<', open);
    const std::string file =
        open != std::string::npos && file_start == line.find_first_of("<,)", open)
            ? line.substr(file_start + 1, line.find('>', file_start) - file_start - 1)
            : "";
    const bool a_file = !file.empty() && file[0] == '/' && file.rfind("/dev/", 0) != 0;
    const auto call = [&line](const char* name) {
      return line.find(std::string(" ") + name + "(") != std::string::npos;
    };
    const bool reads_input =
        (call("read") || call("pread64")) && file.find(input) != std::string::npos;
    const bool writes = (call("write") || call("pwrite64") || call("copy_file_range")) && a_file;
    const bool creates = call("openat") && line.find("O_CREAT") != std::string::npos;
    const bool clones = call("ioctl") && line.find("FICLONE") != std::string::npos;
    if (reads_input || writes || creates || clones) calls += line + "\n";
  }
  return calls;
}

TEST(LongResultNames, AreRefusedBeforeAnythingIsReadOrWritten) {
  const std::string long_name(250, 'n');
  struct Row {
    const char* program;
    Files inputs;
    std::string answers, out, result, input;
  };
  const Row rows[] = {
      {"slotwrite", With({{long_name, image}}, Extracted("Alpha", "Alpha", 1)),
       long_name + "\nAlpha\n\n", slot_prompts, "New version of " + long_name, "the image"},
      {"imgwrap",
       {{long_name, header + image}, {"img", image}},
       long_name + "\nimg\n\n",
       wrap_prompts,
       "New version of " + long_name,
       "the backup"},
      {"imgunwrap",
       {{long_name, header + image}},
       long_name + "\n\n",
       unwrap_prompt,
       "Raw binary image of " + long_name,
       "the backup"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    const std::string folder = MakeTempFolder();
    PutFiles(folder, row.inputs);
    const std::string trace = folder + ".trace";
    // On Linux, strace shows what the run did: nothing is read from the input, nothing
    // written to any file.
    std::vector<std::string> strace;
    if (!UnderLauncher()) {
      strace = Traced(trace, "trace=openat,read,pread64,write,pwrite64,copy_file_range,ioctl");
      if (!strace.empty()) strace.push_back("-y");
    }
    Session session = Start(row.program, folder, false, {}, false, strace);
    Send(session, row.answers);
    const Outcome outcome = Close(session);
    // A folder takes names of 255 bytes at most on Linux, and of 255 characters on Windows,
    // where a whole path may have 32,767: no other folder helps.
    EXPECT_EQ(row.out, outcome.out);
    EXPECT_EQ("Won't write \"" + row.result + "\": at " + std::to_string(row.result.size()) +
                  " bytes its name is longer than the 255 that its folder takes. Nothing was "
                  "written: give " +
                  row.input + " a shorter name" +
                  (UnderLauncher() ? "" : ", or move it to a file system that takes longer names") +
                  ", and run again.\n",
              outcome.err);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ("", DiffFiles(row.inputs, FilesIn(folder)));
    if (!strace.empty()) {
      const std::string traced = ReadWholeFile(trace);
      EXPECT_NE(std::string::npos, traced.find(long_name)) << "the input was never opened";
      EXPECT_EQ("", CallsOnFiles(traced, long_name));
      fs::remove(trace);
    }
    fs::remove_all(folder);
  }
}

// A folder below `base` whose full path, as the programs see it, has `length` characters,
// or one more where the last part would otherwise be empty.
std::string FolderOfLength(const std::string& base, std::size_t length) {
  std::string folder = base;
  // Parts of 1 to 200 characters, each a name that Linux takes: an empty one would add a
  // slash that the path as seen drops, and the loop would never end.
  for (std::size_t seen; (seen = PathAsSeen(folder).size()) < length;) {
    const std::size_t part =
        std::max<std::size_t>(1, std::min<std::size_t>(200, length - seen - 1));
    folder += "/" + std::string(part, 'd');
    fs::create_directory(folder);
  }
  return folder;
}

// Deep Documents or OneDrive folders hold paths longer than the 259 characters that
// Windows' narrow calls take: every program takes a path of 400, given as a drop gives it,
// and writes beside it. slotread and slotwrite work in a current folder of 240 characters,
// near the most that Windows takes for one, so that the gametype files' paths pass 259.
TEST(LongPaths, EveryProgramTakesAPathOf400Characters) {
  const std::string base = MakeTempFolder();
  const std::string folder = FolderOfLength(base, 370);
  fs::create_directory(base + "/c");
  const std::string current = FolderOfLength(base + "/c", 240);
  const std::string seen = PathAsSeen(folder) + (UnderLauncher() ? "\\" : "/");
  const Files inputs = {{"backup.whx", header + image}, {"img", image}};
  PutFiles(folder, inputs);
  ASSERT_LE(400u, (seen + "Raw binary image of backup.whx").size());
  ASSERT_LT(259u, (PathAsSeen(current) + "/Alpha/meta.txt.partial-k3x9qz").size());
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {"imgunwrap", {seen + "backup.whx"}},
      {"slotlist", {seen + "img"}},
      {"slotread", {seen + "img", "Alpha"}},
      {"slotwrite", {seen + "img", "Alpha"}},
      {"imgwrap", {seen + "backup.whx", seen + "New version of img"}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.first);
    const Outcome outcome = RunProgram(run.first, current, "\n", false, run.second);
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(0, outcome.status);
    EXPECT_NE(std::string::npos, outcome.out.find("Finished.\n")) << outcome.out;
  }
  EXPECT_EQ("", DiffFiles(With(inputs, {{"Raw binary image of backup.whx", image},
                                        {"New version of img", image},
                                        {"New version of backup.whx", header + image}}),
                          FilesIn(folder)));
  EXPECT_EQ("", DiffFiles(Extracted("Alpha", "Alpha", 1), FilesIn(current)));
  fs::remove_all(base);
}

// While a failed run waits at its message, the room that its result took is free again, and
// nothing that it wrote is still open under a removed name.
TEST_F(SmallDiskTest, AFailedResultsRoomIsFreeWhileItsMessageWaits) {
  struct Row {
    const Writer* writer;
    std::uint64_t free_bytes;  // a page each for slotread's first two files, none for the third
    std::string err;
  };
  const Row rows[] = {
      {&unwrap, image.size() / 2,
       "Couldn't write \"Raw binary image of b\"; the disk may be full.\n"},
      {&wrap, image.size() / 2, "Couldn't write \"New version of b\"; the disk may be full.\n"},
      {&slot_write, image.size() / 2,
       "Couldn't write \"New version of img\"; the disk may be full.\n"},
      {&slot_read, 2 * 4096, "Couldn't write the file \"Alpha/image.bin\".\n"},
  };
  for (const Row& row : rows) {
    const Writer& writer = *row.writer;
    SCOPED_TRACE(writer.program);
    EmptyFolder(folder_);
    PutFiles(folder_, writer.inputs);
    const Files before = With(writer.inputs, LeaveFree(row.free_bytes));
    const std::uint64_t free_before = FreeBytes();
    Session session = Start(writer.program, folder_);
    // All but the key that the message waits for.
    Send(session, writer.answers.substr(0, writer.answers.size() - 1));
    ASSERT_TRUE(WaitForErr(session, row.err));
    EXPECT_EQ(free_before, FreeBytes());
    // Under Wine the process holds its files through Wine's server: the room tells it.
    if (!UnderLauncher()) {
      std::string open_removed;
      const std::string descriptors = "/proc/" + std::to_string(session.pid) + "/fd";
      for (const fs::directory_entry& entry : fs::directory_iterator(descriptors)) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.find("(deleted)") != std::string::npos) open_removed += target + " ";
      }
      EXPECT_EQ("", open_removed);
    }
    const Outcome outcome = FailsThenWaitsForOneKey(session, row.err);
    EXPECT_EQ(writer.out, outcome.out);
    // The folder that slotread made is gone too, before the wait.
    EXPECT_EQ("", DiffFiles(before, FilesIn(folder_)));
  }
}

// slotlist's listing is its result: one that can't be written whole ends the run with a
// message, whether nothing of it could be written or its end could not.
TEST_F(SmallDiskTest, AListingThatCantBeWrittenEndsTheRunWithItsReason) {
  std::string listed_image;
  std::string listing = "Raw binary image name: \n";
  constexpr int gametypes = 80;
  for (int k = 0; k < gametypes; ++k) {
    const std::string name = "Gametype " + std::to_string(100 + k);
    listed_image += SampleArea(name, static_cast<unsigned>(k));
    listing += "\"" + name + "\" at block " + std::to_string(k * gametype_block_length) +
               ": files \"meta.txt\", \"data.bin\", \"image.bin\"\n";
  }
  listing += "The image holds " + std::to_string(gametypes) +
             " gametypes.\nTo take every gametype out, each into a folder named after it:\n"
             "  slotread \"img\" --all\nFinished.\n";
  ASSERT_GT(listing.size(), 4096u) << "the listing must pass a page of the disk";
  // The image lies elsewhere; only the listing goes to the small disk.
  const std::string image_folder = MakeTempFolder();
  PutFiles(image_folder, {{"img", listed_image}});
  const std::string message =
      "Couldn't write the listing to the standard output: No space left on device. The listing "
      "is not whole; send the output where it can be written, and run again.\n";
  struct Row {
    const char* what;
    std::string to;            // where the standard output goes
    std::uint64_t free_bytes;  // on the small disk
  };
  const Row rows[] = {
      {"/dev/full", "/dev/full", 0},
      {"a full disk", folder_ + "/listing", 0},
      {"a disk with one page free", folder_ + "/listing", 4096},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Wine's C runtime takes a write that the disk took only part of for a failure with no
    // reason, and says "Invalid argument"; Windows' own tries the rest, and says the disk is
    // full.
    if (UnderLauncher() && row.free_bytes > 0) continue;
    EmptyFolder(folder_);
    const Files filler = LeaveFree(row.free_bytes);
    const std::vector<std::string> redirected = {"sh", "-c",
                                                 "exec \"$0\" \"$@\" >'" + row.to + "'"};
    Session session = Start("slotlist", image_folder, false, {}, false, redirected);
    Send(session, "img\n\n");
    const Outcome outcome = Close(session);
    EXPECT_EQ("", outcome.out);
    EXPECT_EQ(message, outcome.err);
    EXPECT_EQ(1, outcome.status);
    if (row.to == "/dev/full") continue;
    // What reached the disk is the listing's start, cut where the disk was full.
    std::string written = ReadWholeFile(row.to);
    if (UnderLauncher()) {
      for (std::size_t at; (at = written.find("\r\n")) != std::string::npos;) written.erase(at, 1);
    }
    EXPECT_LT(written.size(), listing.size());
    EXPECT_EQ(listing.substr(0, written.size()), written);
    EXPECT_EQ(row.free_bytes > 0, !written.empty());
    EXPECT_EQ(filler.begin()->second.size(), fs::file_size(folder_ + "/filler"));
  }
  fs::remove_all(image_folder);
}

}  // namespace

namespace {

// Sets a file's times `seconds` back, as a file that a run left a while ago has them.
void MakeOld(const std::string& path, int seconds) {
  const auto when = fs::last_write_time(path) - std::chrono::seconds(seconds);
  fs::last_write_time(path, when);
}

}  // namespace

// A run of a writer removes what a cut run of the same result left beside it, and says so; it
// leaves a temporary that a live run holds, one just changed, and every other file.
TEST_F(WriteFaultsOnLinux, ARunAgainRemovesWhatACutRunOfItsResultLeft) {
  const std::string image = Block("") + SampleArea("Alpha", 1) + Block("");
  const std::string header = DataBytes(whx_header_size, 3);
  const struct {
    const char* program;
    std::string answers;
    std::string result;
    std::string out;
  } rows[] = {
      {"imgunwrap", "b\n\n", "Raw binary image of b", "What is the WHX backup of the disk called? "},
      {"imgwrap", "b\nimg\n\n", "New version of b",
       "What is the original WHX backup of the disk called? What is the new raw binary image "
       "name? "},
      {"slotwrite", "img\nAlpha\n\n", "New version of img",
       "Raw binary image name: \nVela Gametype name: \n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      fs::remove_all(entry.path());
    }
    const std::string cut = row.result + ".partial-k3x9qz";
    const std::string held = row.result + ".partial-h0ld3n";
    const std::string fresh = row.result + ".partial-fr35h1";
    const Files kept = {{held, "a live run's"},
                        {fresh, "a run's just made"},
                        {row.result + ".partial-toolong", "no temporary's name"},
                        {"other.partial-k3x9qz", "another result's"}};
    const Files inputs = With({{"img", image}, {"b", header + image}}, Extracted("Alpha", "Alpha", 1));
    PutFiles(folder_, With(With(inputs, kept), {{cut, std::string(1 << 20, 'c')}}));
    for (const auto& file : kept) {
      if (file.first != fresh) MakeOld(folder_ + "/" + file.first, 10);
    }
    MakeOld(folder_ + "/" + cut, 10);
    const int lock = open((folder_ + "/" + held).c_str(), O_RDONLY);
    ASSERT_LE(0, lock);
    ASSERT_EQ(0, flock(lock, LOCK_EX));
    const Outcome outcome = RunProgram(row.program, folder_, row.answers);
    close(lock);
    EXPECT_EQ(row.out + "Removed \"" + cut + "\", an unfinished file of \"" + row.result +
                  "\" that a run cut short left (a power cut or a forced kill leaves such "
                  "files).\nFinished.\n",
              outcome.out);
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(0, outcome.status);
    Files now = FilesIn(folder_);
    EXPECT_EQ(1u, now.count(row.result));
    now.erase(row.result);
    EXPECT_EQ("", DiffFiles(With(inputs, kept), now));
  }
}

// A live run's temporary, unchanged for seconds while its run waits, is never taken for a cut
// run's: the run holds it locked. strace holds each of the first run's writes for 4 s.
TEST_F(WriteFaultsOnLinux, ALiveRunsTemporaryIsNeverTakenForACutRunsOne) {
  const std::string image = Block("") + SampleArea("Alpha", 1) + Block("");
  const std::string header = DataBytes(whx_header_size, 3);
  PutFiles(folder_, {{"b", header + image}});
  const std::vector<std::string> strace =
      Traced(folder_ + ".trace", "inject=pwrite64:delay_exit=4000000:when=1");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  Session live = Start("imgunwrap", folder_, false, {}, false, strace);
  Send(live, "b\n\n");
  std::string temporary;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (temporary.empty() && std::chrono::steady_clock::now() < give_up) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".partial-") != std::string::npos) temporary = name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE("", temporary);
  // Past the age at which an unlocked one would be taken for a cut run's.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const Outcome again = RunProgram("imgunwrap", folder_, "b\n\n");
  EXPECT_EQ("What is the WHX backup of the disk called? Finished.\n", again.out);
  EXPECT_TRUE(fs::exists(folder_ + "/" + temporary));
  const Outcome first = Close(live);
  fs::remove(folder_ + ".trace");
  EXPECT_EQ(0, first.status) << first.err;
  EXPECT_EQ("", DiffFiles({{"b", header + image}, {"Raw binary image of b", image}},
                          FilesIn(folder_)));
}
