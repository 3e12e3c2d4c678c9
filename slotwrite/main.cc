// slotwrite: puts an edited gametype back into a new version of a raw binary image.
//
// Asks for the image's name and the gametype's name, finds the gametype's four blocks by
// the name in its meta text, reads the three files of the gametype folder over the start of
// blocks 1, 2 and 3, and writes "New version of " and the image's name: a copy of the image,
// of exactly its size, that holds the changed blocks. The image itself is only read. The new
// version takes its name only once it is whole on the disk. A gametype folder that a slotread
// run cut short left unfinished is refused.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/copy.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/locator.h"
#include "core/name_memory.h"
#include "core/names.h"
#include "core/output.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/result_names.h"

namespace {

const std::string help =
    "Usage: slotwrite [IMAGE [GAMETYPE]]\n"
    "       slotwrite --help | --version\n"
    "\n"
    "Puts an edited gametype back into a new version of a raw binary image.\n"
    "\n"
    "It asks two questions, each answered on the line after it:\n"
    "  Raw binary image name:   IMAGE, the image file, or the disk's WHX backup itself\n"
    "  Vela Gametype name:      GAMETYPE, the gametype's name as in its meta text\n"
    "Answers are used exactly as typed, spaces and letter case included.\n"
    "\n"
    "It reads the three files of the folder GAMETYPE in the current folder, under the\n"
    "names that the image gives them (as slotread wrote them), and writes \"New version of\n"
    "IMAGE\" beside the image, in its folder: a copy of the image, of exactly its size, in\n"
    "which the gametype's blocks begin with those files. An older file of that name is\n"
    "replaced. The image is only read, but it must be writable.\n"
    "\n"
    "Given the WHX backup, it writes \"New version of BACKUP\", ready to restore: byte for\n"
    "byte what imgunwrap, slotwrite on the image and imgwrap give. That is the road to\n"
    "take: it copies the disk once, where that road copies it three times; on Linux, on XFS\n"
    "or btrfs, not at all, for the new version shares the backup's blocks. The warning that\n"
    "the backup is not an even number of blocks is expected: its header is " +
    std::to_string(whx_header_size) + " bytes.\n";

const char* const ordinals[] = {"first", "second", "third"};
// The block of the area that each of the three files fills, first to third.
const std::uint64_t file_blocks[] = {meta_section_block_num, gametype_section_block_num,
                                     image_section_block_num};
const char* const open_messages[] = {
    "Couldn't open the first file of the gametype; make sure the directory and file both exist.",
    "Couldn't open the second file of the gametype; make sure the directory and file both exist.",
    "Couldn't open the third file of the gametype; make sure the directory and file both exist.",
};

// What LoadGametypeFiles read: each file's size, and the gametype's name in the new version.
struct LoadedFiles {
  std::array<std::uint64_t, 3> sizes;
  std::string new_gametype_name;
};

// Ends the program if the gametype folder holds what a slotread run cut short leaves there:
// its three files may then be a mix of that run's and older ones.
void RefuseACutSwitch(const std::string& gametype_name, const std::array<std::string, 3>& names) {
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(MakeFileName(gametype_name, name));
  const std::vector<std::string> leftovers = LeftoversOf(paths);
  if (leftovers.empty()) return;
  Error("The gametype folder \"" + ShownText(gametype_name) + "\" holds " + ShownNames(leftovers) +
        ", left behind by a slotread run (a run cut short by a power cut or a forced kill leaves "
        "such files), so its three files may not belong together. Run slotread again as it was "
        "run, on the same image and gametype: it puts the three files in place and removes "
        "those. Nothing was written.");
}

// Reads the gametype folder's three files over the start of blocks 1, 2 and 3 of the area,
// the first followed by an end byte; the rest of each block keeps what the image holds
// there. A first file that does not, by its own bytes, name a gametype that slotread can
// take out of the new version is refused. Each file stays open in `files`, so that the new
// version's name is compared with the very files read, and measured again at the end.
LoadedFiles LoadGametypeFiles(const std::string& gametype_name,
                              const std::array<std::string, 3>& names, char* area, char* transfer,
                              std::array<InputFile, 3>& files) {
  LoadedFiles loaded;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string path = MakeFileName(gametype_name, names[k]);
    // Only a regular file: a folder opens for reading on Linux and not on Windows, and a
    // pipe may never end. Refused as it always was when it can't be written too, by the
    // message of its measuring, though it is never written.
    const Opened opened = files[k].Open(path, Access::read_and_write, Takes::files);
    if (opened == Opened::refused) {
      // The path shows the user where the gametype folder was looked for.
      if (k == 0) std::cout << ShownText(path) << std::endl;
      Error(open_messages[k]);
    }
    if (opened == Opened::not_writable) Error("Couldn't open temp file for FileSize().");
    InputStream file(files[k]);
    const std::uint64_t size = FileSize(file);
    loaded.sizes[k] = size;
    if (size > bytes_per_block) {
      Error(std::string("The gametype's ") + ordinals[k] + " file \"" + ShownText(path) +
            "\" is larger than " + std::to_string(bytes_per_block) +
            " bytes, the most that fits in its block.");
    }
    if (!file.read(transfer, static_cast<std::streamsize>(size))) {
      ReadEndedEarly(path);
    }
    char* const block = area + file_blocks[k] * bytes_per_block;
    if (k == 0) loaded.new_gametype_name = RefuseUnfindableMetaText(transfer, size, block, path);
    std::copy(transfer, transfer + size, block);
    // The meta text ends at its first end byte: without one the old text's tail would be
    // read as part of the new one. An empty file puts it on the mark's own 0xFF.
    if (k == 0 && size < bytes_per_block) block[size] = static_cast<char>(end_byte);
  }
  return loaded;
}

