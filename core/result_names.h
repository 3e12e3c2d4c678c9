// The names of the results: the new version or the raw image beside its input, and a file
// in a gametype folder.
#ifndef CORE_RESULT_NAMES_H_
#define CORE_RESULT_NAMES_H_

#include <string>

// The new version beside its input: the input's folder part as typed, then "New version of "
// and the input's own name (core/platform.h FolderOf says where the folder part ends). Of a
// disk, in the current folder: its folder is /dev, which the system keeps in memory, where
// a whole disk's copy would fill it.
std::string NewVersionName(const std::string& input_name, bool of_a_disk = false);
// The line that tells where the new version of the disk `input_name` goes.
std::string NewVersionOfADiskLine(const std::string& input_name);
// The same with "Raw binary image of ", beside the backup.
std::string RawImageName(const std::string& backup_name);
// folder, "/", name: nothing added, dropped or normalised.
std::string MakeFileName(const std::string& folder, const std::string& name);

#endif  // CORE_RESULT_NAMES_H_
