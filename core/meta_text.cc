#include "core/meta_text.h"

#include <algorithm>

#include "core/platform.h"

void AppendName(const char* candidate, std::uint64_t space_unit, std::string& name) {
  constexpr std::uint64_t units = candidate_length / 2;
  static const bool utf8 = NamesInUtf8();
  for (std::uint64_t at = space_unit + 1; at < units && LowByte(candidate, at) != '\r'; ++at) {
    AppendLetter(LowByte(candidate, at), utf8, name);
  }
}

void AppendLetter(unsigned char letter, bool utf8, std::string& text) {
  if (!utf8 || letter < 0x80) {
    text += static_cast<char>(letter);
    return;
  }
  text += static_cast<char>(0xC0 | letter >> 6);
  text += static_cast<char>(0x80 | (letter & 0x3F));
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

std::uint64_t NameLineLength(const char* text) {
  const char* const candidate = text + mark_length;
  constexpr std::uint64_t units = candidate_length / 2;
  const std::uint64_t space = NameSpaceUnit(candidate);
  if (space == 0 || space == units) return 0;
  std::uint64_t end = space + 1;
  while (end < units && LowByte(candidate, end) != '\r') ++end;
  // The line end's high byte too: a file cut after its low byte ends within a code unit,
  // whose byte slotwrite can't take as the line's end.
  return mark_length + 2 * std::min(end + 1, units);
}

std::uint64_t EndInNameLine(const char* text) {
  const std::uint64_t line = NameLineLength(text);
  for (std::uint64_t at = mark_length; at < line; ++at) {
    if (static_cast<unsigned char>(text[at]) == end_byte) return at;
  }
  return 0;
}
