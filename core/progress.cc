#include "core/progress.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "core/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Short runs finish before a line would be read, and a line that flickers up and away is
// noise; a whole disk takes minutes.
constexpr auto first_after = std::chrono::milliseconds(500);
constexpr auto redraw_every = std::chrono::milliseconds(100);

struct Stage {
  std::string what;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  Clock::time_point start;
  Clock::time_point next_draw;
  std::size_t shown_width = 0;  // characters of the line on screen, 0 when none is
  bool active = false;
};

Stage stage;
// Characters of the line on the terminal, for the interrupt handler.
volatile std::sig_atomic_t on_screen = 0;

bool ToTerminal() {
  static const bool terminal = ErrorStreamIsTerminal();
  return terminal;
}

std::string Amount(std::uint64_t bytes) {
  static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  }
  return text;
}

void Draw() {
  const double seconds = std::chrono::duration<double>(Clock::now() - stage.start).count();
  std::string line = ProgressLine(stage.what, stage.done, stage.total, seconds);
  const std::size_t width = line.size();
  // Blanks over what a longer line before left behind.
  if (width < stage.shown_width) line.append(stage.shown_width - width, ' ');
  // The handler's erase and message never meet a line half drawn, nor a line drawn after
  // them: on Windows the handler runs on a thread of its own while this one goes on, and
  // the C runtime writes the line to a console one character at a time.
  const InterruptsHeld held;
  std::cerr << '\r' << line << std::flush;
  stage.shown_width = width;
  on_screen = static_cast<std::sig_atomic_t>(width);
}

}  // namespace

std::string ProgressLine(const std::string& what, std::uint64_t done, std::uint64_t total,
                         double seconds) {
  const unsigned percent =
      total == 0 ? 100 : static_cast<unsigned>(static_cast<double>(done) * 100 / total);
  std::string line =
      what + ": " + std::to_string(percent) + "% (" + Amount(done) + " of " + Amount(total) + ")";
  if (seconds > 0) {
    line += ", " + Amount(static_cast<std::uint64_t>(static_cast<double>(done) / seconds)) + "/s";
  }
  return line;
}

void StartProgress(const std::string& what, std::uint64_t total, double begun_seconds_ago) {
  EndProgress();
  if (!ToTerminal()) return;
  stage.what = what;
  stage.total = total;
  stage.done = 0;
  stage.start = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(begun_seconds_ago));
  stage.next_draw = stage.start + first_after;
  stage.active = true;
}

void AddProgress(std::uint64_t bytes) {
  if (!stage.active) return;
  stage.done += bytes;
  const Clock::time_point now = Clock::now();
  if (now < stage.next_draw) return;
  stage.next_draw = now + redraw_every;
  Draw();
}

void HideProgress() {
  const InterruptsHeld held;
  if (stage.shown_width > 0) {
    std::cerr << '\r' << std::string(stage.shown_width, ' ') << '\r' << std::flush;
  }
  stage.shown_width = 0;
  on_screen = 0;
}

void EraseProgressNow() {
  const std::sig_atomic_t width = on_screen;
  if (width <= 0) return;
  static const char blanks[] = "                                                                ";
  constexpr std::size_t blanks_length = sizeof blanks - 1;
  WriteToErrorStreamNow("\r", 1);
  for (std::size_t left = static_cast<std::size_t>(width); left > 0;) {
    const std::size_t count = left < blanks_length ? left : blanks_length;
    WriteToErrorStreamNow(blanks, count);
    left -= count;
  }
  WriteToErrorStreamNow("\r", 1);
}

void EndProgress() {
  HideProgress();
  stage.active = false;
}
