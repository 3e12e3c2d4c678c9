// slotlist: lists the gametypes that a raw binary image holds.
//
// Asks for the image's name and scans the image once, from its start to its end, for the
// meta texts that name gametypes, as slotread and slotwrite search it. For each one, in
// image order, it prints a line at once: the name, the block where its area starts and its
// three file names; or that its area does not lie whole inside the image. A line also says
// when an earlier gametype has the same name, and when a file name could not be used; once
// more distinct names have come than its memory for them holds, a line says so. Then how
// many there are, and how slotread takes them all out. Given the disk's WHX backup, it tells its blocks as those of the image
// inside it. The image is only read, and no file is written.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

#include "core/console.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/locator.h"
#include "core/meta_text.h"
#include "core/scan.h"
#include "core/name_memory.h"
#include "core/progress.h"

namespace {

// The names section of the area at `area_start`, read through a stream of its own: the
// scan reads ahead of its position, and must go on from where it is.
std::array<std::string, 3> NamesOfArea(std::istream& image, std::uint64_t area_start,
                                       const std::string& name, char* names_section) {
  image.clear();
  image.seekg(static_cast<std::streamoff>(area_start + names_section_block_num * bytes_per_block));
  if (!image.read(names_section, bytes_per_block)) {
    Error("Couldn't read the file names of the gametype \"" + ShownText(name) +
          "\" from the image.");
  }
  return FileNamesIn(names_section);
}

// Ends the program where the console output did not take what was written to it (a full
// disk that it is sent to, /dev/full, a disk that fails): a listing cut short must not pass
// for a whole one. Called at once after each write, while the system's reason is still the
// write's; a run whose prompt could not be written stops before it scans. The reason is the
// C runtime's, which the stream writes through: Windows' own last error does not outlast
// the runtime's calls (Wine's came back as 0, "Success").
void CheckListingWritten() {
  if (std::cout) return;
  Error(std::string("Couldn't write the listing to the standard output: ") + std::strerror(errno) +
        ". The listing is not whole; send the output where it can be written, and run "
        "again.");
}

// The file names quoted, each that slotread and slotwrite would refuse marked so.
std::string FileNamesText(const std::array<std::string, 3>& names) {
  std::string text = "files";
  for (std::size_t k = 0; k < names.size(); ++k) {
    text += (k == 0 ? " \"" : ", \"") + ShownText(names[k]) + "\"";
    if (!IsUsableFileName(names[k])) text += " (can't be used)";
  }
  return text;
}

// The listing's line for the meta text `text` named `name` that begins at `meta_start`.
// Whether its area lies whole is judged in the file, as slotread and slotwrite on it judge
// it. A name whose line holds the end byte is marked: slotread takes the text out cut
// there, and slotwrite can't put it back.
std::string ListingLine(const std::string& name, const char* text, std::uint64_t meta_start,
                        std::uint64_t image_size, std::uint64_t image_start,
                        std::istream& names_reader, char* names_section) {
  std::string line = "\"" + ShownText(name) + "\"";
  if (EndInNameLine(text) != 0) line += " (can't be used)";
  switch (WhereAreaLies(meta_start, image_size)) {
    case AreaPlace::before_image:
      line += ": its four blocks would begin before the image does (its meta text is at " +
              PlaceText(meta_start, image_start) + ")";
      break;
    case AreaPlace::past_end:
      line += " at " + PlaceText(meta_start - bytes_per_block, image_start) +
              ": its four blocks would run past the end of the image";
      break;
    case AreaPlace::whole: {
      const std::uint64_t area_start = meta_start - bytes_per_block;
      line += " at " + PlaceText(area_start, image_start) + ": " +
              FileNamesText(NamesOfArea(names_reader, area_start, name, names_section));
      break;
    }
  }
  return line;
}

const std::string help =
    "Usage: slotlist [IMAGE]\n"
    "       slotlist --help | --version\n"
    "\n"
    "Lists the gametypes in a raw binary image of the console's storage device.\n"
    "\n"
    "It asks one question, answered on the line after it:\n"
    "  Raw binary image name:   IMAGE, the image file, or the WHX backup itself\n"
    "The answer is used exactly as typed, spaces and letter case included.\n"
    "\n"
    "It scans the image once and prints a line for each gametype, in image order:\n"
    "its name, the block where it starts and its three file names, or why slotread\n"
    "can't take it as it stands; then how many there are, and how slotread takes\n"
    "them all out. It only reads the image and writes no file.\n"
    "\n"
    "Given the WHX backup (its " +
    std::to_string(whx_header_size) +
    "-byte header, then whole blocks), it tells the\n"
    "blocks of the image inside it, as a listing of that image taken out would; the\n"
    "warning that the file is not an even number of blocks is then expected.\n"
    "slotread and slotwrite take the backup too.\n";

}  // namespace

