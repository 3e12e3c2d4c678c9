#include "core/output.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/console.h"

namespace {

// slotread writes three results at once; no program writes more.
constexpr int slots = 4;
// The temporaries' names as C strings, read by the interrupt handler: a slot is filled
// only once its name is whole, and emptied before the name is freed.
char* volatile temporaries[slots] = {};

int TakeSlot(const std::string& name) {
  for (int k = 0; k < slots; ++k) {
    if (temporaries[k] != nullptr) continue;
    char* const copy = new (std::nothrow) char[name.size() + 1];
    if (copy == nullptr) break;
    std::memcpy(copy, name.c_str(), name.size() + 1);
    temporaries[k] = copy;
    return k;
  }
  Error("Couldn't allocate enough memory.");
}

void FreeSlot(int slot) {
  char* const name = temporaries[slot];
  temporaries[slot] = nullptr;
  delete[] name;
}

}  // namespace

void RemoveUncommittedFiles() {
  for (int k = 0; k < slots; ++k) {
    const char* const name = temporaries[k];
    if (name != nullptr) RemoveFileNow(name);
  }
}

OutputFile::OutputFile(const std::string& result_name, const std::string& cannot_create,
                       const std::string& cannot_write)
    : result_name_(result_name), cannot_write_(cannot_write) {
  // Replacing the name would get round what an open for writing refuses today.
  if (IsFolder(result_name) || IsWriteProtected(result_name)) Error(cannot_create);
  // The older result is replaced, not read: what the system holds of it in memory only
  // crowds the new file's bytes. With a 1 GiB older version there, imgwrap's writes took
  // 2.0 s while it stayed in memory and 0.4 to 0.6 s once it was dropped.
  ForgetCachedBytes(result_name);
  static bool handler_installed = false;
  if (!handler_installed) {
    OnInterrupt(RemoveUncommittedFiles,
                "Interrupted: the unfinished new file was removed; an older file of its name "
                "is as it was.");
    handler_installed = true;
  }
  // Another run may be writing beside this one: a name already taken is never opened.
  for (int attempt = 0; attempt < 100 && file_ == no_file; ++attempt) {
    temporary_name_ = result_name + partial_infix + RandomSuffix();
    // The slot is filled before the file exists, so an interrupt between the two finds it.
    slot_ = TakeSlot(temporary_name_);
    file_ = CreateNewFile(temporary_name_);
    if (file_ == no_file) {
      FreeSlot(slot_);
      slot_ = -1;
      if (FileExists(temporary_name_)) continue;
      break;
    }
  }
  if (file_ == no_file) Error(cannot_create);
}

OutputFile::~OutputFile() {
  if (!completed_ && file_ != no_file) CloseFile(file_);
  if (!committed_ && slot_ >= 0) RemoveFileNow(temporary_name_.c_str());
  if (slot_ >= 0) FreeSlot(slot_);
}

void OutputFile::Write(const char* data, std::uint64_t size) {
  if (!WriteToFile(file_, data, size)) Failed();
}

bool OutputFile::CloneOf(NativeFile from, std::uint64_t size) {
  const Clone clone = CloneFile(file_, from);
  if (clone == Clone::failed) Failed();
  if (clone == Clone::not_here) return false;
  const std::uint64_t cloned = SizeOfFile(file_);
  // The file may have changed since it was measured: the result holds what was measured,
  // and a file that shrank is left to the copy, which reports it.
  if (cloned < size) {
    if (!ResizeFile(file_, 0)) Failed();
    return false;
  }
  if (cloned > size && !ResizeFile(file_, size)) Failed();
  return true;
}

void OutputFile::WriteAt(std::uint64_t offset, const char* data, std::uint64_t size) {
  if (!WriteToFileAt(file_, offset, data, size)) Failed();
}

void OutputFile::Complete() {
  if (completed_) return;
  completed_ = true;
  if (!SyncAndCloseFile(file_)) Failed();
}

void OutputFile::Commit() { CommitTogether({this}); }

void OutputFile::TakeResultName() {
  if (!PutInPlace(temporary_name_, result_name_)) Failed();
  committed_ = true;
  FreeSlot(slot_);
  slot_ = -1;
}

void CommitTogether(std::initializer_list<OutputFile*> files) {
  // One file alone goes straight to its sync: for imgwrap's 512 MiB copy, starting the
  // write-back first took 0.2 s and left the sync no shorter.
  if (files.size() > 1) {
    for (OutputFile* file : files) {
      if (!file->completed_) StartPuttingOnDisk(file->file_);
    }
  }
  for (OutputFile* file : files) file->Complete();
  for (OutputFile* file : files) file->TakeResultName();
  std::vector<std::string> synced;
  for (OutputFile* file : files) {
    const std::string folder = FolderOf(file->result_name_);
    if (std::find(synced.begin(), synced.end(), folder) != synced.end()) continue;
    if (!SyncFolder(folder)) {
      Error("Couldn't make sure that \"" + ShownText(file->result_name_) +
            "\" is on the disk: the system reported a failure after it was written. Check the "
            "disk, and the file, before you use it.");
    }
    synced.push_back(folder);
  }
}

void OutputFile::Failed() {
  std::string message = cannot_write_;
  if (FileExists(result_name_) && !IsFolder(result_name_)) {
    message += " The older \"" + ShownText(result_name_) +
               "\" is kept as it was; to make room, it or other files must go.";
  }
  Error(message);
}
