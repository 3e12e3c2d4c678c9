#include "core/output.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/input.h"
#include "core/progress.h"

namespace {

// The most characters that a name part may have on Windows, in any folder.
constexpr std::uint64_t windows_longest_name = 255;

// The letters and digits that end a temporary's name, and how many there are.
const char suffix_letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t suffix_length = 6;

// A few random letters and digits, to name a temporary file that nothing else uses.
std::string RandomSuffix() {
  static std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof suffix_letters - 2);
  std::string suffix;
  for (std::size_t k = 0; k < suffix_length; ++k) suffix += suffix_letters[pick(generator)];
  return suffix;
}

// slotread writes three results at once; no program writes more.
constexpr int slots = 4;
// The temporaries' names as C strings, read by the interrupt handler, which must not call
// into std::string. They change only while interrupts are held, so the handler never meets
// one half made or half freed.
std::unique_ptr<char[]> temporaries[slots];
// The file that each temporary belongs to, for Error's cleanup: a temporary removed by name
// while it is open keeps its room until it is closed, and Error waits for a key meanwhile.
OutputFile* owners[slots] = {};

// The slot taken, or -1 if there is no memory for the name.
int TakeSlot(const std::string& name, OutputFile* owner) {
  std::unique_ptr<char[]> copy(new (std::nothrow) char[name.size() + 1]);
  if (copy != nullptr) {
    std::memcpy(copy.get(), name.c_str(), name.size() + 1);
    const InterruptsHeld held;
    for (int k = 0; k < slots; ++k) {
      if (temporaries[k] != nullptr) continue;
      temporaries[k] = std::move(copy);
      owners[k] = owner;
      return k;
    }
  }
  return -1;
}

void FreeSlot(int slot) {
  const InterruptsHeld held;
  temporaries[slot].reset();
  owners[slot] = nullptr;
}

// Removes the temporary of the slot and frees it, in one hold.
void RemoveTemporary(int slot) {
  const InterruptsHeld held;
  owners[slot] = nullptr;
  if (temporaries[slot] == nullptr) return;
  RemoveFileNow(temporaries[slot].get());
  temporaries[slot].reset();
}

// The folder of NoteMadeFolder, as a C string for the interrupt handler; changed only while
// interrupts are held.
std::unique_ptr<char[]> made_folder;

void InstallCleanups();

// What the interrupt handler shows, as C strings that change only while interrupts are held,
// each with the note of NoteAfterInterrupt: that the unfinished files went (and that an older
// file of a result's name is as it was, where one was there when the result was begun); that
// the results named by NoteWritten are whole; or that nothing was written.
std::unique_ptr<char[]> removed_text;
std::unique_ptr<char[]> written_text;
std::unique_ptr<char[]> nothing_text;
bool older_file_there = false;
std::string interrupt_note;
std::string written_names;
bool written_several = false;
bool handler_installed = false;

// The interrupt handler's cleanup: removes the temporaries and an empty folder made for them,
// erases the progress line, and has the message tell what is on the disk now.
bool RemoveForInterrupt() {
  bool removed = false;
  for (const std::unique_ptr<char[]>& name : temporaries) {
    if (name == nullptr) continue;
    RemoveFileNow(name.get());
    removed = true;
  }
  if (made_folder != nullptr) RemoveFolderIfEmptyNow(made_folder.get());
  const char* const text = removed                   ? removed_text.get()
                           : written_text != nullptr ? written_text.get()
                                                     : nothing_text.get();
  // Without the memory for a message, the program ends as the signal ends any program.
  if (text == nullptr) return false;
  // The message that follows goes on a line of its own.
  EraseProgressNow();
  SetInterruptMessage(text);
  return true;
}

// `message` and the note, as a C string; nullptr where there is no memory for it.
std::unique_ptr<char[]> WithNote(const std::string& message) {
  const std::string whole =
      ForErrorStream(interrupt_note.empty() ? message : message + "\n" + interrupt_note);
  std::unique_ptr<char[]> text(new (std::nothrow) char[whole.size() + 1]);
  if (text != nullptr) std::memcpy(text.get(), whole.c_str(), whole.size() + 1);
  return text;
}

