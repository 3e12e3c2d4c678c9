// slotread: takes one gametype, several, or all of them out of a raw binary image.
//
// Asks for the image's name and the gametype's name, finds the gametype's four blocks by
// the name in its meta text, and writes its three files (the meta text, the gametype
// section and the image section) into a folder named after the gametype, under the names
// that the image gives them. The image is only read. The three files appear together once
// all three are whole; until then the folder holds what it held before. A folder that holds
// another gametype's files is left as it is. Run again over a folder whose switch a power
// cut or a forced kill cut short, it puts its three files in place and removes what the cut
// run left. Several gametypes named on the command line are found by one scan, all before
// any folder is touched, and taken out one folder after another; --all takes out every
// gametype that the image holds, the first of each name, as the scan finds it, and tells of
// those it leaves out.
#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/folder_switch.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/locator.h"
#include "core/meta_text.h"
#include "core/name_memory.h"
#include "core/names.h"
#include "core/output.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/result_names.h"
#include "core/scan.h"

namespace {

const std::string help =
    "Usage: slotread [IMAGE [GAMETYPE...]]\n"
    "       slotread [IMAGE] --all\n"
    "       slotread --help | --version\n"
    "\n"
    "Takes gametypes out of a raw binary image of the console's storage device.\n"
    "\n"
    "It asks two questions, each answered on the line after it:\n"
    "  Raw binary image name:   IMAGE, the image file, or the WHX backup itself\n"
    "  Vela Gametype name:      GAMETYPE, the gametype's name as in its meta text\n"
    "Answers are used exactly as typed, spaces and letter case included.\n"
    "\n"
    "It makes the folder GAMETYPE in the current folder (or uses the one there) and\n"
    "writes the gametype's three files into it, under the names that the image gives\n"
    "them: its meta text, its gametype section and its image section. Files of those\n"
    "names in the folder are replaced; the image is only read.\n"
    "\n"
    "Several gametypes after the image on the command line are taken out in one scan\n"
    "of the image, each into its own folder as one would be. Every one is found and\n"
    "judged before any folder is touched; each folder is then replaced whole, one\n"
    "after another, and a line tells where each went. --all in their place takes out\n"
    "every gametype that the image holds, the first of each name, each into its own\n"
    "folder, and tells of each one it leaves out, and why.\n"
    "\n"
    "The WHX backup gives the same files as the image taken out of it; the warning\n"
    "that it is not an even number of blocks is expected, for its header is " +
    std::to_string(whx_header_size) +
    "\n"
    "bytes. That is the road to take: slotread, then slotwrite, on the backup (see\n"
    "slotwrite --help).\n";

// How the run takes its gametypes: one, asked or given, several given on the command line,
// or all that the image holds (--all).
enum class Form { one, several, all };

// Why the current folder can't take the gametype folder's name, or that folder the name of
// one of its files (or of the temporary that each is written to first), as the message that
// refuses them says it; empty where they fit. The names come from the image: only another
// current folder can help. They are known only once the image has been searched.
std::string LongNamesMessage(const std::string& gametype_name,
                             const std::array<std::string, 3>& names) {
  // Linux's file systems take names of 255 bytes in any folder; Windows' narrow calls count
  // the whole path.
  const std::string elsewhere = WindowsNames()
                                    ? "run slotread in a folder with a shorter path."
                                    : "run slotread in a folder on a file system that takes "
                                      "longer names.";
  const std::uint64_t longest = LongestNameIn("");
  if (gametype_name.size() > longest) {
    return "Won't make the gametype folder \"" + ShownText(gametype_name) + "\": at " +
           std::to_string(gametype_name.size()) + " bytes its name is longer than the " +
           std::to_string(longest) +
           " that the current folder takes. Nothing was written: " + elsewhere;
  }
  for (const std::string& name : names) {
    const std::string path = MakeFileName(gametype_name, name);
    const std::string reason = NameTooLong(path);
    if (!reason.empty()) {
      return "Won't write \"" + ShownText(path) + "\": " + reason +
             ". Nothing was written: the name comes from the image, so " + elsewhere;
    }
  }
  return "";
}

// The path of the gametype's first file, the meta text, by the name that its area gives it.
std::string FirstFilePath(const std::string& gametype_name, const char* area) {
  return MakeFileName(gametype_name,
                      FileNamesIn(area + names_section_block_num * bytes_per_block)[0]);
}

// Why the gametype, its area read into `area`, can't be taken out, as the message that
// refuses it says it: its file names, its folder's name and the names in it, a file that
// would be the image, a folder that holds another gametype. Empty where it can. Nothing is
// written; a folder's first file is read.
std::string GametypeRefusal(const std::string& gametype_name, const char* area,
                            const InputFile& image) {
  const std::array<std::string, 3> names =
      FileNamesIn(area + names_section_block_num * bytes_per_block);
  std::string message = UnusableFileNamesMessage(names);
  if (message.empty()) message = UnusableFolderNameMessage(gametype_name);
  if (message.empty()) message = LongNamesMessage(gametype_name, names);
  if (!message.empty()) return message;
  for (const std::string& name : names) {
    const std::string path = MakeFileName(gametype_name, name);
    // The new file would take the image's name, or a link's to it, and the image be lost.
    if (SameFile(path, image.Native())) {
      return "Won't write \"" + ShownText(path) + "\": it is the raw binary image itself.";
    }
  }
  return AnotherGametypesFolderMessage(gametype_name, MakeFileName(gametype_name, names[0]));
}

// Makes the gametype folder (or uses the one that is there) and writes the three files of
// the area, which GametypeRefusal has let through; they take their names only if the image
// still has the size `image_size` measured at the start. What a run cut short left of them
// goes after. Returns "" once they are in. A folder that can't be made, or a file that can't
// be created, ends the program through Error, or for --all is told back as the message that
// leaves the gametype out, nothing written; every other failure ends the program.
std::string SaveGametypeFiles(const std::string& gametype_name, const char* area,
                              const InputFile& image, std::uint64_t image_size, Form form) {
  const std::array<std::string, 3> names =
      FileNamesIn(area + names_section_block_num * bytes_per_block);
  std::array<std::string, 3> paths;
  for (std::size_t k = 0; k < names.size(); ++k) paths[k] = MakeFileName(gametype_name, names[k]);
  if (MakeFolder(gametype_name)) {
    // A run that fails before the files are in leaves no empty folder behind.
    NoteMadeFolder(gametype_name);
    // Else a power cut, even after "Finished.", could take the new folder with its files.
    if (!SyncFolder(FolderOf(gametype_name))) {
      Error("Couldn't make sure that the gametype folder \"" + ShownText(gametype_name) +
            "\" is on the disk: the system reported a failure after it was made (" +
            LastFileFault().text + "). Nothing was written; check the disk, then run again.");
    }
  } else if (!IsFolder(gametype_name)) {
    const std::string message =
        "Couldn't make the gametype folder \"" + ShownText(gametype_name) + "\".";
    if (form != Form::all) Error(message);
    return message;
  } else if (NamesIn(gametype_name).empty()) {
    // A run cut short between the folder's making and its parent's sync left it so: synced
    // now. A failure here comes back at the files' own syncs, and is told there.
    SyncFolder(FolderOf(gametype_name));
  }
  // Held from before the new files are made until what a cut run left is gone: under it,
  // the folder's temporaries and set-aside files are no other live run's.
  const FolderLock lock(gametype_name, WaitForFolderLine(gametype_name));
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
    const std::string cannot_create = "Couldn't create the file \"" + shown + "\".";
    const std::string disk_full = "Couldn't write the file \"" + shown + "\".";
    if (form != Form::all) {
      files[k] = std::make_unique<OutputFile>(paths[k], cannot_create, disk_full);
    } else {
      // The temporaries made before it go with their owners, and the folder made for them.
      files[k] = OutputFile::MadeEarly(paths[k], disk_full);
      if (files[k] == nullptr) {
        for (std::unique_ptr<OutputFile>& file : files) file.reset();
        ForgetMadeFolder(true);
        return cannot_create;
      }
    }
    files[k]->Write(starts[k], lengths[k]);
  }
  RefuseChangedSize(image, image_size, form == Form::one ? Makes::result : Makes::gametype_files);
  const std::vector<std::string> removed =
      CommitTogether(lock, {files[0].get(), files[1].get(), files[2].get()}, leftovers);
  ForgetMadeFolder(false);
  if (!removed.empty()) {
    std::cout << ForOutput("An earlier slotread run into \"" + ShownText(gametype_name) +
                           "\" left files behind (a run cut short by a power cut or a forced "
                           "kill does): this run put the three files in place and removed "
                           "those, " +
                           ShownNames(removed) + ".")
              << std::endl;
  }
  return "";
}

