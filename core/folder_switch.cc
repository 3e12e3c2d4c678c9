#include "core/folder_switch.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "core/console.h"

namespace {

// Where a result's older file was moved while files committed together take their names.
struct Switch {
  std::string result_name;
  std::string older_name;  // empty while no older file was moved aside
  bool moved_in = false;   // the new file has the result's name
};

// Moves the older file of the step's result, if there is one, aside under a free name; false,
// with the reason, if it is there but can't be moved.
bool MoveOlderAside(Switch& step, FileFault& fault) {
  const std::string& result_name = step.result_name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!FileExists(result_name)) return true;
    const std::string older_name = TemporaryName(result_name, older_infix);
    if (RenameIfFree(result_name, older_name)) {
      step.older_name = older_name;
      return true;
    }
    fault = LastFileFault();
    // Taken by another file: another name. Else the older file went meanwhile, or stays.
    if (!FileExists(older_name)) return !FileExists(result_name);
  }
  return false;
}

// Puts each older file of the first `undone` steps back under its name, over the new file if
// that had moved in, last first; a new file without an older one goes. Returns what the
// message says of those that could not be put back.
std::string PutOlderFilesBack(const std::vector<Switch>& steps, std::size_t undone) {
  std::string not_put_back;
  for (std::size_t k = undone; k-- > 0;) {
    const Switch& step = steps[k];
    if (!step.older_name.empty()) {
      if (!PutInPlace(step.older_name, step.result_name)) {
        not_put_back += " The older \"" + ShownText(step.result_name) +
                        "\" could not be put back: it is \"" + ShownText(step.older_name) +
                        "\" now.";
      }
    } else if (step.moved_in) {
      RemoveFile(step.result_name);
    }
  }
  return not_put_back;
}

// Removes the set-aside files and then `leftovers`, adding those of `leftovers` removed to
// `removed`, and a warning line for each file that stays to `warnings`: an extra file
// only, the results stand. True if any file was removed.
bool RemoveSetAsideFiles(const std::vector<Switch>& steps,
                         const std::vector<std::string>& leftovers,
                         std::vector<std::string>& removed, std::string& warnings) {
  bool removed_any = false;
  for (const Switch& step : steps) {
    if (step.older_name.empty()) continue;
    if (RemoveFile(step.older_name)) {
      removed_any = true;
      continue;
    }
    warnings += "Warning: couldn't remove \"" + ShownText(step.older_name) +
                "\": " + LastFileFault().text + ". It is the older \"" +
                ShownText(step.result_name) +
                "\", set aside while the new files took their names; the new files are in "
                "place, and it may be deleted.\n";
  }
  for (const std::string& leftover : leftovers) {
    if (RemoveFile(leftover)) {
      removed.push_back(leftover);
      removed_any = true;
      continue;
    }
    warnings += "Warning: couldn't remove \"" + ShownText(leftover) +
                "\": " + LastFileFault().text +
                ". An earlier run left it; the new files are in place, and "
                "it may be deleted.\n";
  }
  return removed_any;
}

// The folder as FolderOf gives it, as a user would name it.
std::string ShownFolder(const std::string& folder) {
  return folder.empty() ? std::string(".") : ShownText(folder.substr(0, folder.size() - 1));
}

}  // namespace

std::vector<std::string> LeftoversOf(const std::vector<std::string>& result_names) {
  std::vector<std::string> leftovers;
  if (result_names.empty()) return leftovers;
  const std::string folder = FolderOf(result_names.front());
  const std::vector<std::string> names = NamesIn(folder);
  for (const std::string& result_name : result_names) {
    for (const char* infix : {older_infix, partial_infix}) {
      const std::vector<std::string> found = TemporariesOf(result_name, infix, names);
      leftovers.insert(leftovers.end(), found.begin(), found.end());
    }
  }
  std::sort(leftovers.begin(), leftovers.end());
  return leftovers;
}

