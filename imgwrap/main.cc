// imgwrap: puts a raw binary image back into the WHX backup of the disk it came from.
//
// Asks for the backup's name and the image's name, checks that the backup is exactly one
// header longer than the image, and writes "New version of " followed by the backup's name:
// the backup's header, unchanged and never looked into, then the whole image. Both inputs
// are only read.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

#include "core/console.h"
#include "core/files.h"
#include "core/layout.h"
#include "core/platform.h"

namespace {

const std::string help =
    "Usage: imgwrap [BACKUP [IMAGE]]\n"
    "       imgwrap --help | --version\n"
    "\n"
    "Puts a raw binary image back into the WHX backup of the disk it came from.\n"
    "\n"
    "It asks two questions, each answered on the prompt's own line:\n"
    "  What is the original WHX backup of the disk called?   BACKUP, the backup file\n"
    "  What is the new raw binary image name?                IMAGE, the image file\n"
    "Answers are used exactly as typed, spaces and letter case included.\n"
    "\n"
    "It checks that BACKUP is exactly " +
    std::to_string(whx_header_size) +
    " bytes longer than IMAGE, then writes\n"
    "\"New version of BACKUP\": the backup's first " +
    std::to_string(whx_header_size) +
    " bytes, unchanged, then the whole\n"
    "image. An older file of that name is replaced. Both inputs are only read, but they\n"
    "must be writable.\n";

}  // namespace

int main(int argc, char** argv) {
  StartDialogue(argc, argv, "imgwrap", 2, help);

  // The dialogue: every answer is in before any file is touched.
  const std::string backup_name =
      AskOnSameLine("What is the original WHX backup of the disk called? ");
  if (std::cin.fail()) Error("Bad input.");
  const std::string image_name = AskOnSameLine("What is the new raw binary image name? ");
  if (std::cin.fail()) Error("Bad input.");

  // Measure both inputs before anything is created, so a refusal leaves the disk as it was.
  const std::uint64_t image_size = FileSize(image_name);
  const std::uint64_t backup_size = FileSize(backup_name);
  // Subtract rather than add: no size, however large, can wrap into a false match.
  if (backup_size < whx_header_size || backup_size - whx_header_size != image_size) {
    Error("File sizes don't match.");
  }
  const std::string new_name = NewVersionName(backup_name);
  // Opening the new version file empties it; through a link it could be one of the inputs.
  if (SameFile(new_name, backup_name)) {
    Error("Won't write \"" + ShownText(new_name) + "\": it is the WHX backup itself.");
  }
  if (SameFile(new_name, image_name)) {
    Error("Won't write \"" + ShownText(new_name) + "\": it is the new raw binary image itself.");
  }

  // Binary throughout: Windows text streams rewrite line ends and stop reading at byte 26.
  std::ofstream output(new_name, std::ios::binary | std::ios::trunc);
  if (!output) Error("Couldn't open the new file.");
  std::ifstream input(backup_name, std::ios::binary);
  if (!input) Error("Couldn't open the WHX backup file.");
  // A large block at a time: the bytes out are the same whatever the unit, and whole-disk
  // images then copy at the speed of the disk.
  char* buffer = NewCopyBuffer();
  CopyBytes(input, backup_name, output, new_name, whx_header_size, buffer, copy_block_length);

  // The image part of the old backup is never read: the new image takes its place.
  input.close();
  input.open(image_name, std::ios::binary);
  if (!input) Error("Couldn't open the new binary file.");
  const std::uint64_t copied_size = FileSize(image_name);
  CopyBytes(input, image_name, output, new_name, copied_size, buffer, copy_block_length);
  // The last blocks leave the stream's buffer only here, so a full disk may show only here.
  output.close();
  if (!output) WriteFailed(new_name);
  FreeCopyBuffer(buffer);

  Finish();
  return 0;
}
