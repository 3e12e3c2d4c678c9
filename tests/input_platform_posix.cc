/*
 * Gives the input tests their Linux-only inputs, each with the result its open must have, and
 * takes write access to a file away for as long as a guard object lives.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/input_platform.h"

namespace fs = std::filesystem;

std::vector<InputRow> SystemsOwnInputs() {
  std::vector<InputRow> rows;
  // A pipe with no writer: an open that waited for one would hold this test up for ever.
  if (mkfifo("pipe", 0644) != 0) return rows;
  fs::create_symlink("image", "link");
  rows.push_back({"a link to a file", "link", Access::read, Takes::files, Opened::ok});
  rows.push_back({"a pipe", "pipe", Access::read, Takes::files_and_disks, Opened::refused});
  rows.push_back(
      {"a pipe, for writing too", "pipe", Access::read_and_write, Takes::files, Opened::refused});
  rows.push_back({"a device that never ends", "/dev/zero", Access::read, Takes::files_and_disks,
                  Opened::refused});
  // A loop device opens whether or not a file is attached to it; it takes root.
  struct stat info;
  if (stat("/dev/loop0", &info) == 0 && S_ISBLK(info.st_mode) && geteuid() == 0) {
    rows.push_back({"a disk, where it is taken", "/dev/loop0", Access::read, Takes::files_and_disks,
                    Opened::ok});
    rows.push_back({"a disk, where only files are", "/dev/loop0", Access::read, Takes::files,
                    Opened::refused});
  }
  return rows;
}

ReadOnly::ReadOnly(const std::string& path) : path_(path) {
  // Permission bits stop other users but not root, who needs the immutable flag instead.
  if (geteuid() != 0) {
    made_ = chmod(path.c_str(), 0444) == 0;
    return;
  }
  const int file = open(path.c_str(), O_RDONLY);
  int flags = 0;
  // The flags are read first so that setting one keeps the rest. A file system without them leaves
  // made_ false.
  if (file >= 0 && ioctl(file, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_IMMUTABLE_FL;
    made_ = ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (file >= 0) close(file);
}

ReadOnly::~ReadOnly() {
  const int file = open(path_.c_str(), O_RDONLY);
  int flags = 0;
  // Without root the constructor set no flag, so this step is passed over.
  if (file >= 0 && ioctl(file, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(file, FS_IOC_SETFLAGS, &flags);
  }
  if (file >= 0) close(file);
  // This comes after the flag is cleared, because an immutable file refuses a change of mode.
  chmod(path_.c_str(), 0644);
}
