#include "core/result_names.h"

#include "core/console.h"
#include "core/platform.h"

namespace {

// A dropped file comes as its full path: the prefix goes before its own name, so that the
// result lies beside it, not in a folder named after the prefix, which no one has.
std::string BesideInput(const std::string& prefix, const std::string& input_name) {
  const std::string folder = FolderOf(input_name);
  return folder + prefix + input_name.substr(folder.size());
}

}  // namespace

std::string NewVersionName(const std::string& input_name, bool of_a_disk) {
  if (of_a_disk) return "New version of " + input_name.substr(FolderOf(input_name).size());
  return BesideInput("New version of ", input_name);
}

std::string NewVersionOfADiskLine(const std::string& input_name) {
  return "\"" + ShownText(input_name) +
         "\" is a disk, not a file: its new version goes into the current folder, \"" +
         ShownText(CurrentFolder()) + "\".";
}

std::string RawImageName(const std::string& backup_name) {
  return BesideInput("Raw binary image of ", backup_name);
}

std::string MakeFileName(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}
