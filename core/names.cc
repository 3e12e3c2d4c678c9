#include "core/names.h"

#include <algorithm>
#include <cstring>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/console.h"
#include "core/input.h"
#include "core/layout.h"
#include "core/meta_text.h"
#include "core/platform.h"

namespace {

const char* const ordinals[] = {"first", "second", "third"};

// The letter's upper case in code page 1252: Windows matches names without case in it, and
// an image's names, typed or not, reach its narrow calls as bytes of it.
char UpperOnWindows(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 0x20);
  // à to þ, ÷ apart; š, œ and ž sit 16 above Š, Œ and Ž; ÿ's upper case Ÿ is at 0x9F.
  if (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7) return static_cast<char>(byte - 0x20);
  if (byte == 0x9A || byte == 0x9C || byte == 0x9E) return static_cast<char>(byte - 0x10);
  if (byte == 0xFF) return static_cast<char>(0x9F);
  return c;
}

// What Windows looks a name up by: the name without the dots and spaces at its end, in
// upper case.
std::string WindowsKey(const std::string& name) {
  const std::string::size_type last = name.find_last_not_of(". ");
  std::string key = last == std::string::npos ? "" : name.substr(0, last + 1);
  for (char& c : key) c = UpperOnWindows(c);
  return key;
}

bool IsDeviceName(const std::string& name) {
  // Windows looks at the name up to its first dot, the spaces before that dropped, so
  // "nul .txt" is the device too.
  std::string base = WindowsKey(name);
  base = base.substr(0, base.find('.'));
  const std::string::size_type last = base.find_last_not_of(' ');
  base = last == std::string::npos ? "" : base.substr(0, last + 1);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  // The console's input and output. A gametype folder's file of either name can't be
  // created on Windows; under Wine neither can "conin$", "CONOUT$.txt", "CONIN$ .txt" nor
  // "Conin$.", by the rules of CON's names, while "CONIN", "CONIN$$" and "XCONIN$" can.
  if (base == "CONIN$" || base == "CONOUT$") return true;
  if (base.size() != 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  // Windows takes the superscript digits of code page 1252 (B9, B2, B3) for 1, 2 and 3 here.
  const unsigned char digit = static_cast<unsigned char>(base[3]);
  return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// Why a name with the fault can't be used; `subject` opens the rule that both systems share.
std::string FaultText(NameFault fault, const std::string& subject) {
  switch (fault) {
    case NameFault::not_one_name:
      return subject +
             " must not be empty, \".\" or \"..\", nor hold a slash, a backslash or a NUL byte.";
    case NameFault::nothing_left_on_windows:
      return "Windows drops the dots and spaces at the end of a name, which leaves nothing of "
             "this one.";
    case NameFault::device_on_windows:
      return "Windows keeps CON, CONIN$, CONOUT$, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 "
             "(1 to 3 also as superscripts), with or without an extension, for its devices.";
    case NameFault::colon_on_windows:
      return "Windows reads a colon in a name as a drive (C:) or as a hidden stream of a file "
             "(data.bin:s).";
    case NameFault::character_on_windows:
      return "Windows allows no name that holds <, >, |, ?, *, a double quote or a control "
             "character (below 0x20).";
    case NameFault::none:
      break;
  }
  return "";
}

const char windows_folds[] = "it ignores letter case and the dots and spaces at the end of a name.";

bool OpensWithMark(const char* text) {
  return static_cast<unsigned char>(text[0]) == mark_first_byte &&
         static_cast<unsigned char>(text[1]) == mark_second_byte;
}

// The mark and the first line's reach of a text of which only the first `own` bytes are
// known, the rest filled with code units whose low byte is `fill`.
using Opening = std::array<char, mark_length + candidate_length>;
Opening OpeningOf(const char* text, std::uint64_t own, char fill) {
  Opening opening;
  const std::uint64_t kept = std::min<std::uint64_t>(own, opening.size());
  std::copy(text, text + kept, opening.begin());
  for (std::uint64_t at = kept; at < opening.size(); ++at) opening[at] = at % 2 == 0 ? fill : '\0';
  return opening;
}

const char folder_rule[] = "it must be one folder in the current folder, so its name";

// The character that holds a meta text's end byte at `at`, for the messages: its code, and
// the character itself where a name, which holds low bytes only, shows it as it is.
std::string EndCharacterText(const char* text, std::uint64_t at) {
  const std::uint64_t unit = at / 2 * 2;
  const unsigned low = static_cast<unsigned char>(text[unit]);
  const unsigned high = static_cast<unsigned char>(text[unit + 1]);
  char code[8];
  std::snprintf(code, sizeof code, "U+%02X%02X", high, low);
  if (high != 0) return code;
  std::string letter;
  AppendLetter(static_cast<unsigned char>(low), NamesInUtf8(), letter);
  return std::string(code) + " (\"" + ShownText(letter) + "\")";
}

// The first end byte after the mark of a text of `size` bytes, or 0 where it holds none.
std::uint64_t EndInText(const char* text, std::uint64_t size) {
  for (std::uint64_t at = mark_length; at < size; ++at) {
    if (static_cast<unsigned char>(text[at]) == end_byte) return at;
  }
  return 0;
}

// "the character U+4EFF in line 3, character 7" for the end byte at `at` of a text of `size`
// bytes. A last byte alone is half a character.
std::string EndInTextPlace(const char* text, std::uint64_t size, std::uint64_t at) {
  const std::string where = " in " + LineAndCharacterOf(text, at);
  if ((at - mark_length) / 2 * 2 + mark_length + 1 >= size) {
    return "the byte 0xFF at its end, half a character," + where;
  }
  return "the character " + EndCharacterText(text, at) + where;
}

const char ends_at_end_byte[] =
    "a meta text ends at its first byte 0xFF, and that character holds one.";
const char write_again[] =
    " Write the first line, \"Name= \" and the gametype's name ended by a line end, without "
    "that character, then save the file again. Nothing was written.";

}  // namespace

namespace {

// The length of the UTF-8 sequence that begins at `at`, 0 where none that is valid does.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  unsigned code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
  if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

bool IsUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8SequenceAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace

std::string AnswerAsName(const std::string& answer, bool utf8) {
  if (!utf8 || IsUtf8(answer)) return answer;
  std::string name;
  for (const char c : answer) AppendLetter(static_cast<unsigned char>(c), true, name);
  return name;
}

bool HoldsLetterBeyondLatin1(const std::string& name, bool utf8) {
  if (!utf8) return false;
  // U+0100 on take a lead byte of C4 or more.
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0xC4) return true;
  }
  return false;
}

