#include "core/console.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <vector>

#include "core/platform.h"
#include "core/progress.h"

namespace {

bool error_clears_input = false;
// Whether the last answer was a line of console input, not an argument.
bool last_answer_typed = false;
// What Error undoes first: no program registers more than one.
constexpr int cleanups_at_most = 4;
void (*error_cleanups[cleanups_at_most])() = {};
// Answers from the command line, taken by the questions in order.
std::vector<std::string> argument_answers;
std::size_t next_argument_answer = 0;
bool own_option_given = false;
std::string error_note;

const char shared_help[] =
    "Each argument answers the next question, in order, and is shown after it as if\n"
    "it had been typed; the questions left are asked. A file dropped on the program\n"
    "is such an argument. An answer that begins with - goes after --. When an answer\n"
    "came from an argument and the program works in the current folder, it first\n"
    "shows that folder.\n"
    "\n"
    "Options:\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 when it has finished, 1 after an error (its message goes to the\n"
    "error stream), 2 when the command line is wrong (the usage goes to the error\n"
    "stream). Every run ends by waiting for Enter, so that its window stays open;\n"
    "--help and --version end at once.\n";

// After the version, in the form that GNU's programs use: who holds the copyright, and the
// licence that the package's LICENSE file gives in full.
const char version_notice[] =
    "Copyright (C) 2027 the gametype tools developers.\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

[[noreturn]] void UsageError(const std::string& program, const std::string& problem,
                             const std::string& help) {
  const std::size_t usage_end = help.find("\n\n");
  const std::string usage = usage_end == std::string::npos ? help : help.substr(0, usage_end + 1);
  std::cerr << program << ": " << problem << "\n"
            << usage << "Try \"" << program << " --help\" for more." << std::endl;
  // A window opened by a drop closes with the process; let the user read why first.
  EndAfterLastWait(std::cin.get() == EOF);
  std::exit(2);
}

// The next argument, shown as if it had been typed, or else one line of console input.
std::string Answer() {
  if (next_argument_answer < argument_answers.size()) {
    const std::string& answer = argument_answers[next_argument_answer++];
    std::cout << answer << std::endl;
    last_answer_typed = false;
    return answer;
  }
  last_answer_typed = true;
  std::string answer;
  std::getline(std::cin, answer);
  return FromConsoleInput(answer);
}

}  // namespace

void CleanUpNow() {
  for (int k = cleanups_at_most; k-- > 0;) {
    if (error_cleanups[k] != nullptr) error_cleanups[k]();
  }
}

[[noreturn]] void Error(const std::string& message, Wrap wrap) {
  // Before the waits: a window closed while the message is read must find nothing to undo.
  CleanUpNow();
  // Only once the cleanups are done: a run that waits for the folder must find nothing of
  // this one's.
  LetGoOfFolderLock();
  EndProgress();
  // A line piped in after the answers is taken as today. With the answers on the command
  // line there is none to take, and a user at a terminal would see nothing until a line
  // that nobody asked for was typed: the message shows at once, and one Enter ends the run.
  if (error_clears_input && last_answer_typed && !InputIsTerminal()) ClearInputBuf();
  std::cerr << (wrap == Wrap::never ? message : ForErrorStream(message))
            << (error_note.empty() ? "" : "\n") << ForErrorStream(error_note) << std::endl;
  // The console window closes with the process; let the user read the reason first.
  EndAfterLastWait(std::cin.get() == EOF);
  std::exit(1);
}

void CleanUpOnError(void (*cleanup)()) {
  for (void (*&slot)() : error_cleanups) {
    if (slot == cleanup) return;
    if (slot == nullptr) {
      slot = cleanup;
      return;
    }
  }
}

void ErrorClearsInputFirst() { error_clears_input = true; }

void ClearInputBuf() {
  if (!std::cin.good()) return;
  std::cin.ignore(std::numeric_limits<std::int32_t>::max(), '\n');
}

namespace {

// Readies the console and takes the command line, options and operands, as StartDialogue
// tells: --help shows `shown_help`, a wrong option the usage, the first paragraph of `help`.
std::vector<std::string> TakeCommandLine(int argc, char** argv, const std::string& program,
                                         const std::string& help, const std::string& shown_help,
                                         const char* own_option) {
  ConvertConsoleOutput();
  // --help and --version win wherever they stand, so that a user who asks for them gets
  // them; after -- every argument is an answer, so that one may begin with -.
  std::vector<std::string> answers;
  std::string unknown_option;
  bool options = true;
  for (int k = 1; k < argc; ++k) {
    const std::string argument = argv[k];
    if (options && argument == "--") {
      options = false;
    } else if (options && (argument == "--help" || (WindowsNames() && argument == "/?"))) {
      // Windows' own programs show their help for /?, which on Linux is a file's name.
      std::cout << shown_help << std::flush;
      std::exit(0);
    } else if (options && argument == "--version") {
      std::cout << program << " (gametype tools) " << GAMETYPE_TOOLS_VERSION << "\n"
                << version_notice << std::flush;
      std::exit(0);
    } else if (options && own_option != nullptr && argument == own_option) {
      own_option_given = true;
    } else if (options && argument.size() > 1 && argument[0] == '-') {
      if (unknown_option.empty()) unknown_option = argument;
    } else {
      answers.push_back(argument);
    }
  }
  if (!unknown_option.empty()) {
    UsageError(program,
               "unknown option \"" + ShownText(unknown_option) +
                   "\"; an answer that begins with - goes after --.",
               help);
  }
  return answers;
}

}  // namespace

