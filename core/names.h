// The names of a gametype folder and of its three files: which can be used, which name one
// and the same file, and which gametype a folder's first file belongs to.
//
// Both names come from outside: the folder's from the console (and so from the image's own
// list of gametypes), the files' from the image's names section. Windows takes more names
// for one file than Linux does: it ignores letter case (of code page 1252, the one its
// narrow calls read names in) and the dots and spaces at the end of a name, and it keeps a
// few names for devices. The rules take `windows` so that both sets can be tested anywhere;
// the programs pass WindowsNames() (core/platform.h).
#ifndef CORE_NAMES_H_
#define CORE_NAMES_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/platform.h"

// Why a name can't be used as one file or folder inside the gametype's folder or the
// current folder, if it can't.
enum class NameFault {
  none,
  // Empty, "." or "..", or holding a slash, a backslash or a NUL byte (both systems).
  not_one_name,
  // Only dots and spaces, which Windows drops from the end of a name.
  nothing_left_on_windows,
  // CON, CONIN$, CONOUT$, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9 (and COM and LPT with a
  // superscript 1, 2 or 3), with or without an extension.
  device_on_windows,
  // Holding a colon, which Windows reads as a drive (C:x is x in drive C's current folder)
  // or as a file's hidden stream (data.bin:s).
  colon_on_windows,
  // Holding <, >, |, ?, *, a double quote or a control character (below 0x20), which no
  // Windows name may hold.
  character_on_windows,
};
NameFault FaultOfName(const std::string& name, bool windows);
// Whether the two names open one file in one folder.
bool NameOneFile(const std::string& first, const std::string& second, bool windows);

// Why the three names, first to third, don't name three different files in the gametype
// folder, as the message that refuses them says it; empty where they do.
std::string UnusableFileNamesMessage(const std::array<std::string, 3>& names);
// A gametype's name as typed or given, as the programs match it with an image's names and
// name its folder: where names are UTF-8 (`utf8`), an answer that is valid UTF-8 as it is,
// and any other taken as Latin-1 bytes, each in UTF-8, so that it matches as its bytes did;
// elsewhere the answer as it is.
std::string AnswerAsName(const std::string& answer, bool utf8 = NamesInUtf8());
// Whether a name in UTF-8 (where `utf8`) holds a letter beyond U+00FF, which no image's name
// can hold: their letters are Latin-1.
bool HoldsLetterBeyondLatin1(const std::string& name, bool utf8 = NamesInUtf8());
// Ends the program through Error with that message, if there is one.
void RefuseUnusableFileNames(const std::array<std::string, 3>& names);
// Why the gametype's name doesn't name one folder in the current folder, as the message that
// refuses it says it; empty where it does.
std::string UnusableFolderNameMessage(const std::string& gametype_name);
// Ends the program through Error with that message, if there is one.
void RefuseUnusableFolderName(const std::string& gametype_name);
// The line that a run shows while another run holds the gametype folder (FolderLock).
std::string WaitForFolderLine(const std::string& gametype_name);
// The message that refuses a gametype folder that holds another gametype: its first file, at
// `first_path`, is a meta text that names a gametype other than `gametype_name`. Empty where
// it doesn't: a first file that is missing, or no meta text, is left to be replaced. Ends the
// program through Error where that file can't be read.
std::string AnotherGametypesFolderMessage(const std::string& gametype_name,
                                          const std::string& first_path);
// The gametype names given on a command line, each once, in their order. Ends the program
// through Error, with `advice` at the message's end, where two of them would have one folder:
// on Windows, names that differ only in letter case or in the dots and spaces at their end.
std::vector<std::string> DistinctGametypeNames(const std::vector<std::string>& names,
                                               const std::string& advice);
// Warns on console output when the meta text of `meta_section` (a block, as the image holds
// it) ends within its first line, at a character that holds the end byte: slotread's first
// file, at `first_path`, then holds the text up to there, which slotwrite can't put back.
void WarnOfEndInNameLine(const char* meta_section, const std::string& gametype_name,
                         const std::string& first_path);
// Ends the program through Error unless the gametype's first file, `size` bytes at `text`,
// holds by its own bytes a meta text that a scan of the new version finds, by a name that
// slotread can make a folder of and take out whole: the mark, "Name=", the space and the
// name's end (its line end, or the 32nd code unit) all lie in the file, and no end byte
// among them. `old_text` is the meta section that the image holds (a block); an empty file
// leaves it as it was, and passes. Returns the gametype's name in the new version. `path`
// is the first file's, which the messages name.
std::string RefuseUnfindableMetaText(const char* text, std::uint64_t size, const char* old_text,
                                     const std::string& path);
// "line L, character C" of the byte `at` (past the mark) of a meta text, lines counted by
// their line feeds and characters by code units, as an editor counts them in a text
// without surrogate pairs.
std::string LineAndCharacterOf(const char* text, std::uint64_t at);
// The message with which RefuseUnfindableMetaText refuses the file, "" where it passes, with
// the gametype's name in the new version in `name`.
std::string UnfindableMetaTextMessage(const char* text, std::uint64_t size, const char* old_text,
                                      const std::string& path, std::string& name);

#endif  // CORE_NAMES_H_