std::string LineAndCharacterOf(const char* text, std::uint64_t at) {
  const std::uint64_t unit = (at - mark_length) / 2;
  std::uint64_t line = 1;
  std::uint64_t character = 1;
  for (std::uint64_t k = 0; k < unit; ++k) {
    const char* const code = text + mark_length + 2 * k;
    if (code[0] == '\n' && code[1] == '\0') {
      ++line;
      character = 1;
    } else {
      ++character;
    }
  }
  return "line " + std::to_string(line) + ", character " + std::to_string(character);
}

NameFault FaultOfName(const std::string& name, bool windows) {
  // A NUL byte ends a name at the system's calls: "f\0one" and "f\0two" would be one "f".
  static const std::string not_in_a_name("/\\\0", 3);
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(not_in_a_name) != std::string::npos) {
    return NameFault::not_one_name;
  }
  if (windows && name.find(':') != std::string::npos) return NameFault::colon_on_windows;
  if (windows && std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || std::strchr("<>|?*\"", c) != nullptr;
      })) {
    return NameFault::character_on_windows;
  }
  if (windows && WindowsKey(name).empty()) return NameFault::nothing_left_on_windows;
  if (windows && IsDeviceName(name)) return NameFault::device_on_windows;
  return NameFault::none;
}

bool NameOneFile(const std::string& first, const std::string& second, bool windows) {
  return first == second || (windows && WindowsKey(first) == WindowsKey(second));
}