void StartDialogue(int argc, char** argv, const std::string& program, std::size_t questions,
                   const std::string& help, const std::string& folder_line, Answers answers_taken,
                   const char* own_option) {
  const std::vector<std::string> answers =
      TakeCommandLine(argc, argv, program, help, help + "\n" + shared_help, own_option);
  // The program's own option stands in for its last question.
  const std::size_t asked = own_option_given ? questions - 1 : questions;
  if ((answers_taken == Answers::one_each || own_option_given) && answers.size() > asked) {
    UsageError(program,
               "too many arguments: " +
                   (own_option_given ? "with " + std::string(own_option) + " it asks "
                                     : std::string("it asks ")) +
                   std::to_string(asked) + (asked == 1 ? " question." : " questions."),
               help);
  }
  argument_answers = answers;
  // A drop starts the program in a folder that Explorer picks, not the user.
  if (!argument_answers.empty() && !folder_line.empty()) {
    std::cout << ForOutput(folder_line + " \"" + ShownText(CurrentFolder()) + "\".") << std::endl;
  }
}

std::string StartWithoutDialogue(int argc, char** argv, const std::string& program,
                                 const std::string& help) {
  const std::vector<std::string> operands =
      TakeCommandLine(argc, argv, program, help, help, nullptr);
  if (operands.size() > 1) UsageError(program, "too many arguments: it takes one folder.", help);
  return operands.empty() ? "" : operands[0];
}

bool OwnOptionGiven() { return own_option_given; }

std::size_t AnswersLeft() { return argument_answers.size() - next_argument_answer; }

void NoteAfterErrors(const std::string& note) { error_note = note; }

std::string AskOnNextLine(const std::string& prompt) {
  std::cout << prompt << std::endl;
  return Answer();
}

std::string AskOnSameLine(const std::string& prompt) {
  std::cout << prompt << std::flush;
  return Answer();
}

std::string FileNameAnswer(const std::string& answer) {
  // A drop into GNOME Terminal, as into several other Linux terminals, gives a space after
  // the closing quote, ready for a command's next word: the spaces go with the quotes.
  const std::string quoted =
      WindowsNames() ? answer : answer.substr(0, answer.find_last_not_of(' ') + 1);
  if (quoted.size() < 2) return answer;
  const char quote = quoted.front();
  const std::string inside = quoted.substr(1, quoted.size() - 2);
  const bool one_pair = quoted.back() == quote && inside.find(quote) == std::string::npos;
  if (!one_pair) return answer;
  if (WindowsNames()) return quote == '"' ? inside : answer;
  if (quote != '\'' && quote != '"') return answer;
  return !FileExists(answer) && FileExists(inside) ? inside : answer;
}

void Finish() {
  EndProgress();
  std::cout << "Finished." << std::endl;
  EndAfterLastWait(std::cin.get() == EOF);
}

std::string WrapToColumns(const std::string& text, std::size_t columns) {
  std::string wrapped;
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    // Each place's column, and the spaces that a break may take.
    std::vector<std::size_t> column_at(1, 0);
    std::vector<std::size_t> spaces;
    bool quoted = false;
    for (std::size_t k = line_start; k < line_end; ++k) {
      const char c = text[k];
      if (c == '"') quoted = !quoted;
      if (c == ' ' && !quoted) spaces.push_back(k - line_start);
      column_at.push_back(column_at.back() + (ColumnsOf(std::string(1, c)) != 0 ? 1 : 0));
    }
    std::size_t start = 0;  // of the piece still to place, within the line
    std::size_t next = 0;   // the first space not yet passed
    while (column_at.back() - column_at[start] > columns) {
      while (next < spaces.size() && spaces[next] < start) ++next;
      std::size_t fits = next;
      while (fits < spaces.size() && column_at[spaces[fits]] - column_at[start] <= columns) ++fits;
      // The last space that fits; where none does, the first one after.
      const std::size_t at = fits > next ? fits - 1 : fits;
      if (at >= spaces.size()) break;
      wrapped.append(text, line_start + start, spaces[at] - start).push_back('\n');
      start = spaces[at] + 1;
      next = at + 1;
    }
    wrapped.append(text, line_start + start, line_end - line_start - start);
    if (line_end == text.size()) break;
    wrapped.push_back('\n');
    line_start = line_end + 1;
  }
  return wrapped;
}

namespace {

// The columns that the programs' own lines take on a terminal: as GNU tools keep theirs, or
// one fewer than the window has where that is narrower, as a console moves to the next row
// once its last column is written.
std::size_t WrapColumns() {
  constexpr std::size_t most = 79;
  const std::size_t window = ErrorStreamColumns();
  return window > 1 && window - 1 < most ? window - 1 : most;
}

}  // namespace

std::string ForErrorStream(const std::string& text) {
  return ErrorStreamIsTerminal() ? WrapToColumns(text, WrapColumns()) : text;
}

std::string ForOutput(const std::string& text) {
  return OutputIsTerminal() ? WrapToColumns(text, WrapColumns()) : text;
}

std::string ShownText(const std::string& text) {
  static const char hex_digits[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += hex_digits[byte >> 4];
      shown += hex_digits[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string ShownNames(const std::vector<std::string>& names) {
  std::string shown;
  for (const std::string& name : names) {
    shown += (shown.empty() ? "\"" : ", \"") + ShownText(name) + "\"";
  }
  return shown;
}