// Makes the handler's messages tell what stands now.
void SetInterruptText() {
  std::unique_ptr<char[]> removed = WithNote(
      older_file_there
          ? "Interrupted: the unfinished new file was removed; an older file of its name is as "
            "it was."
          : "Interrupted: the unfinished new file was removed.");
  std::unique_ptr<char[]> written;
  if (!written_names.empty()) {
    written = WithNote("Interrupted: " + written_names + " had been written whole, and " +
                       (written_several ? "are" : "is") + " kept.");
  }
  std::unique_ptr<char[]> nothing = WithNote("Interrupted: nothing was written.");
  // The handler never meets a text half replaced or freed.
  const InterruptsHeld held;
  removed_text = std::move(removed);
  written_text = std::move(written);
  nothing_text = std::move(nothing);
}

// A temporary's name up to its random letters: the result's folder, its name (cut short
// where the whole would pass the longest name that the folder takes) and `infix`.
std::string TemporaryNameStart(const std::string& result_name, const char* infix) {
  const std::string folder = FolderOf(result_name);
  std::string own = result_name.substr(folder.size());
  const std::size_t added = std::strlen(infix) + suffix_length;
  const std::uint64_t longest = LongestNameIn(folder);
  if (own.size() + added > longest && longest > added) {
    std::size_t kept = static_cast<std::size_t>(longest - added);
    // Not inside a character of a UTF-8 name: a listing would show the cut one as garbage.
    while (kept > 0 && (static_cast<unsigned char>(own[kept]) & 0xC0) == 0x80) --kept;
    own.resize(kept);
  }
  return folder + own + infix;
}

}  // namespace

// The system's own words for the fault, or a stand-in where it gave none.
std::string ReasonOf(const FileFault& fault) {
  return fault.text.empty() ? "no reason given" : fault.text;
}

// The results that have just taken their names, as the message tells them.
void NoteWritten(const std::vector<std::string>& result_names) {
  std::string names;
  for (std::size_t k = 0; k < result_names.size(); ++k) {
    if (k > 0) names += k + 1 == result_names.size() ? " and " : ", ";
    names += "\"" + ShownText(result_names[k]) + "\"";
  }
  written_names = names;
  written_several = result_names.size() > 1;
  SetInterruptText();
}

// The message for a file that has taken its name, in a folder that could not be put on the
// disk: the file stands, but its name may not last a power cut.
std::string NotOnDiskMessage(const std::string& named, const FileFault& fault) {
  const std::string lead = "Couldn't make sure that \"" + ShownText(named) + "\" is on the disk: ";
  const std::string check = " Check the disk, and the file, before you use it.";
  const std::string reason = ReasonOf(fault);
  switch (fault.kind) {
    case FaultKind::io_error:
      return lead + "the disk reported an I/O error (" + reason +
             ") after the file had taken its name; it may be failing." + check;
    case FaultKind::read_only:
      return lead + "the system made the disk read-only (" + reason +
             ") after the file had taken its name, as it can after errors on it." + check;
    default:
      return lead + "the system reported a failure after it was written (" + reason + ")." + check;
  }
}

void NoteAfterInterrupt(const std::string& note) {
  interrupt_note = note;
  SetInterruptText();
}

void RemoveWhatCutRunsLeft(const std::string& result_name) {
  std::vector<std::string> removed;
  for (const std::string& path :
       TemporariesOf(result_name, partial_infix, NamesIn(FolderOf(result_name)))) {
    if (LeftByACutRun(path) && RemoveFile(path)) removed.push_back(path);
  }
  if (removed.empty()) return;
  std::sort(removed.begin(), removed.end());
  std::cout << ForOutput("Removed " + ShownNames(removed) + ", " +
                         (removed.size() == 1 ? "an unfinished file" : "unfinished files") +
                         " of \"" + ShownText(result_name) +
                         "\" that a run cut short left (a power cut or a forced kill leaves "
                         "such files).")
            << std::endl;
}

void TellEveryInterrupt() { InstallCleanups(); }

void NoteMadeFolder(const std::string& folder) {
  std::unique_ptr<char[]> copy(new (std::nothrow) char[folder.size() + 1]);
  // Without room for the name the folder may stay behind, empty: nothing is lost.
  if (copy == nullptr) return;
  std::memcpy(copy.get(), folder.c_str(), folder.size() + 1);
  InstallCleanups();
  const InterruptsHeld held;
  made_folder = std::move(copy);
}

