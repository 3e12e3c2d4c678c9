// Fuzz target: slotwrite's judgement of a gametype's first file on any bytes.
//
// The first input byte splits the rest into the first file and the meta section that the
// image holds (the old text, padded with its last byte to a block; one that the search could
// have found by a name that slotwrite takes, or the input is passed over). A file that the judgement
// passes must give, in the new version's meta section (the file, its end byte, the old
// tail), a meta text that the scan names by the very name that the judgement returned, that
// slotread can make a folder of, and that slotread takes out whole: no end byte after the
// mark before the file's own end. Any broken promise aborts, with what was judged.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/layout.h"
#include "core/meta_text.h"
#include "core/names.h"
#include "core/platform.h"

namespace {

[[noreturn]] void Broken(const std::string& what) {
  std::cerr << "a first file that passed: " << what << std::endl;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = std::min<std::size_t>(input.size(), data[0] * input.size() / 255);
  const std::string file = input.substr(0, split).substr(0, bytes_per_block);
  std::string old = input.substr(split).substr(0, bytes_per_block);
  old.resize(bytes_per_block, old.empty() ? '\xFF' : old.back());
  // The image's meta section is one that the search found by its name.
  std::string old_name;
  if (static_cast<unsigned char>(old[0]) != mark_first_byte ||
      static_cast<unsigned char>(old[1]) != mark_second_byte ||
      !NameInCandidate(old.data() + mark_length, old_name) ||
      FaultOfName(old_name, WindowsNames()) != NameFault::none) {
    return 0;
  }
  std::string name;
  if (!UnfindableMetaTextMessage(file.data(), file.size(), old.data(), "T/meta.txt", name).empty()) {
    return 0;
  }
  // The new version's meta section, as slotwrite writes it.
  std::string section = old;
  section.replace(0, file.size(), file);
  if (!file.empty() && file.size() < bytes_per_block) section[file.size()] = '\xFF';
  std::string found;
  if (static_cast<unsigned char>(section[0]) != mark_first_byte ||
      static_cast<unsigned char>(section[1]) != mark_second_byte ||
      !NameInCandidate(section.data() + mark_length, found)) {
    Broken("the new version's text is no meta text");
  }
  if (found != name) Broken("the scan names \"" + found + "\", the judgement \"" + name + "\"");
  if (FaultOfName(name, WindowsNames()) != NameFault::none) {
    Broken("slotread can't make a folder of \"" + name + "\"");
  }
  if (!file.empty() && MetaSectionLength(section.data()) != file.size()) {
    Broken("slotread would take out " + std::to_string(MetaSectionLength(section.data())) +
           " bytes of a file of " + std::to_string(file.size()));
  }
  return 0;
}
