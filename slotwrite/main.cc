// slotwrite: puts edited gametypes back into a new version of a raw binary image.
//
// Asks for the image's name and the gametype's name, finds the gametype's four blocks by
// the name in its meta text, reads the three files of the gametype folder over the start of
// blocks 1, 2 and 3, and writes "New version of " and the image's name: a copy of the image,
// of exactly its size, that holds the changed blocks. The image itself is only read. The new
// version takes its name only once it is whole on the disk. A gametype folder that a slotread
// run cut short left unfinished is refused. Several gametypes named on the command line are
// found by one scan, every folder read and judged before the copy's turn, and the one new
// version holds the changed blocks of them all.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/console.h"
#include "core/copy.h"
#include "core/folder_switch.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/locator.h"
#include "core/name_memory.h"
#include "core/names.h"
#include "core/new_version.h"
#include "core/output.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/result_names.h"

namespace {

const std::string help =
    "Usage: slotwrite [IMAGE [GAMETYPE...]]\n"
    "       slotwrite --help | --version\n"
    "\n"
    "Puts edited gametypes back into a new version of a raw binary image.\n"
    "\n"
    "It asks two questions, each answered on the line after it:\n"
    "  Raw binary image name:   IMAGE, the image file, or the WHX backup itself\n"
    "  Vela Gametype name:      GAMETYPE, the gametype's name as in its meta text\n"
    "Answers are used exactly as typed, spaces and letter case included.\n"
    "\n"
    "It reads the three files of the folder GAMETYPE in the current folder, under\n"
    "the names that the image gives them (as slotread wrote them), and writes\n"
    "\"New version of IMAGE\" beside the image, in its folder: a copy of the image, of\n"
    "exactly its size, in which the gametype's blocks begin with those files. An\n"
    "older file of that name is replaced. The image is only read, but it must be\n"
    "writable.\n"
    "\n"
    "Several gametypes after the image on the command line are put back in one copy:\n"
    "one scan finds them all, every folder is read and judged before anything is\n"
    "written, no two of them may name one gametype, and the new version holds the\n"
    "changed blocks of them all, as slotwrite run for each in turn would give them.\n"
    "\n"
    "Given the WHX backup, it writes \"New version of BACKUP\", ready to restore: byte\n"
    "for byte what imgunwrap, slotwrite on the image and imgwrap give. That is the\n"
    "road to take: it copies the disk once, where that road copies it three times;\n"
    "on Linux, on XFS or btrfs, not at all, for the new version shares the backup's\n"
    "blocks. The warning that the backup is not an even number of blocks is\n"
    "expected: its header is " +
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

// What LoadGametypeFiles read: each file's size and digest, the gametype's name in the new
// version, and whether the files change any byte of the image's there.
struct LoadedFiles {
  std::array<std::uint64_t, 3> sizes;
  std::array<std::uint64_t, 3> digests;
  std::string new_gametype_name;
  bool changed = false;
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
// take out of the new version is refused, and so is a file that the new version's name
// `new_name` names too, through a link, for its writing would empty it. Each file is open
// only while it is read: a run of thousands of gametypes holds no more files open than one.
LoadedFiles LoadGametypeFiles(const std::string& gametype_name,
                              const std::array<std::string, 3>& names, char* area, char* transfer,
                              const std::string& new_name) {
  LoadedFiles loaded;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string path = MakeFileName(gametype_name, names[k]);
    // Only a regular file: a folder opens for reading on Linux and not on Windows, and a
    // pipe may never end. Refused as it always was when it can't be written too, by the
    // message of its measuring, though it is never written.
    InputFile input;
    const Opened opened = input.Open(path, Access::read_and_write, Takes::files);
    if (opened == Opened::refused) {
      // The path shows the user where the gametype folder was looked for.
      if (k == 0) std::cout << ShownText(path) << std::endl;
      Error(open_messages[k], Wrap::never);
    }
    if (opened == Opened::not_writable) Error("Couldn't open temp file for FileSize().");
    if (SameFile(new_name, input.Native())) {
      Error("Won't write \"" + ShownText(new_name) + "\": it is the gametype's " + ordinals[k] +
            " file, \"" + ShownText(path) + "\".");
    }
    InputStream file(input);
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
    loaded.digests[k] = BytesDigest(transfer, size);
    char* const block = area + file_blocks[k] * bytes_per_block;
    if (k == 0) loaded.new_gametype_name = RefuseUnfindableMetaText(transfer, size, block, path);
    if (!std::equal(transfer, transfer + size, block)) loaded.changed = true;
    std::copy(transfer, transfer + size, block);
    // The meta text ends at its first end byte: without one the old text's tail would be
    // read as part of the new one. An empty file puts it on the mark's own 0xFF.
    if (k == 0 && size < bytes_per_block) {
      if (block[size] != static_cast<char>(end_byte)) loaded.changed = true;
      block[size] = static_cast<char>(end_byte);
    }
  }
  return loaded;
}

// Ends the program where a gametype file is no longer what LoadGametypeFiles read, when read
// again at the end: the new version could hold some of each.
void RefuseChangedFiles(const std::string& gametype_name, const std::array<std::string, 3>& names,
                        const LoadedFiles& loaded, char* transfer) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string path = MakeFileName(gametype_name, names[k]);
    InputFile input;
    bool same = input.Open(path, Access::read, Takes::files) == Opened::ok;
    if (same) {
      RefuseChangedSize(input, loaded.sizes[k], Makes::result);
      InputStream file(input);
      same = file.read(transfer, static_cast<std::streamsize>(loaded.sizes[k])) &&
             BytesDigest(transfer, loaded.sizes[k]) == loaded.digests[k];
    }
    if (!same) {
      Error("\"" + ShownText(path) +
            "\" changed while the program ran: it is no longer what was read at the start. No "
            "file was written or replaced; run again once nothing writes to it.");
    }
  }
}

