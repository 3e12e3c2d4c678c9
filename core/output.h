// Results written whole or not at all: each goes to a temporary file beside it, which takes
// the result's name only once all of it is on the disk. A run that fails or is interrupted
// leaves nothing under the result's name, and an older result of that name as it was.
#ifndef CORE_OUTPUT_H_
#define CORE_OUTPUT_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/platform.h"

// What a temporary file is called: the result's name, ".partial-" and a few random letters,
// so that one left by a power cut says what it is and never passes for the result.
inline constexpr char partial_infix[] = ".partial-";
// What an older result is called while files committed together take their names: the
// older file's name, ".older-" and a few random letters. A power cut in that moment can
// leave one behind.
inline constexpr char older_infix[] = ".older-";

// `result_name`, `infix` and a few random letters, in the result's folder. Where that would
// pass the longest name that the folder takes, the result's part is cut short to fit.
std::string TemporaryName(const std::string& result_name, const char* infix);
// Which of `names`, the names in the result's folder, TemporaryName could have given the
// result with `infix`, as paths beside it.
std::vector<std::string> TemporariesOf(const std::string& result_name, const char* infix,
                                       const std::vector<std::string>& names);
// Why the folder of `path` can't hold a result of that name: its own name (the last part)
// is longer than the folder takes ("at 265 bytes its name is longer than the 255 that its
// folder takes"), or the folder takes too short a name for the temporary that the result is
// written to first. Empty where both fit.
std::string NameTooLong(const std::string& path);
// Ends the program through Error, before anything is written, where NameTooLong finds a
// reason: the message asks for a shorter name for `input` ("the image"), whose name the
// result's is made from, or for another folder.
void RefuseLongResultName(const std::string& result_name, const std::string& input);
// The message for a result that could not be written whole because the disk is full (or
// the quota spent): OutputFile's `disk_full`.
std::string DiskFullMessage(const std::string& path);

// Has an interrupt that removes an unfinished result from now on show `note` on a line of its
// own after its message, until another note replaces it; an empty one shows nothing. slotread
// says there which gametypes of a run that takes several are done.
void NoteAfterInterrupt(const std::string& note);
// From now on an interrupt (Ctrl-C, a closed window, a signal that ends a program) removes
// every unfinished result and tells on the error stream what is on the disk: the unfinished
// file removed, the results that had taken their names whole, or that nothing was written;
// then the program ends with status 1. Results begun install it too.
void TellEveryInterrupt();
// Removes what cut runs of the result `result_name` left beside it: its unfinished
// temporaries that no live run writes (core/platform.h LeftByACutRun), a power cut's or a
// forced kill's, which may be as large as a disk; and says so in one line on console output.
// Called before the result is begun, so that their room is free for it.
void RemoveWhatCutRunsLeft(const std::string& result_name);
// The folder that the run has just made for its results: where the run ends by an error or
// an interrupt before ForgetMadeFolder, it is removed if it is still empty, so that a failed
// run leaves nothing behind.
void NoteMadeFolder(const std::string& folder);
// From now on the folder stays; where `remove` (the run goes on without it), it goes now
// if it is empty.
void ForgetMadeFolder(bool remove);

class OutputFile {
 public:
  // Makes the temporary file for `result_name`. Ends the program through Error with
  // `cannot_create` when the result's name is a folder or a write-protected file (which
  // stays as it was), or when the temporary can't be made in the result's folder.
  // `disk_full` is the message for a write, sync, close or rename that found the disk full
  // or the quota spent; every other failure is told by its cause.
  OutputFile(const std::string& result_name, const std::string& cannot_create,
             const std::string& disk_full);
  // The same, but nothing is said where the temporary can't be made: nullptr then, and the
  // caller tells it (slotread --all leaves the gametype out) or, for a result started before
  // its turn, makes it the first way at its turn, which reports it there.
  static std::unique_ptr<OutputFile> MadeEarly(const std::string& result_name,
                                               const std::string& disk_full);
  // Removes the temporary file if the result was not committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The open temporary, for the calls of core/platform.h that write at an offset.
  NativeFile Native() const { return file_; }
  // Appends the bytes; ends the program through Error if they can't be written.
  void Write(const char* data, std::uint64_t size);
  // Makes the still empty file share the first `size` bytes of the open file's blocks,
  // where the file system can (a reflink): no byte is copied and no room taken. `not_here`,
  // with the file still empty, where it can't or the file holds fewer bytes; `failed`, with
  // the reason in `fault`, where the file system reports a failure.
  Clone CloneOf(NativeFile from, std::uint64_t size, FileFault& fault);
  // Writes the bytes over the file's own at `offset`; ends the program through Error if
  // they can't be written.
  void WriteAt(std::uint64_t offset, const char* data, std::uint64_t size);
  // Gives the result up, and every other one not committed, and ends the program through
  // Error with the message for a write that failed for `fault`: its cause, what is left,
  // what to do.
  [[noreturn]] void Failed(const FileFault& fault);
  // Gives the unfinished result up at once: closes the temporary, so that its room is
  // free, and removes it. Nothing is written to it after; nothing may write to it meanwhile.
  void Abandon();
  // Puts every byte on the disk and closes the temporary; ends the program through Error if
  // the system reports a failure. Commit does it too; a caller that commits several
  // results at once completes them all first, so that a failure leaves all the older ones.
  void Complete();
  // Completes the file and gives it the result's name, replacing an older file of that
  // name, and syncs its folder; ends the program through Error if that fails.
  void Commit();
  // The switch of a folder's files commits several of them as one (core/folder_switch.h).
  friend std::vector<std::string> CommitTogether(const FolderLock& held,
                                                 std::initializer_list<OutputFile*> files,
                                                 const std::vector<std::string>& leftovers);

 private:
  OutputFile(const std::string& result_name, const std::string& disk_full);
  // How the making of the temporary went.
  enum class Made { made, cannot_create, no_memory };
  Made Create();
  // Gives the result up, then ends the program with `lead` ("Couldn't write \"X\"") and
  // the rest of the message for `fault`; `others` is said of the other files committed
  // together, if any.
  [[noreturn]] void FailedAs(const std::string& lead, const FileFault& fault,
                             const std::string& others);
  [[noreturn]] void RenameFailed(const FileFault& fault, const std::string& others);
  // Abandons the result and every other one not committed (Error's cleanups, now); the
  // sentences to add for the temporaries that could not be removed.
  std::string GiveUp();
  void TakeResultName();
  void Committed();

  std::string result_name_;
  std::string disk_full_;
  std::string temporary_name_;
  NativeFile file_ = no_file;
  // Where the interrupt handler finds the temporary's name; -1 once it has the result's
  // name, or is gone.
  int slot_ = -1;
  bool completed_ = false;
};

// What the switch of a folder's files shares with the one result's commit: the system's own
// words for a fault (a stand-in where it gave none); the message for a file that has taken
// its name in a folder that could not then be put on the disk; and the results that have
// just taken their names, which an interrupt tells of from then on.
std::string ReasonOf(const FileFault& fault);
std::string NotOnDiskMessage(const std::string& named, const FileFault& fault);
void NoteWritten(const std::vector<std::string>& result_names);

#endif  // CORE_OUTPUT_H_
