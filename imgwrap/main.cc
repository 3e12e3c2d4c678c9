// imgwrap: puts a raw binary image back into the WHX backup of the disk it came from.
//
// Asks for the backup's name and the image's name, checks that the backup is exactly one
// header longer than the image, and writes "New version of " followed by the backup's name:
// the backup's header, unchanged and never looked into, then the whole image. Both inputs
// are only read; the new version takes its name only once it is whole on the disk.
#include <cstdint>
#include <iostream>
#include <string>

#include "core/console.h"
#include "core/copy.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/output.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/result_names.h"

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
    " bytes, unchanged, then the\n"
    "whole image, beside the backup, in its folder. An older file of that name is\n"
    "replaced. Both inputs are only read, but they must be writable.\n";

}  // namespace

int main(int argc, char** argv) {
  StartDialogue(argc, argv, "imgwrap", 2, help, "");
  // Ctrl-C at any moment, a prompt's included, says what is on the disk.
  TellEveryInterrupt();

  // The dialogue: every answer is in before any file is touched.
  const std::string backup_name =
      FileNameAnswer(AskOnSameLine("What is the original WHX backup of the disk called? "));
  if (std::cin.fail()) Error("Bad input.");
  const std::string image_name =
      FileNameAnswer(AskOnSameLine("What is the new raw binary image name? "));
  if (std::cin.fail()) Error("Bad input.");

  // Refused as they always were, by the message of their measuring: each input must open
  // for reading and writing, though neither is written, and be a regular file or a disk.
  InputFile image_file;
  InputFile backup_file;
  if (image_file.Open(image_name, Access::read_and_write, Takes::files_and_disks) != Opened::ok ||
      backup_file.Open(backup_name, Access::read_and_write, Takes::files_and_disks) != Opened::ok) {
    Error("Couldn't open temp file for FileSize().");
  }
  InputStream image(image_file);
  InputStream backup(backup_file);
  // Measured on the streams that are copied: the size tested is the size copied, and an
  // image that shrinks meanwhile ends its copy early, which is reported.
  const std::uint64_t image_size = FileSize(image);
  const std::uint64_t backup_size = FileSize(backup);
  // Subtract rather than add: no size, however large, can wrap into a false match.
  if (backup_size < whx_header_size || backup_size - whx_header_size != image_size) {
    Error("File sizes don't match.");
  }
  const std::string new_name = NewVersionName(backup_name, backup_file.IsDisk());
  if (backup_file.IsDisk()) std::cout << NewVersionOfADiskLine(backup_name) << std::endl;
  // The new version must not take the name of an input, nor of a link to one.
  if (SameFile(new_name, backup_file.Native())) {
    Error("Won't write \"" + ShownText(new_name) + "\": it is the WHX backup itself.");
  }
  if (SameFile(new_name, image_file.Native())) {
    Error("Won't write \"" + ShownText(new_name) + "\": it is the new raw binary image itself.");
  }
  RefuseLongResultName(new_name, "the backup");
  RemoveWhatCutRunsLeft(new_name);

  // The image part of the old backup is never read: the new image takes its place.
  const double writing_began = SecondsNow();
  OutputFile output(new_name, "Couldn't open the new file.", DiskFullMessage(new_name));
  const CopyBuffer buffer = NewCopyBuffer();
  StartProgress("Writing \"" + ShownText(new_name) + "\"", backup_size);
  CopyBytes(backup_file, backup_name, 0, output, 0, whx_header_size, buffer.get());
  CopyBytes(image_file, image_name, 0, output, whx_header_size, image_size, buffer.get());
  // An input whose size changed meanwhile may have been copied partly as it was and partly
  // as it is.
  RefuseChangedSize(backup_file, backup_size, Makes::result);
  RefuseChangedSize(image_file, image_size, Makes::result);
  output.Commit();

  ShowWritten(ShownText(new_name), backup_size, SecondsNow() - writing_began, false);
  Finish();
  return 0;
}
