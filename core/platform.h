// What the programs need of the system beyond the standard streams: a few questions to the
// file system, and the code pages of a Windows console. Paths are handed over as the user
// typed them or the image gave them, byte for byte.
#ifndef CORE_PLATFORM_H_
#define CORE_PLATFORM_H_

#include <string>

// Whether the path names an existing folder.
bool IsFolder(const std::string& path);
// Asks the file system for one new folder; true if it was made.
bool MakeFolder(const std::string& path);
// Whether both paths name one existing file (the same file by two names, or a link).
bool SameFile(const std::string& first, const std::string& second);
// The full path of the folder that names without a folder part are taken in; "." if the
// system can't tell.
std::string CurrentFolder();

// A Windows console window hands over what is typed in its input code page and shows text
// in its output code page, while names go to the file system in the ANSI code page.
//
// The text converted from code page `from` to code page `to` through UTF-16; a character
// that `to` lacks becomes '?'. The bytes pass unchanged when the pages are the same, when
// either is unknown, and on systems without code pages.
std::string ConvertCodePage(const std::string& text, unsigned from, unsigned to);
// A line read from console input, in the ANSI code page: converted only when console input
// is a console window; pipes and files give their bytes as they are.
std::string FromConsoleInput(const std::string& line);
// From here on, what goes to the standard output or error stream is converted from the
// ANSI code page to the console's output code page when that stream is a console window.
void ConvertConsoleOutput();

#endif  // CORE_PLATFORM_H_
