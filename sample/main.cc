// sample: writes a practice raw binary image and its WHX backup.
//
// Usage: sample [FOLDER] (sample --help | --version). Writes sample.bin (erased storage,
// unrelated data and the three gametypes "Tide Run", "Lantern Keep" and "Copper Crown") and
// sample.whx (a header of its own making followed by that image) into FOLDER, the current
// folder by default, made if it is missing, so that the programs can be tried without
// touching a real disk's image. The Windows zip holds it: a double-click writes the two
// files beside it and waits for Enter.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "builder/image_builder.h"
#include "core/console.h"
#include "core/platform.h"

namespace {

const std::string help =
    "Usage: sample [FOLDER]\n"
    "       sample --help | --version\n"
    "\n"
    "Writes a practice raw binary image and its WHX backup, so that the programs can\n"
    "be tried without touching a real disk's image: sample.bin, erased storage,\n"
    "unrelated data and the three gametypes \"Tide Run\", \"Lantern Keep\" and\n"
    "\"Copper Crown\", and sample.whx, a header of its own making followed by that\n"
    "image. Both go into FOLDER, the current folder by default, made if it is\n"
    "missing; older files of those names are replaced.\n"
    "\n"
    "Options:\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 when both files are written, 1 when they couldn't be, 2 when the\n"
    "command line is wrong (the usage goes to the error stream). On Windows a run\n"
    "ends by waiting for Enter, so that the window of a double-click stays open, and\n"
    "so does a wrong command line everywhere; --help and --version end at once.\n";

}  // namespace

int main(int argc, char** argv) {
  // Options are taken as the other programs take them, so that a user who asks sample for
  // its help (/? on Windows) gets it, and no folder named after the question.
  const std::string folder_given = StartWithoutDialogue(argc, argv, "sample", help);
  const std::string folder = folder_given.empty() ? "" : folder_given + "/";
  if (!folder_given.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder_given, error);
  }
  const std::string image = SampleImage();
  WriteWholeFile(folder + "sample.bin", image);
  WriteWholeFile(folder + "sample.whx", SampleWhxHeader() + image);
  if (ReadWholeFile(folder + "sample.whx").size() != SampleWhxHeader().size() + image.size()) {
    std::cerr << "Couldn't write the sample into \"" << folder << "\"." << std::endl;
    return 1;
  }
  std::cout << ForOutput("Wrote " + folder + "sample.bin (" + std::to_string(image.size()) +
                         " bytes) and " + folder + "sample.whx (" +
                         std::to_string(SampleWhxHeader().size() + image.size()) +
                         " bytes), holding the gametypes \"Tide Run\", \"Lantern Keep\" and "
                         "\"Copper Crown\".")
            << std::endl;
  // A double-click opens a window that closes with the program: the line is read first.
  if (WindowsNames()) {
    std::cout << ForOutput("They are in the folder \"" +
                           (folder_given.empty() ? CurrentFolder() : folder_given) +
                           "\". Press Enter to close this window.")
              << std::endl;
    EndAfterLastWait(std::cin.get() == EOF);
  }
  return 0;
}
