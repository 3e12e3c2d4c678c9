// The console dialogue shared by the programs, and the fatal-error routine.
#ifndef CORE_CONSOLE_H_
#define CORE_CONSOLE_H_

#include <string>

// Writes the message to the error stream, waits for one character of console input and
// ends the program with exit status 1. In slotread it first discards the pending line.
[[noreturn]] void Error(const std::string& message);
// Makes every later Error discard the rest of the current input line first (slotread).
void ErrorClearsInputFirst();
// Discards console input up to and including the next line end; returns at once when
// console input has already failed or ended.
void ClearInputBuf();

// Writes the prompt and a line end, then reads one whole line; the caller tests std::cin.
std::string AskOnNextLine(const std::string& prompt);
// Writes the prompt with no line end, so the answer is typed right after it.
std::string AskOnSameLine(const std::string& prompt);
// Ends a good run: "Finished.", then a wait for one character.
void Finish();

// The text with its control bytes (below 0x20, and 0x7F) shown as \xNN, so that a name
// taken from an image cannot move the cursor or ring the bell when it is shown.
std::string ShownText(const std::string& text);

#endif  // CORE_CONSOLE_H_
