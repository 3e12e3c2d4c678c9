// One line on the error stream that shows how far a long scan or copy has come, rewritten
// in place. Only a terminal gets it, and only once a run has taken a while: a pipe or a
// file gets nothing, so piped runs print exactly what they always did. The line is never
// wider than the terminal: a wrapped line would leave a row behind at each redraw.
#ifndef CORE_PROGRESS_H_
#define CORE_PROGRESS_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Begins a stage of `total` bytes, such as "Scanning the image" or "Writing \"X\"" (one name
// in double quotes, which is the part shortened where the line would not fit); ends an
// earlier one. A stage whose work began `begun_seconds_ago` on another thread shows the
// speed and the time since then.
void StartProgress(const std::string& what, std::uint64_t total, double begun_seconds_ago = 0);
// Counts `bytes` more done; redraws the line at most ten times a second, and first only
// once the stage has taken half a second.
void AddProgress(std::uint64_t bytes);
// Says on the line, where one is due, that the stage's result is being put on the disk:
// called before a final sync, which may take a while on a slow disk.
void ShowSavingProgress();
// Erases the line, if one is shown, so that the next output starts on a clean line; the
// stage goes on, and its line comes back at the next redraw.
void HideProgress();
// Erases the line, if one is shown, and ends the stage.
void EndProgress();
// Erases the line, if one is shown or being drawn, from an interrupt handler, so that its
// message starts on a clean line: does only what a handler may.
void EraseProgressNow();

// Seconds on a clock that only goes forward: what a result took is the difference of two.
double SecondsNow();
// Where the progress line shows, on a terminal, ends the stage and leaves in place of its
// line, shown or not, WrittenLine for the result `name` (as shown), then `then`, if any, on a
// line of its own; a pipe or a file gets nothing. Called once the result has its name: a run
// that fails or is interrupted before never says that it wrote it.
void ShowWritten(const std::string& name, std::uint64_t size, double seconds, bool cloned,
                 const std::string& then = "");

// The line for `done` of `total` bytes after `seconds`, as shown, in at most `columns`
// columns (0: as wide as it comes); `saving` while the result is put on the disk. Where the
// whole line is wider, the quoted name in `what` is shortened in its middle, to no fewer
// than min_name_columns, then the figures that matter least go first (the speed, the time
// gone, the amounts), then the name is shortened further; the share done, the time left and
// the word on saving stay to the last, and what is left over is cut.
std::string ProgressLine(const std::string& what, std::uint64_t done, std::uint64_t total,
                         double seconds, std::size_t columns, bool saving = false);
// The line that tells of the result `name` of `size` bytes, written in `seconds`, in at most
// `columns` columns (0: as wide as it comes): `Wrote "NAME": 4.0 GiB in 8.4 s, 487.6 MiB/s.`.
// A clone, whose blocks the file system shares with its input's, tells that in place of a
// speed, which would be its scan's; a run of less than 0.05 s, whose speed would be noise,
// none. Fitted as ProgressLine is: the speed goes first, then the time, then the size.
std::string WrittenLine(const std::string& name, std::uint64_t size, double seconds, bool cloned,
                        std::size_t columns);
// The columns that a line takes on the terminal: UTF-8 characters on Linux, bytes on Windows.
std::size_t ColumnsOf(const std::string& text);
// A name is not shortened below this many columns, the ellipsis included, before a figure
// goes: "New ...bin" still tells a result from its input, and in a terminal of 60 columns
// "Writing" with it keeps the share, the amounts and the time left.
inline constexpr std::size_t min_name_columns = 10;
// The time left is shown once the stage has run this long: earlier, the speed that it is
// reckoned from is mostly the first reads' and writes', which the system's cache speeds up.
inline constexpr double time_left_after_seconds = 2;

#endif  // CORE_PROGRESS_H_