// Ends the program if writing the new version would empty one of the run's own inputs,
// which a hard or symbolic link of that name would make it do.
void RefuseToWriteIntoInputs(const std::string& new_name, const InputFile& image,
                             const std::string& gametype_name,
                             const std::array<std::string, 3>& names,
                             const std::array<InputFile, 3>& files) {
  if (SameFile(new_name, image.Native())) {
    Error("Won't write \"" + ShownText(new_name) + "\": it is the raw binary image itself.");
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string path = MakeFileName(gametype_name, names[k]);
    if (SameFile(new_name, files[k].Native())) {
      Error("Won't write \"" + ShownText(new_name) + "\": it is the gametype's " + ordinals[k] +
            " file, \"" + ShownText(path) + "\".");
    }
  }
}

// The new version while it is made: its temporary file, and the copy of the image into it
// on a thread of its own, none where the file system shares the image's blocks with it.
struct NewVersion {
  std::unique_ptr<OutputFile> file;
  std::unique_ptr<CopyBeside> copy;
};

// Starts the new version before its turn, so that the image is copied while it is searched:
// a whole disk's copy then takes the time of the copy alone, not of the search and the copy.
// The area is written over the copy at the end. Nothing is said here: where the new version
// can't be started now (its temporary can't be made, the file system reports a failure,
// there is no thread), nothing is, and WriteNewVersion starts it at its turn, where every
// failure is reported as it comes.
NewVersion StartNewVersion(const InputFile& image_file, const std::string& new_name,
                           std::uint64_t image_size) {
  NewVersion version;
  // The image itself under the new name is refused at its turn, and never read meanwhile.
  if (SameFile(new_name, image_file.Native())) return version;
  version.file = OutputFile::MadeEarly(new_name, DiskFullMessage(new_name));
  if (version.file == nullptr) return version;
  // Where the file system shares blocks between files (XFS, btrfs), the new version shares
  // every block with the image but the area's: it takes no room and no time to copy.
  FileFault fault;
  const Clone clone = version.file->CloneOf(image_file.Native(), image_size, fault);
  if (clone == Clone::made) return version;
  if (clone == Clone::not_here) {
    version.copy = CopyBeside::Start(image_file, 0, *version.file, 0, image_size);
  }
  if (version.copy == nullptr) {
    version.file->Abandon();
    version.file.reset();
  }
  return version;
}

