// The console dialogue shared by the programs, and the fatal-error routine.
#ifndef CORE_CONSOLE_H_
#define CORE_CONSOLE_H_

#include <cstddef>
#include <string>
#include <vector>

// Writes the message to the error stream, waits for one character of console input and
// ends the program with exit status 1. In slotread it first discards the pending line, where
// the last answer was a line of console input that is no terminal.
// On a terminal the message is wrapped to its window (ForErrorStream); Wrap::never keeps a
// message in the one line that its users know it by.
enum class Wrap { to_window, never };
[[noreturn]] void Error(const std::string& message, Wrap wrap = Wrap::to_window);
// Has every later Error run `cleanup` before anything else, so that what the program leaves
// unfinished is undone even though Error ends it without unwinding (core/output registers
// the removal of its temporaries so). Cleanups run the last given first, as atexit's do:
// one given later may use what an earlier one undoes (core/copy's thread writes to a
// temporary of core/output), and is stopped before that goes. A few may be given.
void CleanUpOnError(void (*cleanup)());
// Runs the cleanups that Error runs first, now: a message can then tell what they left.
// Each cleanup must do nothing when run again.
void CleanUpNow();
// Makes every later Error discard the next input line first (slotread), where the last
// answer was a line of console input that is no terminal.
void ErrorClearsInputFirst();
// Discards console input up to and including the next line end; returns at once when
// console input has already failed or ended.
void ClearInputBuf();

// How many answers the command line may give: one for each question, or any number, the
// last question taking every answer from there on (slotread's and slotwrite's gametypes).
enum class Answers { one_each, last_repeats };
// Readies the console and takes the command line; called first in main. `--help` (on
// Windows `/?` too) shows `help` and what all programs share, `--version` the version; either ends the program at
// once with status 0. `own_option`, where given, is an option of the program's own (slotread's
// --all), which OwnOptionGiven tells of; given, it stands in for the last question, and each
// question left takes one answer. An unknown option, or more answers than the program's
// `questions` where each takes one, shows the usage (the first paragraph of `help`)
// on the error stream, waits for one character and ends the program with status 2. The other
// arguments answer the first questions in order; when there is one and `folder_line` is not
// empty, it is shown first, followed by the current folder's full path in quotes and a full
// stop: a drop starts the program in a folder that Explorer picks.
void StartDialogue(int argc, char** argv, const std::string& program, std::size_t questions,
                   const std::string& help, const std::string& folder_line,
                   Answers answers = Answers::one_each, const char* own_option = nullptr);
// The same for a program that asks nothing and takes one folder at most (sample): --help
// shows `help` alone, as nothing of the dialogue applies; the folder given is returned, or
// "" when none is.
std::string StartWithoutDialogue(int argc, char** argv, const std::string& program,
                                 const std::string& help);
// Whether the command line gave the program's own option.
bool OwnOptionGiven();
// How many answers from the command line the questions have not taken yet.
std::size_t AnswersLeft();
// Has every later Error show `note` on a line of its own after its message, until another
// note replaces it; an empty one shows nothing. slotread says there which gametypes of a
// run that takes several are done.
void NoteAfterErrors(const std::string& note);

// Writes the prompt and a line end, then takes the next argument, shown as if typed, or
// reads one whole line of console input; the caller tests std::cin.
std::string AskOnNextLine(const std::string& prompt);
// Writes the prompt with no line end, so the answer is typed right after it.
std::string AskOnSameLine(const std::string& prompt);
// The file that an answer names. A path dragged into a console window comes quoted: on
// Windows (Explorer's drag, and its "Copy as path") in one pair of double quotes, which no
// Windows name can hold, so they are dropped; on Linux (a terminal's drag) in one pair of
// single quotes, often with a space after them, and as a name may hold quotes there, a pair
// of single or double quotes, and any spaces after it, are dropped only where the answer as
// given names no file and the name inside does. Any other answer is the name as given.
std::string FileNameAnswer(const std::string& answer);
// Ends a good run: "Finished.", then a wait for one character.
void Finish();

// The text with each line wider than `columns` broken into lines of at most that many, each
// break in place of a space outside double quotes, so that a quoted name stays whole on its
// line; where no such space comes within `columns`, at the first one after. Lines that fit
// are kept as they are.
std::string WrapToColumns(const std::string& text, std::size_t columns);
// The text as the programs' own lines go to the error stream (ForErrorStream) or to standard
// output (ForOutput): where that is a terminal, wrapped to 79 columns, or to the window's
// width where it is narrower, so that the window never breaks a word; elsewhere (a pipe, a
// file) as it is, each message on one line for the scripts and logs that read it.
std::string ForErrorStream(const std::string& text);
std::string ForOutput(const std::string& text);

// The text with its control bytes (below 0x20, and 0x7F) shown as \xNN, so that a name
// taken from an image cannot move the cursor or ring the bell when it is shown.
std::string ShownText(const std::string& text);
// Each name so shown, in double quotes, the names parted by commas: "a", "b".
std::string ShownNames(const std::vector<std::string>& names);

#endif  // CORE_CONSOLE_H_
