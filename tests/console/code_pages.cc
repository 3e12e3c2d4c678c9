// code_pages: shows the code pages of the console it runs in, and how "é" written in its
// output code page shows there through the C runtime and through WriteFile. A typed answer
// is converted only where the console's pages differ from the ANSI page, and text converted
// for the console shows right only where the C runtime hands the console its bytes: the
// console test reads this to say what it could check. Windows only.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  const unsigned shown = GetConsoleOutputCP();
  std::printf("Code pages: ANSI %u, console input %u, console output %u\n", GetACP(),
              GetConsoleCP(), shown);
  char letter[8] = {};
  const int length =
      WideCharToMultiByte(shown, 0, L"\u00e9", 1, letter, sizeof letter, nullptr, nullptr);
  std::printf("Through the C runtime: %.*s\n", length, letter);
  std::fflush(stdout);
  const std::string line = "Through WriteFile: " + std::string(letter, length) + "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
            &written, nullptr);
  return 0;
}