// Finishes the new version, started early or now: the image's bytes with the area buffer
// over its own, in a temporary file that the caller commits.
void WriteNewVersion(NewVersion& version, const InputFile& image_file,
                     const std::string& image_name, std::uint64_t image_size,
                     std::uint64_t area_start, const char* area) {
  const std::string new_name = NewVersionName(image_name);
  const std::string writing = "Writing \"" + ShownText(new_name) + "\"";
  if (version.file == nullptr) {
    version.file = std::make_unique<OutputFile>(new_name, "Couldn't open the new file.",
                                                DiskFullMessage(new_name));
    FileFault fault;
    const Clone clone = version.file->CloneOf(image_file.Native(), image_size, fault);
    if (clone == Clone::failed) version.file->Failed(fault);
    if (clone == Clone::not_here) {
      StartProgress(writing, image_size);
      const CopyBuffer copy_buffer = NewCopyBuffer();
      // The image's size as measured at the start: an image that shrank since then ends the
      // copy early, which is reported, and never gives a shorter new version.
      CopyBytes(image_file, image_name, 0, *version.file, 0, image_size, copy_buffer.get());
    }
  } else if (version.copy != nullptr) {
    version.copy->Finish(writing, image_name);
  }
  version.file->WriteAt(area_start, area, area_length);
}

}  // namespace

int main(int argc, char** argv) {
  StartDialogue(argc, argv, "slotwrite", 2, help, "The gametype folder is read from the folder");

  // The dialogue: every answer is in before any file is touched.
  const std::string image_name = AskOnNextLine("Raw binary image name: ");
  if (std::cin.fail()) Error("Bad input.");
  const std::string gametype_name = AskOnNextLine("Vela Gametype name: ");

  // A regular file or a disk, looked at once it is open: a pipe may never end, and a
  // device such as /dev/zero never does. Open for writing too, though it is never
  // written: a read-only image is refused.
  InputFile image_file;
  if (image_file.Open(image_name, Access::read_and_write, Takes::files_and_disks) != Opened::ok) {
    Error("Couldn't open input file.");
  }
  InputStream image(image_file);
  CheckBlockCount(image);
  const std::uint64_t image_size = FileSize(image);

  // The copy of the image starts now, beside the search: it says nothing before its turn. A
  // name that its folder can't take would fail only at the copy's end, after all of it.
  const std::string new_name = NewVersionName(image_name);
  RefuseLongResultName(new_name, "the image");
  NewVersion new_version = StartNewVersion(image_file, new_name, image_size);

  // Find and read the gametype, then lay its files over it. The names met before it are
  // kept for a rename, which must not take one of them.
  char transfer[bytes_per_block];
  std::unique_ptr<char[]> area = NewAreaBuffer();
  NameMemory earlier_names =
      StartNameMemory(earlier_name_slot_count, earlier_name_byte_count, true);
  const std::uint64_t area_start = FindGametype(image, gametype_name, &earlier_names);
  ReadGametypeArea(image, area.get(), transfer);
  const std::array<std::string, 3> names = ReadFileNames(area.get());
  RefuseUnusableFolderName(gametype_name);
  std::array<InputFile, 3> files;
  LoadedFiles loaded;
  {
    // A slotread run into the folder meanwhile is waited for, not taken for one cut short,
    // and its three files are read whole.
    const FolderLock lock(gametype_name);
    RefuseACutSwitch(gametype_name, names);
    loaded = LoadGametypeFiles(gametype_name, names, area.get(), transfer, files);
  }
  RefuseRenameToAnEarlierName(image, earlier_names, area_start, gametype_name,
                              loaded.new_gametype_name, MakeFileName(gametype_name, names[0]));

  // Write the new version. It takes its name only if no input changed its size meanwhile:
  // such an input may have been read partly as it was and partly as it is.
  RefuseToWriteIntoInputs(new_name, image_file, gametype_name, names, files);
  WriteNewVersion(new_version, image_file, image_name, image_size, area_start, area.get());
  area.reset();
  RefuseChangedSize(image_file, image_size, Makes::result);
  for (std::size_t k = 0; k < files.size(); ++k) {
    RefuseChangedSize(files[k], loaded.sizes[k], Makes::result);
  }
  new_version.file->Commit();

  Finish();
  return 0;
}
