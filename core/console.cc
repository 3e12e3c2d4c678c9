#include "core/console.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "core/platform.h"

namespace {

bool error_clears_input = false;

}  // namespace

[[noreturn]] void Error(const std::string& message) {
  if (error_clears_input) ClearInputBuf();
  std::cerr << message << std::endl;
  // The console window closes with the process; let the user read the reason first.
  std::cin.get();
  std::exit(1);
}

void ErrorClearsInputFirst() { error_clears_input = true; }

void ClearInputBuf() {
  if (!std::cin.good()) return;
  std::cin.ignore(std::numeric_limits<std::int32_t>::max(), '\n');
}

std::string AskOnNextLine(const std::string& prompt) {
  ConvertConsoleOutput();
  std::cout << prompt << std::endl;
  std::string answer;
  std::getline(std::cin, answer);
  return FromConsoleInput(answer);
}

std::string AskOnSameLine(const std::string& prompt) {
  ConvertConsoleOutput();
  std::cout << prompt << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  return FromConsoleInput(answer);
}

void Finish() {
  std::cout << "Finished." << std::endl;
  std::cin.get();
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