// Ends the program if writing the new version would empty the image itself, which a hard or
// symbolic link of that name would make it do.
void RefuseToWriteIntoTheImage(const std::string& new_name, const InputFile& image) {
  if (SameFile(new_name, image.Native())) {
    Error("Won't write \"" + ShownText(new_name) + "\": it is the raw binary image itself.");
  }
}

// The new version while it is made: its temporary file, and the copy of the image into it
// on a thread of its own, none where the file system shares the image's blocks with it.
struct NewVersion {
  std::unique_ptr<OutputFile> file;
  std::unique_ptr<CopyBeside> copy;
  bool cloned = false;  // it shares the image's blocks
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
  version.cloned = clone == Clone::made;
  if (version.cloned) return version;
  if (clone == Clone::not_here) {
    version.copy = CopyBeside::Start(image_file, 0, *version.file, 0, image_size);
  }
  if (version.copy == nullptr) {
    version.file->Abandon();
    version.file.reset();
  }
  return version;
}

// Finishes the new version, started early or now: the image's bytes with the pieces over
// their own, in their order, in a temporary file that the caller commits.
void WriteNewVersion(NewVersion& version, const InputFile& image_file,
                     const std::string& image_name, const std::string& new_name,
                     std::uint64_t image_size, const std::vector<Piece>& pieces) {
  const std::string writing = "Writing \"" + ShownText(new_name) + "\"";
  if (version.file == nullptr) {
    version.file = std::make_unique<OutputFile>(new_name, "Couldn't open the new file.",
                                                DiskFullMessage(new_name));
    FileFault fault;
    const Clone clone = version.file->CloneOf(image_file.Native(), image_size, fault);
    if (clone == Clone::failed) version.file->Failed(fault);
    version.cloned = clone == Clone::made;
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
  for (const Piece& piece : pieces) version.file->WriteAt(piece.offset, piece.bytes, piece.length);
}

// A gametype that the run puts back: where it was found, what its files put there, and what
// was read of them. One alone keeps its whole area with the files read over it; among
// several each keeps only the bytes of its files (the first with its end byte), a few KiB.
struct Gametype {
  std::string name;
  std::uint64_t area_start = 0;
  std::unique_ptr<char[]> area;
  std::array<std::string, 3> bytes;
  std::array<std::string, 3> names;
  LoadedFiles loaded;
};

// Ends the program where two of the folders' first files name one gametype: slotread and
// slotwrite would find only the first of them by that name in the new version.
void RefuseTwoFoldersOfOneName(const std::vector<std::unique_ptr<Gametype>>& gametypes) {
  // By a table of the names: thousands of gametypes may be put back at once.
  std::unordered_map<std::string, const Gametype*> by_name;
  for (const std::unique_ptr<Gametype>& gametype : gametypes) {
    const auto taken = by_name.emplace(gametype->loaded.new_gametype_name, gametype.get());
    if (!taken.second) {
      const Gametype& one = *taken.first->second;
      const Gametype& other = *gametype;
      Error("The first files \"" + ShownText(MakeFileName(one.name, one.names[0])) + "\" and \"" +
            ShownText(MakeFileName(other.name, other.names[0])) + "\" both name the gametype \"" +
            ShownText(one.loaded.new_gametype_name) +
            "\": slotread and slotwrite would find only the first of the two by that name in the "
            "new version. Give each gametype a name of its own in its first line. Nothing was "
            "written.");
    }
  }
}

// What the new version holds of a gametype put back among several: the start of each of
// its three blocks that the files fill, the meta text's end byte after the first, so that the
// rest of each block is the image's as it stands there, an earlier gametype's change
// included, as slotwrite run for each in turn would leave it.
void AddPiecesOf(const Gametype& gametype, std::vector<Piece>& pieces) {
  for (std::size_t k = 0; k < gametype.names.size(); ++k) {
    pieces.push_back({gametype.area_start + file_blocks[k] * bytes_per_block,
                      gametype.bytes[k].data(), gametype.bytes[k].size()});
  }
}

// The line after the one that names the new version: the gametypes whose blocks it changed,
// and any it holds as the image does, by the places of their areas as slotlist tells them;
// or that it holds the image's bytes unchanged.
std::string ChangesText(const std::vector<std::unique_ptr<Gametype>>& gametypes,
                        std::uint64_t image_size) {
  const std::uint64_t image_start = ImageStart(image_size);
  std::string changed;
  std::string unchanged;
  for (const std::unique_ptr<Gametype>& gametype : gametypes) {
    std::string& list = gametype->loaded.changed ? changed : unchanged;
    list += (list.empty() ? "\"" : ", \"") + ShownText(gametype->name) + "\" at " +
            PlaceText(gametype->area_start, image_start);
    if (gametype->loaded.new_gametype_name != gametype->name) {
      list += " (now \"" + ShownText(gametype->loaded.new_gametype_name) + "\")";
    }
  }
  if (changed.empty()) {
    return std::string("The new version holds the image's bytes unchanged: the ") +
           (gametypes.size() > 1 ? "folders'" : "folder's") + " files were the image's own.";
  }
  return "Changed: " + changed + (unchanged.empty() ? "" : "; as in the image: " + unchanged) + ".";
}

}  // namespace

