// console_image: writes the image that the console test types a gametype's name at, and the
// three files that slotread must take out of it.
//
// Usage: console_image IMAGE EXPECTED_FOLDER NAME [OTHER_NAME...]. The image holds a gametype
// of each OTHER_NAME, then one of NAME, each laid out as SampleArea lays it out; the names
// go into the meta texts byte for byte, so the caller picks their encoding (Latin-1 for the
// Windows programs, UTF-8 for the Linux ones). EXPECTED_FOLDER, made if it is missing, gets
// NAME's meta.txt, data.bin and image.bin as slotread must write them.
#include <filesystem>
#include <iostream>
#include <string>

#include "builder/image_builder.h"
#include "core/layout.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "Usage: console_image IMAGE EXPECTED_FOLDER NAME [OTHER_NAME...]" << std::endl;
    return 2;
  }
  const std::string expected = argv[2];
  const std::string name = argv[3];
  // A look-alike name comes first, so that a name that reaches the program changed finds it
  // and gives itself away by the bytes it writes.
  std::string image = Block("");
  for (int k = 4; k < argc; ++k) {
    image += SampleArea(argv[k], static_cast<unsigned>(k)) + Block(DataBytes(bytes_per_block, k));
  }
  const unsigned seed = 1;
  image += SampleArea(name, seed) + Block("");
  WriteWholeFile(argv[1], image);

  std::error_code error;
  std::filesystem::create_directories(expected, error);
  WriteWholeFile(expected + "/meta.txt",
                 MetaText(name, "Description=Gametype " + std::to_string(seed) + "\r\n"));
  WriteWholeFile(expected + "/data.bin", DataBytes(gametype_section_length, seed));
  WriteWholeFile(expected + "/image.bin", DataBytes(image_section_length, seed + 1000));
  if (ReadWholeFile(argv[1]).size() != image.size() ||
      ReadWholeFile(expected + "/image.bin").size() != image_section_length) {
    std::cerr << "Couldn't write the image \"" << argv[1] << "\" or the files in \"" << expected
              << "\"." << std::endl;
    return 1;
  }
  return 0;
}
