// Fuzz target: the locator's block scan against the byte-by-byte model on any bytes.
//
// The first input byte sets the scan's block length (1 to 192 bytes, so that every block
// end meets pairs, runs and candidates, or up to 4 KiB in steps of 64 bytes, so that the
// vector steps of the pair search meet them too), the second where a lone GoToName starts
// and the length of the windows of a map (1 to 766 bytes); the rest is the image, which is
// also scanned as one block, and from a file in memory through a map of it, where windows
// end among the texts as blocks do, and in parts of 40 to 295 bytes on threads, whose edges
// fall among them too. Any difference aborts, after the two results on the
// error stream. GAMETYPE_SCAN_PATH forces the pair search, as in the unit tests; where the
// CPU lacks the one named, the fuzzer says so and stops at once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/input.h"
#include "core/scan.h"
#include "tests/scan_model.h"

namespace {

[[noreturn]] void Differ(const std::string& what, const std::string& model,
                         const std::string& scan) {
  std::cerr << what << " differs:\nmodel: " << model << "\nscan:  " << scan << std::endl;
  std::abort();
}

std::string Shown(const std::vector<Find>& finds) {
  std::ostringstream text;
  for (const Find& find : finds) text << find << ' ';
  return text.str();
}

// The name found and where the stream stands, or that it failed.
std::string Shown(std::istream& image, const std::string& name) {
  std::ostringstream text;
  if (image.fail()) {
    text << Find{0, name} << " failed";
  } else {
    text << Find{static_cast<std::uint64_t>(std::streamoff(image.tellg())), name};
  }
  return text.str();
}

// The file that holds each input's image, for the scan through a map, made once.
const std::string& ImageFile() {
  static const std::string path = "/proc/self/fd/" + std::to_string(memfd_create("image", 0));
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* const forced = std::getenv("GAMETYPE_SCAN_PATH");
  if (forced != nullptr && std::string(forced) != ScanPathName()) {
    std::cerr << "GAMETYPE_SCAN_PATH=" << forced << ": this CPU or build has no such pair search"
              << " (the scan would use " << ScanPathName() << "); not fuzzed" << std::endl;
    std::exit(0);
  }
  std::cerr << "The scan's pair search: " << ScanPathName() << std::endl;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint64_t block_length =
      data[0] < 192 ? 1 + std::uint64_t{data[0]} : 64 * std::uint64_t{data[0] - 191u};
  const std::string image_bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::streamoff start = data[1] % (image_bytes.size() + 1);

  std::istringstream model_image(image_bytes);
  std::istringstream image(image_bytes);
  const std::vector<Find> model_finds = ModelFinds(model_image);
  const std::vector<Find> scan_finds = ScanFinds(image, block_length);
  if (!(model_finds == scan_finds)) Differ("the finds", Shown(model_finds), Shown(scan_finds));
  if (!image.fail()) Differ("the stream after the search", "failed", "good");
  std::istringstream whole_image(image_bytes);
  const std::vector<Find> whole_finds = ScanFinds(whole_image, image_bytes.size() + 1);
  if (!(model_finds == whole_finds)) {
    Differ("the finds in one block", Shown(model_finds), Shown(whole_finds));
  }

  std::ofstream(ImageFile(), std::ios::binary | std::ios::trunc) << image_bytes;
  InputFile file;
  if (file.Open(ImageFile(), Access::read, Takes::files) != Opened::ok) {
    Differ("the file of the image", "opened", "not opened");
  }
  InputStream mapped(file);
  const std::vector<Find> mapped_finds = ScanFinds(mapped, block_length, 1 + 3 * data[1]);
  if (!(model_finds == mapped_finds)) {
    Differ("the finds through a map", Shown(model_finds), Shown(mapped_finds));
  }
  if (!mapped.fail()) Differ("the stream after the search through a map", "failed", "good");
  // Spread over two to four threads, on parts of 40 to 295 bytes (shorter than a candidate's
  // reach too), read or mapped: parts of 1 byte and up had the fuzzer run 40 inputs a second.
  const ScanSpread spread = {2 + data[0] % 3u, 40 + std::uint64_t{data[1]}, false};
  InputStream spread_image(file);
  const std::vector<Find> spread_finds =
      ScanFinds(spread_image, block_length, data[0] % 2 == 0 ? no_map : 1 + 3 * data[1], spread);
  if (!(model_finds == spread_finds)) {
    Differ("the finds in parts on threads", Shown(model_finds), Shown(spread_finds));
  }
  if (!spread_image.fail()) Differ("the stream after the search in parts", "failed", "good");

  std::istringstream model_from(image_bytes);
  std::istringstream from(image_bytes);
  model_from.seekg(start);
  from.seekg(start);
  std::string model_name;
  std::string name;
  ModelGoToName(model_from, model_name);
  GoToName(from, name);
  const std::string model_result = Shown(model_from, model_name);
  const std::string result = Shown(from, name);
  if (model_result != result) {
    Differ("GoToName from " + std::to_string(start), model_result, result);
  }
  InputStream mapped_from(file);
  mapped_from.seekg(start);
  std::string mapped_name;
  GoToName(mapped_from, mapped_name);
  const std::string mapped_result = Shown(mapped_from, mapped_name);
  if (model_result != mapped_result) {
    Differ("GoToName through a map from " + std::to_string(start), model_result, mapped_result);
  }
  return 0;
}