std::string UnusableFileNamesMessage(const std::array<std::string, 3>& names) {
  const bool windows = WindowsNames();
  for (std::size_t k = 0; k < names.size(); ++k) {
    const NameFault fault = FaultOfName(names[k], windows);
    if (fault != NameFault::none) {
      return std::string("The image gives the gametype's ") + ordinals[k] +
             " file a name that can't be used: \"" + ShownText(names[k]) + "\". " +
             FaultText(fault, "A file name");
    }
  }
  // Two names for one file would leave the gametype a file short, and slotwrite would put
  // that one file into two blocks.
  for (std::size_t j = 0; j < names.size(); ++j) {
    for (std::size_t k = j + 1; k < names.size(); ++k) {
      const std::string files = std::string("The image gives the gametype's ") + ordinals[j] +
                                " and " + ordinals[k] + " files ";
      const char own_names[] = " Each of the three files must have a name of its own.";
      if (names[j] == names[k]) {
        return files + "the same name: \"" + ShownText(names[k]) + "\"." + own_names;
      }
      if (NameOneFile(names[j], names[k], windows)) {
        return files + "the names \"" + ShownText(names[j]) + "\" and \"" + ShownText(names[k]) +
               "\", which are one file on Windows: " + windows_folds + own_names;
      }
    }
  }
  return "";
}

void RefuseUnusableFileNames(const std::array<std::string, 3>& names) {
  const std::string message = UnusableFileNamesMessage(names);
  if (!message.empty()) Error(message);
}

std::string UnusableFolderNameMessage(const std::string& gametype_name) {
  const NameFault fault = FaultOfName(gametype_name, WindowsNames());
  if (fault == NameFault::none) return "";
  return "Won't use \"" + ShownText(gametype_name) +
         "\" as the gametype folder: " + FaultText(fault, folder_rule);
}

std::string WaitForFolderLine(const std::string& gametype_name) {
  return ForErrorStream(
      "Waiting for another run of slotread or slotwrite, which is using the gametype folder \"" +
      ShownText(gametype_name) +
      "\", to end (one stopped with Ctrl-Z waits until it is taken up again). Ctrl-C stops "
      "this run.");
}

void RefuseUnusableFolderName(const std::string& gametype_name) {
  const std::string message = UnusableFolderNameMessage(gametype_name);
  if (!message.empty()) Error(message);
}

std::string AnotherGametypesFolderMessage(const std::string& gametype_name,
                                          const std::string& first_path) {
  // Only a regular file is read, and only once it is open: a pipe may never end.
  InputFile first;
  if (first.Open(first_path, Access::read, Takes::files) != Opened::ok) return "";
  InputStream file(first);
  Opening read;
  file.read(read.data(), static_cast<std::streamsize>(read.size()));
  // A text shorter than the scan's reach has its first line end where the file ends.
  const Opening text = OpeningOf(
      read.data(), static_cast<std::uint64_t>(std::max<std::streamsize>(file.gcount(), 0)), '\r');
  std::string held;
  if (!OpensWithMark(text.data()) || !NameInCandidate(text.data() + mark_length, held) ||
      held == gametype_name) {
    return "";
  }
  std::string message = "Won't replace the files of another gametype: the folder \"" +
                        ShownText(gametype_name) + "\" holds \"" + ShownText(held) +
                        "\" (its first file, \"" + ShownText(first_path) +
                        "\", is that gametype's meta text). Move or rename the folder, then try "
                        "again.";
  if (WindowsNames() && NameOneFile(held, gametype_name, true)) {
    message += " Windows takes \"" + ShownText(gametype_name) + "\" and \"" + ShownText(held) +
               "\" for one folder: " + windows_folds;
  }
  return message;
}

std::vector<std::string> DistinctGametypeNames(const std::vector<std::string>& names,
                                               const std::string& advice) {
  // Each name by the folder it would have: a command line can give tens of thousands, and
  // comparing each with each took minutes.
  const bool windows = WindowsNames();
  std::unordered_map<std::string, std::string> by_folder;
  std::vector<std::string> distinct;
  for (const std::string& name : names) {
    const auto taken = by_folder.emplace(windows ? WindowsKey(name) : name, name);
    if (taken.second) {
      distinct.push_back(name);
      continue;
    }
    const std::string& first = taken.first->second;
    if (first == name) continue;
    Error("The gametypes \"" + ShownText(first) + "\" and \"" + ShownText(name) +
          "\" would have one folder: Windows takes \"" + ShownText(first) + "\" and \"" +
          ShownText(name) + "\" for one folder, for " + windows_folds + " " + advice);
  }
  return distinct;
}

