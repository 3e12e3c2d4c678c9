// imgunwrap: takes the raw binary image out of the WHX backup of a disk.
//
// Asks for the backup's name and writes "Raw binary image of " followed by that name: the
// backup's bytes after its header, to the last, the header itself never looked into. The
// backup is only read, so a read-only one will do; the image takes its name only once it
// is whole on the disk. imgwrap puts the image, edited or not, back after the same header.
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
    "Usage: imgunwrap [BACKUP]\n"
    "       imgunwrap --help | --version\n"
    "\n"
    "Takes the raw binary image out of the WHX backup of a disk.\n"
    "\n"
    "It asks one question, answered on the prompt's own line:\n"
    "  What is the WHX backup of the disk called?   BACKUP, the backup file\n"
    "The answer is used exactly as typed, spaces and letter case included.\n"
    "\n"
    "It writes \"Raw binary image of BACKUP\": every byte of the backup after its\n"
    "first " +
    std::to_string(whx_header_size) +
    ", which are the backup's header, beside the backup, in its folder. An\n"
    "older file of that name is replaced. The backup is only read.\n";

}  // namespace

int main(int argc, char** argv) {
  StartDialogue(argc, argv, "imgunwrap", 1, help, "");
  // Ctrl-C at any moment, a prompt's included, says what is on the disk.
  TellEveryInterrupt();

  // The dialogue: the one answer is in before any file is touched.
  const std::string backup_name =
      FileNameAnswer(AskOnSameLine("What is the WHX backup of the disk called? "));
  if (std::cin.fail()) Error("Bad input.");

  // Only a regular file: a folder opens for reading on Linux, a pipe has no size to
  // measure, and a device such as /dev/zero never ends. Opened for reading only, and
  // measured on this stream: a read-only backup will do, and the size tested is the size
  // copied.
  InputFile backup_file;
  if (backup_file.Open(backup_name, Access::read, Takes::files) != Opened::ok) {
    Error("Couldn't open the WHX backup file.");
  }
  InputStream backup(backup_file);
  const std::uint64_t backup_size = FileSize(backup);
  if (backup_size < whx_header_size) {
    Error("\"" + ShownText(backup_name) + "\" is shorter than the " +
          std::to_string(whx_header_size) + " bytes of a WHX backup's header: it is no backup.");
  }
  const std::string image_name = RawImageName(backup_name);
  // The image must not take the backup's name, nor a link's to it.
  if (SameFile(image_name, backup_file.Native())) {
    Error("Won't write \"" + ShownText(image_name) + "\": it is the WHX backup itself.");
  }
  RefuseLongResultName(image_name, "the backup");
  RemoveWhatCutRunsLeft(image_name);

  // Everything after the header.
  const double writing_began = SecondsNow();
  OutputFile output(image_name, "Couldn't create \"" + ShownText(image_name) + "\".",
                    DiskFullMessage(image_name));
  const CopyBuffer buffer = NewCopyBuffer();
  StartProgress("Writing \"" + ShownText(image_name) + "\"", backup_size - whx_header_size);
  CopyBytes(backup_file, backup_name, whx_header_size, output, 0, backup_size - whx_header_size,
            buffer.get());
  // A backup whose size changed meanwhile may have been copied partly as it was and partly
  // as it is.
  RefuseChangedSize(backup_file, backup_size, Makes::result);
  output.Commit();

  ShowWritten(ShownText(image_name), backup_size - whx_header_size, SecondsNow() - writing_began,
              false);
  Finish();
  return 0;
}