int main(int argc, char** argv) {
  StartDialogue(argc, argv, "slotlist", 1, help, "");

  // The dialogue: one answer. Error discards no further line, as slotread's does: with one
  // question asked there is none pending, and the user would have to press Enter once more
  // before the message shows.
  const std::string image_name = FileNameAnswer(AskOnNextLine("Raw binary image name: "));
  if (std::cin.fail()) Error("Bad input.");
  CheckListingWritten();

  // A regular file or a disk, looked at once it is open: a pipe may never end, and a
  // device such as /dev/zero never does.
  InputFile image_file;
  if (image_file.Open(image_name, Access::read, Takes::files_and_disks) != Opened::ok) {
    Error("Couldn't open input file.");
  }
  InputStream image(image_file);
  InputStream names_reader(image_file);
  CheckBlockCount(image);
  CheckListingWritten();
  const std::uint64_t image_size = FileSize(image);
  const std::uint64_t image_start = ImageStart(image_size);

  // One scan through the whole image, a line as each meta text is found. Only the names
  // seen are kept, one each, for the note on a repeated name, and only as many as fit in
  // the memory kept for them: the listing says where it is full.
  char names_section[bytes_per_block];
  NameMemory seen = StartNameMemory();
  std::uint64_t count = 0;
  StartProgress("Scanning the image", image_size);
  ImageScan scan = StartScan(image);
  for (std::string name; ScanToName(scan, name); name.clear()) {
    const std::uint64_t meta_start = ScanPosition(scan);
    std::string line = ListingLine(name, FoundText(scan), meta_start, image_size, image_start,
                                   names_reader, names_section);
    // Step past the mark so that the next scan does not find the same text again.
    StepScan(scan);
    ++count;
    const bool was_full = seen.full;
    if (RecallName(seen, name) == Recall::earlier) {
      line += "; an earlier gametype has this name: slotread and slotwrite use the first";
    }
    // The lines go to the console output, which a terminal shows beside the progress line.
    HideProgress();
    if (seen.full && !was_full) {
      std::cout << "slotlist's memory for names is full: from here on, a name that repeats an\n"
                   "earlier one is marked only if that one is listed above these lines."
                << std::endl;
    }
    std::cout << line << std::endl;
    CheckListingWritten();
  }
  EndProgress();
  // An image that changed meanwhile may have been listed partly as it was and partly as it is.
  RefuseChangedSize(image_file, image_size, Makes::listing);
  if (count == 0) {
    std::cout << "The image holds no gametype." << std::endl;
  } else {
    std::cout << "The image holds " << count << (count == 1 ? " gametype." : " gametypes.")
              << std::endl;
    CheckListingWritten();
    // The command on a line of its own, so that no fixed text pushes it past 79 columns.
    std::cout << "To take every gametype out, each into a folder named after it:\n  slotread \""
              << ShownText(image_name) << "\" --all" << std::endl;
  }
  CheckListingWritten();

  Finish();
  return 0;
}
