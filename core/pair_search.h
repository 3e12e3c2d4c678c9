// The small kernels of the image scan, one set per instruction set, and the choice of the
// set that the scan uses. Only the scan includes this; the rest of the scan is shared.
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
  // From `at`, a position where the byte-wise scan takes a byte, on by windows of 64 bytes
  // while each holds a pair FF FE: the first pair whose 0xFF the byte-wise scan takes as a
  // first byte (a mark). nullptr where a window holds no pair or fewer than 65 bytes are
  // left before `end`, with `*resume` set to a position there, or the byte before it, where
  // the byte-wise scan takes a byte. Reads no byte outside [at, end).
  const char* (*find_mark_among_pairs)(const char* at, const char* end, const char** resume);
  // From `mark`, a mark at a position where the byte-wise scan takes a byte, with its whole
  // text (mark and candidate) before `end`: on past each text that the byte-wise scan reads
  // and leaves whole (its candidate doesn't open with "Name=", or opens with it but has no
  // space after it, no pair FF FE in it and no 0xFF at its end), while the next one begins
  // right after it. The first mark whose text may not be passed so, or the byte after the
  // last text passed where no mark with a whole text before `end` begins. Reads no byte
  // outside [mark, end).
  const char* (*pass_texts)(const char* mark, const char* end);
};

// The kernels the scan uses: the best that the CPU has, or the one that the environment
// variable GAMETYPE_SCAN_PATH names where the CPU has it. Chosen once.
const PairSearch& ChosenPairSearch();

#endif  // CORE_PAIR_SEARCH_H_
