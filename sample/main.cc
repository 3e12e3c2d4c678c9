// sample: writes a practice raw binary image and its WHX backup.
//
// Usage: sample [FOLDER]. Writes sample.bin (erased storage, unrelated data and the three
// gametypes "Tide Run", "Lantern Keep" and "Copper Crown") and sample.whx (a header of its own
// making followed by that image) into FOLDER, the current folder by default, made if it is
// missing, so that the programs can be tried without touching a real disk's image. The
// Windows zip holds it: a double-click writes the two files beside it and waits for Enter.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "builder/image_builder.h"
#include "core/platform.h"

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? std::string(argv[1]) + "/" : "";
  if (argc > 1) {
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
  }
  const std::string image = SampleImage();
  WriteWholeFile(folder + "sample.bin", image);
  WriteWholeFile(folder + "sample.whx", SampleWhxHeader() + image);
  if (ReadWholeFile(folder + "sample.whx").size() != SampleWhxHeader().size() + image.size()) {
    std::cerr << "Couldn't write the sample into \"" << folder << "\"." << std::endl;
    return 1;
  }
  std::cout << "Wrote " << folder << "sample.bin (" << image.size() << " bytes) and " << folder
            << "sample.whx (" << SampleWhxHeader().size() + image.size()
            << " bytes), holding the gametypes \"Tide Run\", \"Lantern Keep\" and \"Copper Crown\"."
            << std::endl;
  // A double-click opens a window that closes with the program: the line is read first.
  if (WindowsNames()) {
    std::cout << "They are in the folder \"" << (argc > 1 ? argv[1] : CurrentFolder())
              << "\". Press Enter to close this window." << std::endl;
    std::cin.get();
  }
  return 0;
}