std::vector<std::string> CommitTogether(const FolderLock&, std::initializer_list<OutputFile*> files,
                                        const std::vector<std::string>& leftovers) {
  const std::vector<OutputFile*> list(files);
  // Each sync then waits for bytes that are on their way already.
  for (OutputFile* file : list) {
    if (!file->completed_) StartPuttingOnDisk(file->file_);
  }
  for (OutputFile* file : list) file->Complete();
  const std::string folder = FolderOf(list.front()->result_name_);
  std::vector<Switch> steps(list.size());
  for (std::size_t k = 0; k < list.size(); ++k) steps[k].result_name = list[k]->result_name_;
  // The file whose older one couldn't move aside or whose new one couldn't move in, if any.
  std::size_t failed = list.size();
  FileFault fault;
  bool set_aside_synced = false;
  bool moved_in_synced = false;
  bool removed_any = false;
  std::string not_put_back;
  std::vector<std::string> removed;
  std::string warnings;
  {
    // No interrupt between the first rename and the last removal: the folder is all old or
    // all new when one is handled.
    const InterruptsHeld held;
    for (std::size_t k = 0; k < list.size() && failed == list.size(); ++k) {
      if (!MoveOlderAside(steps[k], fault)) failed = k;
    }
    const bool all_set_aside = failed == list.size();
    // A power cut keeps renames in any order until their folder is synced: without this one
    // a new file's move could last and its older file's, or another older file's, be lost.
    set_aside_synced = failed == list.size() && SyncFolder(folder);
    if (failed == list.size() && !set_aside_synced) fault = LastFileFault();
    for (std::size_t k = 0; k < list.size() && failed == list.size() && set_aside_synced; ++k) {
      steps[k].moved_in = PutInPlace(list[k]->temporary_name_, list[k]->result_name_);
      if (!steps[k].moved_in) {
        fault = LastFileFault();
        failed = k;
      }
    }
    if (failed == list.size() && set_aside_synced) {
      std::vector<std::string> names;
      for (OutputFile* file : list) {
        file->Committed();
        names.push_back(file->result_name_);
      }
      NoteWritten(names);
      // The set-aside files go only once the new names are on the disk. Where that fails
      // they stay, the older files that a user may yet need.
      moved_in_synced = SyncFolder(folder);
      if (!moved_in_synced) fault = LastFileFault();
      if (moved_in_synced) removed_any = RemoveSetAsideFiles(steps, leftovers, removed, warnings);
    } else {
      // Every older file was set aside before the first new one moved in.
      not_put_back = PutOlderFilesBack(steps, all_set_aside ? list.size() : failed + 1);
      // So that the older files stand after a power cut too; the message comes all the same.
      SyncFolder(folder);
    }
  }
  if (failed != list.size()) {
    list[failed]->RenameFailed(
        fault, not_put_back.empty() ? " The folder's other files are as they were." : not_put_back);
  }
  if (!set_aside_synced) {
    Error("Couldn't put the new files into \"" + ShownFolder(folder) +
          "\": the system reported a failure (" + ReasonOf(fault) +
          ") when it put the folder on the disk, before they took their names. Check the disk, "
          "then run again." +
          (not_put_back.empty() ? " The folder's files are as they were." : not_put_back));
  }
  if (!moved_in_synced) {
    std::vector<std::string> set_aside;
    for (const Switch& step : steps) {
      if (!step.older_name.empty()) set_aside.push_back(step.older_name);
    }
    std::sort(set_aside.begin(), set_aside.end());
    std::string message = NotOnDiskMessage(list.front()->result_name_, fault);
    if (!set_aside.empty()) {
      message += " The older files stay beside the new ones, as " + ShownNames(set_aside) +
                 ", for a power cut could yet take the new names: once the disk is checked, run "
                 "again, which removes them.";
    }
    Error(message);
  }
  // Nothing is lost where this fails: the new files were on the disk already, and a removed
  // file that a power cut brings back is one that the next run removes.
  if (removed_any) SyncFolder(folder);
  std::cout << ForOutput(warnings) << std::flush;
  return removed;
}

