// One line on the error stream that shows how far a long scan or copy has come, rewritten
// in place. Only a terminal gets it, and only once a run has taken a while: a pipe or a
// file gets nothing, so piped runs print exactly what they always did.
#ifndef CORE_PROGRESS_H_
#define CORE_PROGRESS_H_

#include <cstdint>
#include <string>

// Begins a stage of `total` bytes, such as "Scanning the image"; ends an earlier one. A stage
// whose work began `begun_seconds_ago` on another thread shows the speed since then.
void StartProgress(const std::string& what, std::uint64_t total, double begun_seconds_ago = 0);
// Counts `bytes` more done; redraws the line at most ten times a second, and first only
// once the stage has taken half a second.
void AddProgress(std::uint64_t bytes);
// Erases the line, if one is shown, so that the next output starts on a clean line; the
// stage goes on, and its line comes back at the next redraw.
void HideProgress();
// Erases the line, if one is shown, and ends the stage.
void EndProgress();
// Erases the line, if one is shown or being drawn, from an interrupt handler, so that its
// message starts on a clean line: does only what a handler may.
void EraseProgressNow();

// The line for `done` of `total` bytes after `seconds`, as shown.
std::string ProgressLine(const std::string& what, std::uint64_t done, std::uint64_t total,
                         double seconds);

#endif  // CORE_PROGRESS_H_