// The names quoted as ShownNames quotes them, the last two joined by "and".
std::string ListedNames(std::vector<std::string>::const_iterator first,
                        std::vector<std::string>::const_iterator last) {
  std::string listed;
  for (auto name = first; name != last; ++name) {
    if (name != first) listed += name + 1 == last ? " and " : ", ";
    listed += "\"" + ShownText(*name) + "\"";
  }
  return listed;
}

// What a failure or an interrupt while the folder of `names[taking]` is made adds: which of
// the gametypes named are done, each folder whole, and which were not begun. The message
// itself tells what is left of the folder that it is about.
std::string SeveralDoneNote(const std::vector<std::string>& names, std::size_t taking) {
  const auto at = names.begin() + static_cast<std::ptrdiff_t>(taking);
  return "This came while \"" + ShownText(names[taking]) + "\" was taken out; " +
         (taking == 0 ? std::string("no gametype was done before it")
                      : "done before it, each folder whole: " + ListedNames(names.begin(), at)) +
         "; " +
         (at + 1 == names.end()
              ? std::string("none was to come after it")
              : "not begun, each folder as it was: " + ListedNames(at + 1, names.end())) +
         ".";
}

// The line that tells where a gametype went, or that it was left out and why, by the place
// of its area (of its meta text where that area would begin before the image).
std::string PlaceOfGametype(const std::string& gametype_name, std::uint64_t meta_start,
                            std::uint64_t image_size) {
  const std::uint64_t image_start = ImageStart(image_size);
  if (WhereAreaLies(meta_start, image_size) == AreaPlace::before_image) {
    return "\"" + ShownText(gametype_name) + "\", its meta text at " +
           PlaceText(meta_start, image_start) + ",";
  }
  return "\"" + ShownText(gametype_name) + "\" at " +
         PlaceText(meta_start - bytes_per_block, image_start);
}

