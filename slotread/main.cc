// slotread: takes one gametype out of a raw binary image.
//
// Asks for the image's name and the gametype's name, finds the gametype's four blocks by
// the name in its meta text, and writes its three files (the meta text, the gametype
// section and the image section) into a folder named after the gametype, under the names
// that the image gives them. The image is only read. The three files appear together once
// all three are whole; until then the folder holds what it held before. A folder that holds
// another gametype's files is left as it is. Run again over a folder whose switch a power
// cut or a forced kill cut short, it puts its three files in place and removes what the cut
// run left.
#include <array>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/locator.h"
#include "core/meta_text.h"
#include "core/names.h"
#include "core/output.h"
#include "core/platform.h"
#include "core/result_names.h"

namespace {

const std::string help =
    "Usage: slotread [IMAGE [GAMETYPE]]\n"
    "       slotread --help | --version\n"
    "\n"
    "Takes one gametype out of a raw binary image of the console's storage device.\n"
    "\n"
    "It asks two questions, each answered on the line after it:\n"
    "  Raw binary image name:   IMAGE, the image file, or the disk's WHX backup itself\n"
    "  Vela Gametype name:      GAMETYPE, the gametype's name as in its meta text\n"
    "Answers are used exactly as typed, spaces and letter case included.\n"
    "\n"
    "It makes the folder GAMETYPE in the current folder (or uses the one there) and writes\n"
    "the gametype's three files into it, under the names that the image gives them: its\n"
    "meta text, its gametype section and its image section. Files of those names in the\n"
    "folder are replaced; the image is only read.\n"
    "\n"
    "The WHX backup gives the same files as the image taken out of it; the warning that it\n"
    "is not an even number of blocks is expected, for its header is " +
    std::to_string(whx_header_size) +
    " bytes. That is the\n"
    "road to take: slotread, then slotwrite, on the backup (see slotwrite --help).\n";

// Ends the program, before anything is written, where the current folder can't take the
// gametype folder's name, or that folder the name of one of its files (or of the temporary
// that each is written to first). The names come from the image: only another current
// folder can help. They are known only once the image has been searched.
void RefuseLongNames(const std::string& gametype_name, const std::array<std::string, 3>& names) {
  // Linux's file systems take names of 255 bytes in any folder; Windows' narrow calls count
  // the whole path.
  const std::string elsewhere = WindowsNames()
                                    ? "run slotread in a folder with a shorter path."
                                    : "run slotread in a folder on a file system that takes "
                                      "longer names.";
  const std::uint64_t longest = LongestNameIn("");
  if (gametype_name.size() > longest) {
    Error("Won't make the gametype folder \"" + ShownText(gametype_name) + "\": at " +
          std::to_string(gametype_name.size()) + " bytes its name is longer than the " +
          std::to_string(longest) +
          " that the current folder takes. Nothing was written: " + elsewhere);
  }
  for (const std::string& name : names) {
    const std::string path = MakeFileName(gametype_name, name);
    const std::string reason = NameTooLong(path);
    if (!reason.empty()) {
      Error("Won't write \"" + ShownText(path) + "\": " + reason +
            ". Nothing was written: the name comes from the image, so " + elsewhere);
    }
  }
}

// Makes the gametype folder (or uses the one that is there, unless it holds another
// gametype) and writes the three files; they take their names only if the image still has
// the size `image_size` measured at the start. What a run cut short left of them goes after.
void SaveGametypeFiles(const std::string& gametype_name, const std::array<std::string, 3>& names,
                       const char* area, const InputFile& image, std::uint64_t image_size) {
  std::array<std::string, 3> paths;
  for (std::size_t k = 0; k < names.size(); ++k) {
    paths[k] = MakeFileName(gametype_name, names[k]);
    // The new file would take the image's name, or a link's to it, and the image be lost.
    if (SameFile(paths[k], image.Native())) {
      Error("Won't write \"" + ShownText(paths[k]) + "\": it is the raw binary image itself.");
    }
  }
  RefuseAnotherGametypesFolder(gametype_name, paths[0]);
  if (MakeFolder(gametype_name)) {
    // Else a power cut, even after "Finished.", could take the new folder with its files.
    if (!SyncFolder(FolderOf(gametype_name))) {
      Error("Couldn't make sure that the gametype folder \"" + ShownText(gametype_name) +
            "\" is on the disk: the system reported a failure after it was made (" +
            LastFileFault().text + "). It is empty; check the disk, then run again.");
    }
  } else if (!IsFolder(gametype_name)) {
    Error("Couldn't make the gametype folder \"" + ShownText(gametype_name) + "\".");
  }
  // Held from before the new files are made until what a cut run left is gone: under it,
  // the folder's temporaries and set-aside files are no other live run's.
  const FolderLock lock(gametype_name);
  const std::vector<std::string> leftovers = LeftoversOf({paths.begin(), paths.end()});
  const char* const meta_section = area + meta_section_block_num * bytes_per_block;
  const std::array<const char*, 3> starts = {meta_section,
                                             area + gametype_section_block_num * bytes_per_block,
                                             area + image_section_block_num * bytes_per_block};
  const std::array<std::uint64_t, 3> lengths = {MetaSectionLength(meta_section),
                                                gametype_section_length, image_section_length};
  std::array<std::unique_ptr<OutputFile>, 3> files;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string shown = ShownText(paths[k]);
    files[k] = std::make_unique<OutputFile>(paths[k], "Couldn't create the file \"" + shown + "\".",
                                            "Couldn't write the file \"" + shown + "\".");
    files[k]->Write(starts[k], lengths[k]);
  }
  RefuseChangedSize(image, image_size, Makes::result);
  const std::vector<std::string> removed =
      CommitTogether(lock, {files[0].get(), files[1].get(), files[2].get()}, leftovers);
  if (!removed.empty()) {
    std::cout << "An earlier slotread run into \"" << ShownText(gametype_name)
              << "\" left files behind (a run cut short by a power cut or a forced kill does): "
                 "this run put the three files in place and removed those, "
              << ShownNames(removed) << "." << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  StartDialogue(argc, argv, "slotread", 2, help, "The results go into the folder");
  ErrorClearsInputFirst();

  // The dialogue: every answer is in before any file is touched.
  const std::string image_name = AskOnNextLine("Raw binary image name: ");
  if (std::cin.fail()) Error("Bad input.");
  const std::string gametype_name = AskOnNextLine("Vela Gametype name: ");

  // A regular file or a disk, looked at once it is open: a pipe may never end, and a
  // device such as /dev/zero never does.
  InputFile image_file;
  if (image_file.Open(image_name, Access::read, Takes::files_and_disks) != Opened::ok) {
    Error("Couldn't open input file.");
  }
  InputStream image(image_file);
  CheckBlockCount(image);
  const std::uint64_t image_size = FileSize(image);

  // Find and read the gametype.
  char transfer[bytes_per_block];
  std::unique_ptr<char[]> area = NewAreaBuffer();
  FindGametype(image, gametype_name);
  ReadGametypeArea(image, area.get(), transfer);
  const std::array<std::string, 3> names = ReadFileNames(area.get());
  RefuseUnusableFolderName(gametype_name);
  RefuseLongNames(gametype_name, names);

  SaveGametypeFiles(gametype_name, names, area.get(), image_file, image_size);
  WarnOfEndInNameLine(area.get() + meta_section_block_num * bytes_per_block, gametype_name,
                      MakeFileName(gametype_name, names[0]));
  area.reset();

  Finish();
  return 0;
}
