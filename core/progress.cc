#include "core/progress.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <vector>

#include "core/console.h"
#include "core/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Short runs finish before a line would be read, and a line that flickers up and away is
// noise; a whole disk takes minutes.
constexpr auto first_after = std::chrono::milliseconds(500);
constexpr auto redraw_every = std::chrono::milliseconds(100);
// Where the terminal doesn't tell its width (a terminal of no size, say), the width that
// terminals open with.
constexpr std::size_t usual_columns = 80;
const char ellipsis[] = "...";

struct Stage {
  std::string what;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  Clock::time_point start;
  Clock::time_point next_draw;
  std::size_t shown_width = 0;  // columns of the line on screen, 0 when none is
  bool active = false;
};

Stage stage;
// Columns of the line on the terminal, for the interrupt handler.
volatile std::sig_atomic_t on_screen = 0;

bool ToTerminal() {
  static const bool terminal = ErrorStreamIsTerminal();
  return terminal;
}

bool StartsCharacter(char c) {
  return WindowsNames() || (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// The start of `text` that takes `columns` columns at most, cut between characters.
std::string Head(const std::string& text, std::size_t columns) {
  std::size_t end = 0;
  for (std::size_t taken = 0; end < text.size(); ++end) {
    if (StartsCharacter(text[end]) && taken++ == columns) break;
  }
  return text.substr(0, end);
}

// The end of `text` that takes `columns` columns at most.
std::string Tail(const std::string& text, std::size_t columns) {
  std::size_t start = text.size();
  for (std::size_t taken = 0; start > 0 && taken < columns;) {
    --start;
    if (StartsCharacter(text[start])) ++taken;
  }
  return text.substr(start);
}

// The name in `columns` columns: its start and its end, the ellipsis between them.
std::string Shortened(const std::string& name, std::size_t columns) {
  if (ColumnsOf(name) <= columns) return name;
  const std::size_t kept = columns > sizeof ellipsis - 1 ? columns - (sizeof ellipsis - 1) : 0;
  return Head(name, (kept + 1) / 2) + ellipsis + Tail(name, kept / 2);
}

const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};

// The unit that fits `bytes`: the largest in which it is 1 or more.
int UnitOf(std::uint64_t bytes) {
  constexpr int last_unit = sizeof units / sizeof units[0] - 1;
  int unit = 0;
  for (double value = static_cast<double>(bytes); value >= 1024 && unit < last_unit; ++unit) {
    value /= 1024;
  }
  return unit;
}

// The amount in `unit`, without it: "512.0", or whole bytes.
std::string Number(std::uint64_t bytes, int unit) {
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f",
                  static_cast<double>(bytes) / static_cast<double>(std::uint64_t{1} << 10 * unit));
  }
  return text;
}

// "512.0 MiB".
std::string Amount(std::uint64_t bytes) {
  const int unit = UnitOf(bytes);
  return Number(bytes, unit) + " " + units[unit];
}

// "4:05", or "1:02:03" from an hour on.
std::string Duration(double seconds) {
  const unsigned long long whole = seconds > 0 ? static_cast<unsigned long long>(seconds) : 0;
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  }
  return text;
}