std::string WentInto(const std::string& place, const std::string& gametype_name) {
  return place + " went into the folder \"" + ShownText(gametype_name) + "\".";
}

// slotread --all: one scan of the whole image, each gametype taken out as it is found, the
// first of each name, or told as left out, a line for each. Only the names seen are kept,
// once each, and only as many as fit in slotlist's memory for them: a gametype whose name
// comes once it is full is left out, for an earlier one may have it. Returns how many went
// into their folders and how many were left out.
struct AllTaken {
  std::uint64_t taken = 0;
  std::uint64_t left_out = 0;
};
AllTaken TakeOutEveryGametype(std::istream& image, const InputFile& image_file,
                              std::uint64_t image_size, char* area, char* transfer) {
  const std::string done_so_far =
      "The gametypes listed above as gone into their folders are done, each folder whole";
  NoteAfterErrors(done_so_far + "; no other was taken out.");
  // The areas are read through a stream of their own: the scan reads ahead of its position,
  // and must go on from where it is.
  InputStream area_reader(image_file);
  NameMemory seen = StartNameMemory();
  AllTaken counts;
  StartProgress("Scanning the image", image_size);
  ImageScan scan = StartScan(image);
  for (std::string name; ScanToName(scan, name); name.clear()) {
    const std::uint64_t meta_start = ScanPosition(scan);
    // Step past the mark so that the next scan does not find the same text again.
    StepScan(scan);
    const std::string place = PlaceOfGametype(name, meta_start, image_size);
    std::string left_out;
    const Recall recall = RecallName(seen, name);
    const AreaPlace area_place = WhereAreaLies(meta_start, image_size);
    if (recall == Recall::earlier) {
      left_out = "An earlier gametype has this name, and slotread takes the first.";
    } else if (recall == Recall::no_room) {
      left_out =
          "slotread's memory for names is full, so it can't tell whether an earlier "
          "gametype has this name: take this one out by its name alone.";
    } else if (area_place != AreaPlace::whole) {
      left_out = AreaNotWholeMessage(name, area_place);
    } else {
      // The names section alone is judged first, as slotlist reads it for its line: an image
      // can hold millions of meta texts, and one refused needs no more of its area.
      const std::uint64_t area_start = meta_start - bytes_per_block;
      area_reader.clear();
      area_reader.seekg(
          static_cast<std::streamoff>(area_start + names_section_block_num * bytes_per_block));
      if (!area_reader.read(area + names_section_block_num * bytes_per_block, bytes_per_block)) {
        RefuseChangedSize(image_file, image_size, Makes::gametype_files);
        Error("Couldn't read the gametype's four blocks from the image.");
      }
      left_out = GametypeRefusal(name, area, image_file);
      if (left_out.empty()) {
        area_reader.seekg(static_cast<std::streamoff>(area_start));
        ReadGametypeArea(area_reader, area, transfer, image_size, Makes::gametype_files);
        // What SaveGametypeFiles prints goes beside the progress line.
        HideProgress();
        const std::string taking = "This came while \"" + ShownText(name) +
                                   "\" was taken out: the gametypes listed above as gone into "
                                   "their folders are done, each folder whole, and none after it "
                                   "was begun.";
        NoteAfterErrors(taking);
        NoteAfterInterrupt(taking);
        left_out = SaveGametypeFiles(name, area, image_file, image_size, Form::all);
        NoteAfterErrors(done_so_far + "; no other was taken out.");
        NoteAfterInterrupt("");
      }
    }
    HideProgress();
    if (left_out.empty()) {
      ++counts.taken;
      std::cout << WentInto(place, name) << std::endl;
      WarnOfEndInNameLine(area + meta_section_block_num * bytes_per_block, name,
                          FirstFilePath(name, area));
    } else {
      ++counts.left_out;
      std::cout << place << " is left out. " << left_out << std::endl;
    }
  }
  EndProgress();
  // An image that changed meanwhile may have been scanned partly as it was and partly as it
  // is: a gametype may have been missed.
  RefuseChangedSize(image_file, image_size, Makes::listing);
  NoteAfterErrors("");
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  // The gametypes after the image on the command line, or --all in their place.
  StartDialogue(argc, argv, "slotread", 2, help, "The results go into the folder",
                Answers::last_repeats, "--all");
  // Ctrl-C at any moment, a prompt's included, says what is on the disk.
  TellEveryInterrupt();
  ErrorClearsInputFirst();

  // The dialogue: every answer is in before any file is touched.
  const std::string image_name = FileNameAnswer(AskOnNextLine("Raw binary image name: "));
  if (std::cin.fail()) Error("Bad input.");
  const Form form = OwnOptionGiven() ? Form::all : AnswersLeft() > 1 ? Form::several : Form::one;
  std::vector<std::string> gametype_names;
  if (form != Form::all) {
    // Each name given is shown after its question, as if it had been typed.
    do {
      gametype_names.push_back(AnswerAsName(AskOnNextLine("Vela Gametype name: ")));
    } while (AnswersLeft() > 0);
  }
  if (form == Form::several) {
    gametype_names =
        DistinctGametypeNames(gametype_names,
                              "Take one of them out in another folder. No gametype folder was made "
                              "or changed.");
  }

  // A regular file or a disk, looked at once it is open: a pipe may never end, and a
  // device such as /dev/zero never does.
  InputFile image_file;
  if (image_file.Open(image_name, Access::read, Takes::files_and_disks) != Opened::ok) {
    Error("Couldn't open input file.");
  }
  InputStream image(image_file);
  CheckBlockCount(image);
  const std::uint64_t image_size = FileSize(image);

  char transfer[bytes_per_block];
  if (form == Form::all) {
    // Every gametype, each as the scan finds it.
    std::unique_ptr<char[]> area = NewAreaBuffer();
    const AllTaken counts =
        TakeOutEveryGametype(image, image_file, image_size, area.get(), transfer);
    area.reset();
    if (counts.taken + counts.left_out == 0) {
      std::cout << "The image holds no gametype." << std::endl;
    } else {
      std::cout << (counts.taken == 0 ? std::string("No gametype went into a folder")
                    : counts.taken == 1
                        ? std::string("1 gametype went into its folder")
                        : std::to_string(counts.taken) + " gametypes went into their folders");
      if (counts.left_out > 0) std::cout << ", " << counts.left_out << " left out";
      std::cout << "." << std::endl;
    }
    Finish();
    return 0;
  }

  // Find and read the gametypes, and judge each, before any folder is touched. One area at
  // a time, whatever the number of names: each is read again at its turn, and must then be
  // as it was judged.
  if (form == Form::several) NoteAfterErrors("No gametype folder was made or changed.");
  const std::unique_ptr<char[]> area_buffer = NewAreaBuffer();
  char* const area = area_buffer.get();
  const Makes makes = form == Form::one ? Makes::result : Makes::gametype_files;
  const std::vector<std::uint64_t> area_starts = FindGametypes(image, gametype_names);
  std::vector<std::uint64_t> judged(gametype_names.size());
  for (std::size_t k = 0; k < gametype_names.size(); ++k) {
    image.clear();
    image.seekg(static_cast<std::streamoff>(area_starts[k]));
    ReadGametypeArea(image, area, transfer, image_size, makes);
    const std::string refusal = GametypeRefusal(gametype_names[k], area, image_file);
    if (!refusal.empty()) Error(refusal);
    judged[k] = BytesDigest(area, area_length);
  }

  // Each folder in turn, replaced whole. The note moves on to the next gametype once one is
  // whole, before it is told as gone into its folder: what comes then comes in the next
  // one's turn, and the note names this one as done.
  const auto note_turn = [&](std::size_t k) {
    if (form != Form::several || k >= gametype_names.size()) return;
    NoteAfterErrors(SeveralDoneNote(gametype_names, k));
    NoteAfterInterrupt(SeveralDoneNote(gametype_names, k));
  };
  note_turn(0);
  for (std::size_t k = 0; k < gametype_names.size(); ++k) {
    const std::string& name = gametype_names[k];
    if (gametype_names.size() > 1) {
      image.clear();
      image.seekg(static_cast<std::streamoff>(area_starts[k]));
      ReadGametypeArea(image, area, transfer, image_size, makes);
      if (BytesDigest(area, area_length) != judged[k]) {
        Error("\"" + ShownText(image_name) + "\" changed while the program ran: the blocks of \"" +
              ShownText(name) +
              "\" are no longer those that were judged before any folder was touched. Run again "
              "once nothing writes to it.");
      }
    }
    SaveGametypeFiles(name, area, image_file, image_size, form);
    if (form == Form::several) {
      note_turn(k + 1);
      std::cout << WentInto(PlaceOfGametype(name, area_starts[k] + bytes_per_block, image_size),
                            name)
                << std::endl;
    }
    WarnOfEndInNameLine(area + meta_section_block_num * bytes_per_block, name,
                        FirstFilePath(name, area));
  }
  NoteAfterErrors("");
  NoteAfterInterrupt("");

  Finish();
  return 0;
}