void ForgetMadeFolder(bool remove) {
  const InterruptsHeld held;
  if (remove && made_folder != nullptr) RemoveFolderIfEmptyNow(made_folder.get());
  made_folder.reset();
}

std::string TemporaryName(const std::string& result_name, const char* infix) {
  return TemporaryNameStart(result_name, infix) + RandomSuffix();
}

std::vector<std::string> TemporariesOf(const std::string& result_name, const char* infix,
                                       const std::vector<std::string>& names) {
  const std::string folder = FolderOf(result_name);
  const std::string start = TemporaryNameStart(result_name, infix).substr(folder.size());
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    if (name.size() == start.size() + suffix_length && name.compare(0, start.size(), start) == 0 &&
        name.find_first_not_of(suffix_letters, start.size()) == std::string::npos) {
      paths.push_back(folder + name);
    }
  }
  return paths;
}

std::string NameTooLong(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::uint64_t own = path.size() - folder.size();
  const std::uint64_t longest = LongestNameIn(folder);
  if (own > longest) {
    return "at " + std::to_string(own) + " bytes its name is longer than the " +
           std::to_string(longest) + " that its folder takes";
  }
  // TemporaryName keeps one byte of the result's name at least.
  const std::uint64_t temporary_least = sizeof partial_infix - 1 + suffix_length + 1;
  if (longest < temporary_least) {
    return "its folder takes names of " + std::to_string(longest) +
           " bytes at most, and the temporary file that it is written to first needs " +
           std::to_string(temporary_least);
  }
  return "";
}

void RefuseLongResultName(const std::string& result_name, const std::string& input) {
  const std::string reason = NameTooLong(result_name);
  if (reason.empty()) return;
  // Linux's file systems take names of 255 bytes, in any folder. Windows takes 255 characters
  // too, and counts the whole path, the folder's included, to 32,767: only there can
  // another folder help.
  std::string elsewhere;
  if (!WindowsNames()) {
    elsewhere = ", or move it to a file system that takes longer names";
  } else if (LongestNameIn(FolderOf(result_name)) < windows_longest_name) {
    elsewhere = ", or move it to a folder with a shorter path";
  }
  Error("Won't write \"" + ShownText(result_name) + "\": " + reason +
        ". Nothing was written: give " + input + " a shorter name" + elsewhere +
        ", and run again.");
}

std::string DiskFullMessage(const std::string& path) {
  return "Couldn't write \"" + ShownText(path) + "\"; the disk may be full.";
}

namespace {

// Error's cleanup: every file not yet committed is closed, so that its room is free while
// the message waits for its key, and its temporary removed; an interrupt from then on finds
// nothing unfinished. Error needs it, as it ends the program without unwinding.
void AbandonUncommittedFiles() {
  for (OutputFile* owner : owners) {
    if (owner != nullptr) owner->Abandon();
  }
  ForgetMadeFolder(true);
}

// Has Error and an interrupt undo what is unfinished, once.
void InstallCleanups() {
  if (handler_installed) return;
  SetInterruptText();
  CleanUpOnError(AbandonUncommittedFiles);
  OnInterrupt(RemoveForInterrupt, "");
  handler_installed = true;
}

}  // namespace

OutputFile::OutputFile(const std::string& result_name, const std::string& cannot_create,
                       const std::string& disk_full)
    : OutputFile(result_name, disk_full) {
  const Made made = Create();
  if (made == Made::no_memory) Error("Couldn't allocate enough memory.");
  if (made == Made::cannot_create) Error(cannot_create);
}

OutputFile::OutputFile(const std::string& result_name, const std::string& disk_full)
    : result_name_(result_name), disk_full_(disk_full) {}

std::unique_ptr<OutputFile> OutputFile::MadeEarly(const std::string& result_name,
                                                  const std::string& disk_full) {
  std::unique_ptr<OutputFile> file(new (std::nothrow) OutputFile(result_name, disk_full));
  if (file == nullptr || file->Create() != Made::made) return nullptr;
  return file;
}

