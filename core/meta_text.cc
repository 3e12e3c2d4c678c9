#include "core/meta_text.h"

void AppendName(const char* candidate, std::uint64_t space_unit, std::string& name) {
  constexpr std::uint64_t units = candidate_length / 2;
  for (std::uint64_t at = space_unit + 1; at < units && LowByte(candidate, at) != '\r'; ++at) {
    name += static_cast<char>(LowByte(candidate, at));
  }
}

bool NameInCandidate(const char* candidate, std::string& name) {
  const std::uint64_t unit = NameSpaceUnit(candidate);
  if (unit == 0 || unit == candidate_length / 2) return false;
  AppendName(candidate, unit, name);
  return true;
}

std::uint64_t MetaSectionLength(const char* meta_section) {
  // Position 0 is the first byte of the mark, itself an end byte.
  std::uint64_t length = 1;
  while (length < bytes_per_block && static_cast<unsigned char>(meta_section[length]) != end_byte)
    ++length;
  return length;
}