int main(int argc, char** argv) {
  // The gametypes after the image on the command line.
  StartDialogue(argc, argv, "slotwrite", 2, help, "The gametype folder is read from the folder",
                Answers::last_repeats);
  // Ctrl-C at any moment, a prompt's included, says what is on the disk.
  TellEveryInterrupt();

  // The dialogue: every answer is in before any file is touched.
  const std::string image_name = FileNameAnswer(AskOnNextLine("Raw binary image name: "));
  if (std::cin.fail()) Error("Bad input.");
  std::vector<std::string> gametype_names;
  // Each name given is shown after its question, as if it had been typed.
  do {
    gametype_names.push_back(AnswerAsName(AskOnNextLine("Vela Gametype name: ")));
  } while (AnswersLeft() > 0);
  const bool several = gametype_names.size() > 1;
  if (several) {
    gametype_names = DistinctGametypeNames(
        gametype_names, "Put one of them back from another folder. Nothing was written.");
  }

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
  const std::string new_name = NewVersionName(image_name, image_file.IsDisk());
  if (image_file.IsDisk()) std::cout << NewVersionOfADiskLine(image_name) << std::endl;
  RefuseLongResultName(new_name, "the image");
  RemoveWhatCutRunsLeft(new_name);
  const double writing_began = SecondsNow();
  NewVersion new_version = StartNewVersion(image_file, new_name, image_size);

  // Find and read the gametypes, then lay each folder's files over its area. The names met
  // up to the last of them are kept for a rename, which must not take one of them.
  char transfer[bytes_per_block];
  NameMemory earlier_names =
      StartNameMemory(earlier_name_slot_count, earlier_name_byte_count, true);
  std::vector<std::uint64_t> judged_from;
  const std::vector<std::uint64_t> area_starts =
      FindGametypes(image, gametype_names, &earlier_names, &judged_from);
  RefuseToWriteIntoTheImage(new_name, image_file);
  std::vector<std::unique_ptr<Gametype>> gametypes;
  const std::unique_ptr<char[]> area = NewAreaBuffer();
  for (std::size_t k = 0; k < gametype_names.size(); ++k) {
    gametypes.push_back(std::make_unique<Gametype>());
    Gametype& gametype = *gametypes.back();
    gametype.name = gametype_names[k];
    gametype.area_start = area_starts[k];
    image.clear();
    image.seekg(static_cast<std::streamoff>(gametype.area_start));
    ReadGametypeArea(image, area.get(), transfer, image_size, Makes::result);
    gametype.names = ReadFileNames(area.get());
    RefuseUnusableFolderName(gametype.name);
    // A slotread run into the folder meanwhile is waited for, not taken for one cut short,
    // and its three files are read whole.
    const FolderLock lock(gametype.name, WaitForFolderLine(gametype.name));
    RefuseACutSwitch(gametype.name, gametype.names);
    gametype.loaded =
        LoadGametypeFiles(gametype.name, gametype.names, area.get(), transfer, new_name);
    if (!several) {
      gametype.area = NewAreaBuffer();
      std::copy(area.get(), area.get() + area_length, gametype.area.get());
      continue;
    }
    for (std::size_t file = 0; file < gametype.names.size(); ++file) {
      const std::uint64_t size = gametype.loaded.sizes[file];
      const char* const block = area.get() + file_blocks[file] * bytes_per_block;
      gametype.bytes[file].assign(block, file == 0 && size < bytes_per_block ? size + 1 : size);
    }
  }
  if (several) RefuseTwoFoldersOfOneName(gametypes);
  std::vector<Piece> pieces;
  std::vector<PutBack> put_back;
  for (std::size_t k = 0; k < gametypes.size(); ++k) {
    const Gametype& gametype = *gametypes[k];
    if (several) {
      AddPiecesOf(gametype, pieces);
    } else {
      pieces.push_back({gametype.area_start, gametype.area.get(), area_length});
    }
    PutBack judged;
    judged.meta_start = gametype.area_start + meta_section_block_num * bytes_per_block;
    judged.judged_from = judged_from[k];
    judged.name = gametype.name;
    judged.new_name = gametype.loaded.new_gametype_name;
    for (std::size_t file = 0; file < gametype.names.size(); ++file) {
      judged.paths[file] = MakeFileName(gametype.name, gametype.names[file]);
    }
    judged.sizes = gametype.loaded.sizes;
    put_back.push_back(judged);
  }
  // The new version as slotlist would list it: where its bytes differ from the image's, and
  // as far on as they change what the scan meets, it must meet what the image holds, but for
  // the new names. A new name must be no other gametype's, before or after.
  RefuseChangedListing(image, image_size, pieces, put_back);
  RefuseRenamesToOtherNames(image, image_size, earlier_names, put_back);

  // Write the new version. It takes its name only if no input changed meanwhile: such an
  // input may have been read partly as it was and partly as it is.
  WriteNewVersion(new_version, image_file, image_name, new_name, image_size, pieces);
  RefuseChangedSize(image_file, image_size, Makes::result);
  for (const std::unique_ptr<Gametype>& gametype : gametypes) {
    gametype->area.reset();
    RefuseChangedFiles(gametype->name, gametype->names, gametype->loaded, transfer);
  }
  new_version.file->Commit();

  ShowWritten(ShownText(new_name), image_size, SecondsNow() - writing_began, new_version.cloned,
              ChangesText(gametypes, image_size));
  Finish();
  return 0;
}