OutputFile::Made OutputFile::Create() {
  // Replacing the name would get round what an open for writing refuses today.
  if (IsFolder(result_name_) || IsWriteProtected(result_name_)) return Made::cannot_create;
  // The older result is replaced, not read: what the system holds of it in memory only
  // crowds the new file's bytes. With a 1 GiB older version there, imgwrap's writes took
  // 2.0 s while it stayed in memory and 0.4 to 0.6 s once it was dropped.
  ForgetCachedBytes(result_name_);
  InstallCleanups();
  if (!older_file_there && FileExists(result_name_)) {
    older_file_there = true;
    SetInterruptText();
  }
  // Another run may be writing beside this one: a name already taken is never opened.
  for (int attempt = 0; attempt < 100 && file_ == no_file; ++attempt) {
    temporary_name_ = TemporaryName(result_name_, partial_infix);
    // The slot is filled before the file exists, so an interrupt between the two finds it.
    slot_ = TakeSlot(temporary_name_, this);
    if (slot_ < 0) return Made::no_memory;
    file_ = CreateNewFile(temporary_name_);
    // Another run that finds it then knows that this one writes it. Where the system can't
    // lock, its age keeps it apart from a cut run's (LeftByACutRun).
    if (file_ != no_file) LockAsOwn(file_);
    if (file_ == no_file) {
      const FileFault fault = LastFileFault();
      if (fault.kind == FaultKind::too_many_open) {
        FreeSlot(slot_);
        slot_ = -1;
        TooManyFilesOpen(result_name_, fault);
      }
      FreeSlot(slot_);
      slot_ = -1;
      if (FileExists(temporary_name_)) continue;
      break;
    }
  }
  return file_ == no_file ? Made::cannot_create : Made::made;
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Write(const char* data, std::uint64_t size) {
  if (!WriteToFile(file_, data, size)) Failed(LastFileFault());
}

Clone OutputFile::CloneOf(NativeFile from, std::uint64_t size, FileFault& fault) {
  const Clone clone = CloneFile(file_, from);
  if (clone != Clone::made) {
    if (clone == Clone::failed) fault = LastFileFault();
    return clone;
  }
  const std::uint64_t cloned = SizeOfFile(file_);
  // The file may have changed since it was measured: the result holds what was measured,
  // and a file that shrank is left to the copy, which reports it.
  if ((cloned < size && !ResizeFile(file_, 0)) || (cloned > size && !ResizeFile(file_, size))) {
    fault = LastFileFault();
    return Clone::failed;
  }
  return cloned < size ? Clone::not_here : Clone::made;
}

void OutputFile::WriteAt(std::uint64_t offset, const char* data, std::uint64_t size) {
  if (!WriteToFileAt(file_, offset, data, size)) Failed(LastFileFault());
}

void OutputFile::Abandon() {
  if (!completed_ && file_ != no_file) CloseFile(file_);
  file_ = no_file;
  completed_ = true;
  // A committed result has freed its slot.
  if (slot_ < 0) return;
  RemoveTemporary(slot_);
  slot_ = -1;
}

void OutputFile::Complete() {
  if (completed_) return;
  completed_ = true;
  // On a slow disk the sync may yet take a while, which the line then tells.
  ShowSavingProgress();
  if (!SyncAndCloseFile(file_)) Failed(LastFileFault());
}

namespace {

[[noreturn]] void FolderSyncFailed(const std::string& named, const FileFault& fault) {
  Error(NotOnDiskMessage(named, fault));
}

}  // namespace

void OutputFile::Commit() {
  // One file alone goes straight to its sync: for imgwrap's 512 MiB copy, starting the
  // write-back first took 0.2 s and left the sync no shorter.
  Complete();
  TakeResultName();
  if (!SyncFolder(FolderOf(result_name_))) FolderSyncFailed(result_name_, LastFileFault());
}

void OutputFile::Committed() {
  FreeSlot(slot_);
  slot_ = -1;
}

void OutputFile::TakeResultName() {
  FileFault fault;
  bool renamed;
  {
    // Between the rename and the slot's release an interrupt would remove nothing, and say
    // that it removed the new file.
    const InterruptsHeld held;
    renamed = PutInPlace(temporary_name_, result_name_);
    if (renamed) {
      Committed();
      NoteWritten({result_name_});
    } else {
      fault = LastFileFault();
    }
  }
  if (!renamed) RenameFailed(fault, "");
}

std::string OutputFile::GiveUp() {
  // The room goes before the message waits for its key: the disk is not left full
  // meanwhile, and a message sent to a file on it is not lost. Every unfinished result goes
  // (slotread's others too), each after what writes to it has stopped, as Error's cleanups
  // do it, so that the message can name a temporary that stays.
  std::vector<std::string> names;
  for (const std::unique_ptr<char[]>& name : temporaries) {
    if (name != nullptr) names.push_back(name.get());
  }
  CleanUpNow();
  std::vector<std::string> left;
  for (const std::string& name : names) {
    if (FileExists(name)) left.push_back("\"" + ShownText(name) + "\"");
  }
  if (left.empty()) return "";
  if (left.size() == 1) {
    return " The unfinished new file " + left[0] + " could not be removed: delete it.";
  }
  std::string listed = left[0];
  for (std::size_t k = 1; k < left.size(); ++k) {
    listed += (k + 1 == left.size() ? " and " : ", ") + left[k];
  }
  return " The unfinished new files " + listed + " could not be removed: delete them.";
}

void OutputFile::Failed(const FileFault& fault) {
  FailedAs("Couldn't write \"" + ShownText(result_name_) + "\"", fault, "");
}

void OutputFile::FailedAs(const std::string& lead, const FileFault& fault,
                          const std::string& others) {
  const std::string not_removed = GiveUp();
  const std::string shown = ShownText(result_name_);
  const bool older_there = FileExists(result_name_) && !IsFolder(result_name_);
  // The two kinds told before the others were: their messages stay as they were.
  if (fault.kind == FaultKind::full) {
    std::string message = disk_full_;
    if (older_there) {
      message += " The older \"" + shown +
                 "\" is kept as it was; to make room, it or other files must go.";
    }
    Error(message + not_removed);
  }
  if (fault.kind == FaultKind::too_large) {
    std::string message = "Couldn't write \"" + shown +
                          "\": it would be larger than the system lets this program make a "
                          "file (a file-size limit, as ulimit -f sets).";
    if (older_there) message += " The older \"" + shown + "\" is kept as it was.";
    Error(message + not_removed);
  }
  const std::string reason = ReasonOf(fault);
  std::string cause;
  std::string advice;
  switch (fault.kind) {
    case FaultKind::read_only:
      cause = ": the disk is read-only (" + reason +
              "): the system mounted it so, as it can after errors on it, or it is "
              "write-protected.";
      advice = " Check the disk, or work on a writable one, and run again.";
      break;
    case FaultKind::io_error:
      cause = ": the disk reported an I/O error (" + reason + "); it may be failing.";
      advice = " Check the disk before you use it again, or work on another one.";
      break;
    case FaultKind::name_too_long:
      cause = ": the name is longer than its folder takes (" + reason + ").";
      advice = " Use a shorter name, or another folder, and run again.";
      break;
    default:
      cause = ": the system reported a failure (" + reason + ").";
      advice = " Check the disk and the folder, and run again.";
      break;
  }
  std::string left = older_there ? " The older \"" + shown + "\" is kept as it was"
                                 : std::string(" No file of that name was made");
  left += not_removed.empty() ? ", and the unfinished new file was removed." : "." + not_removed;
  Error(lead + cause + left + others + advice);
}

void OutputFile::RenameFailed(const FileFault& fault, const std::string& others) {
  const std::string shown = ShownText(result_name_);
  // Where the older file is there, moving it aside may have been what failed.
  const std::string lead = FileExists(result_name_) && !IsFolder(result_name_)
                               ? "Couldn't replace \"" + shown + "\""
                               : "Couldn't give the new file the name \"" + shown + "\"";
  // Windows refuses a folder put under the name meanwhile as it refuses a file in use.
  if (IsFolder(result_name_)) {
    const std::string not_removed = GiveUp();
    Error(lead + ": a folder has that name; move or rename it, and run again." +
          (not_removed.empty() ? " The unfinished new file was removed." : not_removed) + others);
  }
  if (fault.kind != FaultKind::refused) FailedAs(lead, fault, others);
  const std::string not_removed = GiveUp();
  if (FileExists(result_name_)) {
    Error("Couldn't replace \"" + shown +
          "\": the older file of that name is in use or protected (by another program, by its "
          "rights or by its folder's). It is kept as it was; close the program that holds it, or "
          "make it replaceable, then run again." +
          others + not_removed);
  }
  Error("Couldn't give the new file the name \"" + shown + "\": the system refused it." + others +
        not_removed);
}