// The time a result took: "8.4 s", or from a minute on as Duration tells it, rounded: 59.96 s
// is "1:00", not "0:59".
std::string WrittenTime(double seconds) {
  if (seconds >= 59.95) return Duration(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// A part of a line after what it tells of, with its separator (": 42%", ", 0:50 left"), and
// which go first where the line is too wide: 1 first, then 2 and 3; 0 never.
struct Figure {
  std::string text;
  int drop;
};

// `what`, the figures and `end` in `columns` columns at most (0: as wide as they come).
// Where they are wider, the quoted name in `what` (between its first and last double quote)
// is shortened in its middle, to no fewer than min_name_columns, then the figures go in
// their order of dropping, then the name is shortened further, and what is left over is cut.
std::string FittedLine(const std::string& what, const std::vector<Figure>& figures,
                       const std::string& end, std::size_t columns) {
  const std::string::size_type open = what.find('"');
  const std::string::size_type close = what.rfind('"');
  const bool named = open != std::string::npos && close > open;
  const std::string before = named ? what.substr(0, open + 1) : what;
  const std::string name = named ? what.substr(open + 1, close - open - 1) : "";
  const std::string after = named ? what.substr(close) : "";
  int last_drop = 0;
  for (const Figure& figure : figures) last_drop = std::max(last_drop, figure.drop);

  int dropped = 0;
  const auto compose = [&](std::size_t name_columns) {
    std::string line = before + Shortened(name, name_columns) + after;
    for (const Figure& figure : figures) {
      if (figure.drop == 0 || figure.drop > dropped) line += figure.text;
    }
    return line + end;
  };
  // The widest line that fits with the name kept to `least` columns at least, if any.
  const auto fitting = [&](std::size_t least, std::string& line) {
    line = compose(ColumnsOf(name));
    if (columns == 0 || ColumnsOf(line) <= columns) return true;
    const std::size_t rest = ColumnsOf(line) - ColumnsOf(name);
    if (rest > columns || columns - rest < std::min(least, ColumnsOf(name))) return false;
    line = compose(columns - rest);
    return true;
  };
  std::string line;
  for (dropped = 0; dropped <= last_drop; ++dropped) {
    if (fitting(min_name_columns, line)) return line;
  }
  dropped = last_drop;
  if (fitting(sizeof ellipsis - 1, line)) return line;
  line = compose(sizeof ellipsis - 1);
  return Head(line, columns);
}

// The columns that the terminal lets a line take: three fewer than it has. A Windows console
// moves to the next row once its last column is written, and a terminal echoes Ctrl-C as
// "^C" where the line ends: wrapped onto a row of its own, the line would stay on the row
// above, out of the erase's reach.
std::size_t LineColumns() {
  constexpr std::size_t kept_free = 3;
  const std::size_t columns = ErrorStreamColumns();
  return columns > kept_free ? columns - kept_free : usual_columns - kept_free;
}

void Draw(bool saving) {
  const double seconds = std::chrono::duration<double>(Clock::now() - stage.start).count();
  const std::size_t columns = LineColumns();
  std::string line = ProgressLine(stage.what, stage.done, stage.total, seconds, columns, saving);
  const std::size_t width = ColumnsOf(line);
  // Blanks over what a longer line before left behind, as far as the terminal has room: a
  // narrower one now would wrap them.
  const std::size_t blanks = std::min(stage.shown_width, columns);
  if (width < blanks) line.append(blanks - width, ' ');
  // The handler's erase and message never meet a line half drawn, nor a line drawn after
  // them: on Windows the handler runs on a thread of its own while this one goes on, and
  // the C runtime writes the line to a console one character at a time.
  const InterruptsHeld held;
  std::cerr << '\r' << line << std::flush;
  stage.shown_width = width;
  on_screen = static_cast<std::sig_atomic_t>(width);
}

}  // namespace

std::size_t ColumnsOf(const std::string& text) {
  std::size_t columns = 0;
  for (const char c : text) columns += StartsCharacter(c) ? 1 : 0;
  return columns;
}

std::string ProgressLine(const std::string& what, std::uint64_t done, std::uint64_t total,
                         double seconds, std::size_t columns, bool saving) {
  const unsigned percent =
      total == 0 ? 100 : static_cast<unsigned>(static_cast<double>(done) * 100 / total);
  const int unit = UnitOf(total);
  // Both amounts in the total's unit, after the share: "42% (0.5 of 1.0 GiB)".
  std::vector<Figure> figures = {
      {": " + std::to_string(percent) + "%", 0},
      {" (" + Number(done, unit) + " of " + Number(total, unit) + " " + units[unit] + ")", 3}};
  if (saving) {
    figures.push_back({", saving to the disk", 0});
  } else if (seconds > 0) {
    figures.push_back(
        {", " + Amount(static_cast<std::uint64_t>(static_cast<double>(done) / seconds)) + "/s", 1});
  }
  if (seconds > 0) figures.push_back({", " + Duration(seconds) + " gone", 2});
  if (!saving && seconds >= time_left_after_seconds && done > 0 && done < total) {
    const double left = static_cast<double>(total - done) * seconds / static_cast<double>(done);
    figures.push_back({", " + Duration(left) + " left", 0});
  }
  return FittedLine(what, figures, "", columns);
}

std::string WrittenLine(const std::string& name, std::uint64_t size, double seconds, bool cloned,
                        std::size_t columns) {
  std::vector<Figure> figures = {{": " + (size == 1 ? "1 byte" : Amount(size)), 3}};
  if (seconds < 0.05) {
    figures.push_back({" in under 0.1 s", 2});
  } else {
    figures.push_back({" in " + WrittenTime(seconds), 2});
    if (!cloned) {
      figures.push_back(
          {", " + Amount(static_cast<std::uint64_t>(static_cast<double>(size) / seconds)) + "/s",
           1});
    }
  }
  if (cloned) figures.push_back({", blocks shared, not copied", 1});
  return FittedLine("Wrote \"" + name + "\"", figures, ".", columns);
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
  Draw(false);
}

void ShowSavingProgress() {
  // A stage too short for its line so far is too short for this one.
  if (!stage.active || Clock::now() < stage.start + first_after) return;
  Draw(true);
}

void HideProgress() {
  const InterruptsHeld held;
  if (stage.shown_width > 0) {
    const std::size_t blanks = std::min(stage.shown_width, LineColumns());
    std::cerr << '\r' << std::string(blanks, ' ') << '\r' << std::flush;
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
  // The "^C" that the terminal may have echoed after the line goes too: it fits in the
  // columns kept free.
  constexpr std::size_t echo_length = 2;
  for (std::size_t left = static_cast<std::size_t>(width) + echo_length; left > 0;) {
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

double SecondsNow() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void ShowWritten(const std::string& name, std::uint64_t size, double seconds, bool cloned,
                 const std::string& then) {
  EndProgress();
  if (!ToTerminal()) return;
  const std::string line = WrittenLine(name, size, seconds, cloned, LineColumns());
  // As a line drawn: an interrupt's message never lands in the middle of it.
  const InterruptsHeld held;
  std::cerr << line << '\n';
  if (!then.empty()) std::cerr << ForErrorStream(then) << '\n';
  std::cerr << std::flush;
}
