#include "core/platform.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Windows' code pages, by number: OEM pages of consoles, ANSI pages of file names, UTF-8.
constexpr unsigned oem_us = 437;
constexpr unsigned oem_western = 850;
constexpr unsigned shift_jis = 932;
constexpr unsigned ansi_western = 1252;
constexpr unsigned utf8 = 65001;

TEST(ConvertCodePage, ConvertsThroughUtf16OnWindowsAndPassesBytesElsewhere) {
  struct Row {
    const char* what;
    std::string text;
    unsigned from;
    unsigned to;
    std::string converted;  // on Windows; elsewhere the text comes back as it is
  };
  const Row rows[] = {
      {"an accent typed at a Western console", "Caf\x82", oem_western, ansi_western, "Caf\xE9"},
      {"and shown on it", "Caf\xE9", ansi_western, oem_western, "Caf\x82"},
      {"the US console's own places",
       "\x81"
       "ber M\x94we",
       oem_us, ansi_western,
       "\xFC"
       "ber M\xF6we"},
      {"plain ASCII is the same everywhere", "Tide Run 5/6", oem_western, ansi_western,
       "Tide Run 5/6"},
      {"nothing to convert", "", oem_western, ansi_western, ""},
      {"one page to itself, bytes it leaves undefined too", "\x81\x8D\xFF", ansi_western,
       ansi_western, "\x81\x8D\xFF"},
      {"box drawing has no ANSI character", "\xC9\xCD\xBB", oem_western, ansi_western, "???"},
      {"no euro sign on the US console", "5\x80", ansi_western, oem_us, "5?"},
      // A best fit would show S and open the file of another name.
      {"no look-alike for a missing letter",
       "\x8A"
       "ar",
       ansi_western, oem_western, "?ar"},
      {"UTF-8 to ANSI", "Caf\xC3\xA9 \xE2\x82\xAC", utf8, ansi_western, "Caf\xE9 \x80"},
      {"a letter that ANSI lacks, no look-alike", "\xC5\x91", utf8, ansi_western, "?"},
      {"ANSI to UTF-8", "Caf\xE9", ansi_western, utf8, "Caf\xC3\xA9"},
      {"double-byte to UTF-8", "\x83\x4A\x83\x5E", shift_jis, utf8, "\xE3\x82\xAB\xE3\x82\xBF"},
      {"double-byte has no accented Latin", "Caf\xE9", ansi_western, shift_jis, "Caf?"},
      {"an unknown page", "Caf\x82", 12345, ansi_western, "Caf\x82"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only a Windows program has code pages; elsewhere the bytes pass as they are.
    EXPECT_EQ(WindowsNames() ? row.converted : row.text,
              ConvertCodePage(row.text, row.from, row.to));
  }
}

}  // namespace
