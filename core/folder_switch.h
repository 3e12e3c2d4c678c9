// slotread's switch of a gametype folder's files: its three results committed as one while
// the folder is held, the older files set aside and removed, and what a switch cut short
// by a power cut or a forced kill left behind there.
#ifndef CORE_FOLDER_SWITCH_H_
#define CORE_FOLDER_SWITCH_H_

#include <initializer_list>
#include <string>
#include <vector>

#include "core/output.h"
#include "core/platform.h"

// Commits files of one folder as one, while the caller holds that folder's lock, taken
// before the files were made: all of them take their names, or none does and every older
// result is as it was (the message names the file that failed). Another run that takes
// the lock meanwhile waits, so that the folder ends with one run's files. Then removes
// `leftovers`, what a run cut short left there (LeftoversOf, asked under the same lock
// before these files were made), and returns those removed; a file that can't be removed
// is named in a warning, and the results stand.
//
// Every moment leaves a folder in which running the same commit again gives all the new
// files, and nothing older goes before all the new ones have their names, whatever a
// power cut keeps of what was not synced (POSIX syncs a new file's folder entry only with
// its folder): each older file is moved aside, the folder synced (the temporaries' entries
// with it), each new file moved in, the folder synced, the set-aside files and the
// leftovers removed, the folder synced. Interrupts wait from the first move to the last
// removal, and are then told that the files are whole. The files' bytes go to the disk side
// by side. The three folder syncs cost slotread about a millisecond: a run over an older
// extraction took 4.4 to 4.7 ms on ext4 (medians of 60 runs), where one sync after all the
// renames took 3.4 to 3.6.
std::vector<std::string> CommitTogether(const FolderLock& held,
                                        std::initializer_list<OutputFile*> files,
                                        const std::vector<std::string>& leftovers);

// What a run cut short (by a power cut or a forced kill) while it committed these results
// together left beside them: files named as TemporaryName names the results' set-aside
// files and temporaries, with six letters or digits, sorted. The results lie in one folder.
std::vector<std::string> LeftoversOf(const std::vector<std::string>& result_names);

#endif  // CORE_FOLDER_SWITCH_H_