void WarnOfEndInNameLine(const char* meta_section, const std::string& gametype_name,
                         const std::string& first_path) {
  const std::uint64_t end = EndInNameLine(meta_section);
  if (end == 0) return;
  std::cout << ForOutput("Warning: the meta text of \"" + ShownText(gametype_name) +
                         "\" ends within its first line, at the character " +
                         EndCharacterText(meta_section, end) + ": " + ends_at_end_byte + " \"" +
                         ShownText(first_path) +
                         "\" holds the text up to it. slotwrite can't put back a first line "
                         "that holds that character: before you run slotwrite, write the first "
                         "line, \"Name= \" and the gametype's name ended by a line end, "
                         "without it.")
            << std::endl;
}

std::string UnfindableMetaTextMessage(const char* text, std::uint64_t size, const char* old_text,
                                      const std::string& path, std::string& name) {
  // An empty file leaves the old text as it stands, found by the name that was asked for.
  if (size == 0) {
    name.clear();
    NameInCandidate(old_text + mark_length, name);
    return "";
  }
  const std::string save_as =
      " Save it as UTF-16 little endian, with its byte-order mark (\"UTF-16 LE\" or \"Unicode\" "
      "in Notepad).";
  const std::string file = "The gametype's first file \"" + ShownText(path) + "\" ";
  if (size < mark_length || !OpensWithMark(text)) {
    return (file +
          "doesn't begin with the byte-order mark FF FE, so the gametype could not be found in "
          "the new image." +
          save_as);
  }
  // In the new version the end byte and the old text's tail follow the file's last whole
  // code unit; the name must not depend on them. It does not when what follows, line ends
  // or letters, gives the same name.
  const std::uint64_t own = size / 2 * 2;
  const Opening ended = OpeningOf(text, own, '\r');
  const Opening going_on = OpeningOf(text, own, 'x');
  name.clear();
  std::string name_going_on;
  const bool names_one = NameInCandidate(ended.data() + mark_length, name);
  NameInCandidate(going_on.data() + mark_length, name_going_on);
  // A file that ends where the old text's first line holds the end byte is slotread's cut
  // of that text: a line end would not help it.
  const std::uint64_t old_end = EndInNameLine(old_text);
  if ((!names_one || name != name_going_on) && old_end != 0 && old_end == size) {
    return (file + "ends where the image's meta text holds the character " +
          EndCharacterText(old_text, old_end) + " in its first line: " + ends_at_end_byte +
          " slotread takes a text out only up to such a character, and slotwrite can't put back "
          "a first line that holds one." +
          write_again);
  }
  if (!names_one) {
    return (file +
          "names no gametype, so the gametype could not be found in the new image: its first "
          "line must begin with \"Name= \" and the gametype's name." +
          save_as);
  }
  if (name != name_going_on) {
    return (file +
          "ends within the gametype's name, so the gametype could not be found in the new "
          "image: its first line, \"Name= \" and the gametype's name, must end with a line end. "
          "Press Enter at the end of that line, then save it again.");
  }
  const std::uint64_t end = EndInNameLine(ended.data());
  if (end != 0) {
    return (file + "holds the character " + EndCharacterText(ended.data(), end) +
          " in its first line, where the new image's meta text would then end: " +
          ends_at_end_byte +
          " slotread would take the text out only up to it, which slotwrite can't put back." +
          write_again);
  }
  // Past the first line too: the text ends at its first end byte wherever it stands, and
  // what follows it (the rest of the file, then the image's old bytes) slotread leaves out.
  const std::uint64_t end_in_text = EndInText(text, size);
  if (end_in_text != 0) {
    return (file + "holds " + EndInTextPlace(text, size, end_in_text) + ": " + ends_at_end_byte +
          " So slotread could not tell where the new image's text ends: it would take the text "
          "out only up to that character, without the rest. Write another character in its "
          "place, or none, then save the file again. Nothing was written.");
  }
  // slotread makes the gametype's folder under this name.
  const NameFault fault = FaultOfName(name, WindowsNames());
  if (fault != NameFault::none) {
    return (file + "names the gametype \"" + ShownText(name) +
          "\", which slotread won't use as the gametype folder: " + FaultText(fault, folder_rule) +
          " Put another name in its first line.");
  }
  return "";
}

std::string RefuseUnfindableMetaText(const char* text, std::uint64_t size, const char* old_text,
                                     const std::string& path) {
  std::string name;
  const std::string message = UnfindableMetaTextMessage(text, size, old_text, path, name);
  if (!message.empty()) Error(message);
  return name;
}
