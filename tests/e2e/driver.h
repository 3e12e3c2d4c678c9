// Runs the real programs in a fresh folder with console input piped in, and reads back
// what they printed, how they ended and what they left on disk.
//
// Settings (environment of the test run, not of the programs):
//   E2E_BIN_DIR   folder of the programs (default: this build's own)
//   E2E_LAUNCHER  command put before each program, words split at spaces (e.g. "wine")
//   E2E_SUFFIX    ending of the program files (e.g. ".exe")
#ifndef TESTS_E2E_DRIVER_H_
#define TESTS_E2E_DRIVER_H_

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

// Whether the programs run through a launcher (an emulator), where a few cases mean nothing.
bool UnderLauncher();

// The name under which Linux holds a file that the program was given `name` for. Under the
// launcher (Wine) a narrow name is read in the Windows code page 1252, as Wine does under a
// UTF-8 locale, and stored in UTF-8; elsewhere it is `name` itself.
std::string NameOnDisk(const std::string& name);
// The folder's full path as a program standing in it sees it: under the launcher (Wine) the
// Linux root is drive Z: and the separator a backslash.
std::string PathAsSeen(const std::string& folder);

// What a folder holds: each file's path relative to it with its bytes; each folder's path
// ends in "/" and maps to ""; a symbolic link maps to "-> " and its target, a pipe to
// "<pipe>".
using Files = std::map<std::string, std::string>;
Files FilesIn(const std::string& folder);
// Puts the files into the folder (folders first made).
void PutFiles(const std::string& folder, const Files& files);
// "" when equal, else a line for each path that is missing, unexpected or different.
std::string DiffFiles(const Files& expected, const Files& actual);

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

// A program running in a folder, its console input held open until Close.
struct Session {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  Outcome outcome;
  bool ended = false;
};
// `as_user` runs it as an unprivileged user (uid and gid 65534) instead of root; `arguments`
// go on its command line; `err_on_terminal` gives it a pseudo-terminal as its error stream
// instead of a pipe; `wrapper` is a command put before the program and its launcher (strace,
// say), which runs it as its child.
Session Start(const std::string& program, const std::string& folder, bool as_user = false,
              const std::vector<std::string>& arguments = {}, bool err_on_terminal = false,
              const std::vector<std::string>& wrapper = {});
void Send(Session& session, const std::string& text);
// Reads output until the stream holds `text` or the program ends; true if it appeared.
bool WaitForOut(Session& session, const std::string& text);
bool WaitForErr(Session& session, const std::string& text);
// Reads output until it ends with `text` or the program ends; true if it does. It looks at
// the output's end only, as the program wrote it (CR LF under a launcher), so that a long
// listing costs no more than a short one.
bool WaitForOutToEndWith(Session& session, const std::string& text);
// The most memory that the running program has had resident, in KiB (VmHWM in its
// /proc/PID/status), or -1 when it can't be read: for a Linux program run without a
// launcher or another user. Its own, unlike ru_maxrss, which counts the test's memory too
// as the child had it before its exec.
long PeakMemoryKib(const Session& session);
// Reads output for a while; true if the program is still running after it.
bool KeepsRunning(Session& session);
// Reads output until the program ends, console input still open; true if it ended.
bool Ends(Session& session);
// Ends console input and waits for the program to end.
Outcome Close(Session& session);
// The same, but a program still running after `limit` is killed (status 128 + 9).
Outcome CloseWithin(Session& session, std::chrono::milliseconds limit);

// Runs a program with all of `input` piped in and console input then ended. Under a
// launcher, a run that failed having written nothing, which never started the program, is
// started again once.
Outcome RunProgram(const std::string& program, const std::string& folder, const std::string& input,
                   bool as_user = false, const std::vector<std::string>& arguments = {});

#endif  // TESTS_E2E_DRIVER_H_
