// The small kernels of the image scan, one set per instruction set, and the choice of the
// set that the scan uses. Only the locator includes this; the rest of the scan is shared.
#ifndef CORE_PAIR_SEARCH_H_
#define CORE_PAIR_SEARCH_H_

#include <cstdint>

struct PairSearch {
  const char* name;
  // The first p in [at, end - 1) with p[0] == 0xFF and p[1] == 0xFE, or nullptr. Reads no
  // byte outside [at, end).
  const char* (*find_pair)(const char* at, const char* end);
  // The lowest q in [bound, at] such that every byte in [q, at) is 0xFF: the start of the
  // run of 0xFF that ends just before `at`, no further back than `bound`.
  const char* (*run_start)(const char* bound, const char* at);
  // For the 64 bytes from `at` on: bit k of masks[0] set where at[k] is 0xFF, of masks[1]
  // where at[k + 1] is 0xFE. Reads the 65 bytes from `at` on.
  void (*pair_masks)(const char* at, std::uint64_t masks[2]);
};

// The kernels the scan uses: the best that the CPU has, or the one that the environment
// variable GAMETYPE_SCAN_PATH names where the CPU has it. Chosen once.
const PairSearch& ChosenPairSearch();

#endif  // CORE_PAIR_SEARCH_H_
