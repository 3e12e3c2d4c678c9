// The names of the results: the new version or the raw image beside its input, and a file
// in a gametype folder.
#ifndef CORE_RESULT_NAMES_H_
#define CORE_RESULT_NAMES_H_

#include <string>

// The new version beside its input: the input's folder part as typed, then "New version of "
// and the input's own name (core/platform.h FolderOf says where the folder part ends).
std::string NewVersionName(const std::string& input_name);
// The same with "Raw binary image of ", beside the backup.
std::string RawImageName(const std::string& backup_name);
// folder, "/", name: nothing added, dropped or normalised.
std::string MakeFileName(const std::string& folder, const std::string& name);

#endif  // CORE_RESULT_NAMES_H_
