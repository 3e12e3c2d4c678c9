#include "tests/e2e/driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "builder/image_builder.h"

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty gives the empty string; the fallback stands in for an unset one
// only.
std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Splits at any white space and knows no quotes, so a launcher whose path holds a space can't be
// given. Empty text gives no words.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Long enough for an emulator's first start; a program that has not ended by then hangs.
constexpr auto run_limit = std::chrono::seconds(120);
// How long a program must stay blocked to show that it waits for input.
constexpr auto settle_time = std::chrono::milliseconds(400);

// Reads what is there on the program's output streams, waiting at most `wait`; notes the
// program's end once both streams are closed.
void Pump(Session& session, std::chrono::milliseconds wait) {
  if (session.ended) return;
  // A stream that has already ended holds -1, which poll skips without events, so one stream may
  // close long before the other.
  pollfd fds[2] = {{session.out, POLLIN, 0}, {session.err, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) return;
  char buffer[65536];
  for (int k = 0; k < 2; ++k) {
    // POLLHUP can come without POLLIN once the writer is gone and nothing is left to read. The
    // read must still be made then, since its result of 0 is what closes the descriptor.
    if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP)) == 0) continue;
    const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
    std::string& text = k == 0 ? session.outcome.out : session.outcome.err;
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else {
      close(fds[k].fd);
      (k == 0 ? session.out : session.err) = -1;
    }
  }
  // The program's end is inferred from the end of both streams, so a descendant that keeps one of
  // them open delays it. waitpid then blocks until the child itself exits, and reaps it.
  if (session.out < 0 && session.err < 0) {
    int status = 0;
    waitpid(session.pid, &status, 0);
    // An exit with status 1 gives 1; a death by SIGKILL, signal 9, gives 128 + 9 = 137.
    session.outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    session.ended = true;
    if (session.in >= 0) close(session.in);
    session.in = -1;
  }
}

// Reads while `until` is false, the program runs and the time limit is not reached.
template <typename Until>
void PumpUntil(Session& session, Until until, std::chrono::steady_clock::duration limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the first read, so text that has already arrived costs no wait.
  // Slices of 20 ms bring the test round again even when the program prints nothing.
  while (!session.ended && !until() && std::chrono::steady_clock::now() < end) {
    Pump(session, std::chrono::milliseconds(20));
  }
}

// Windows ends console lines with CR LF; files are never touched by this.
std::string ConsoleText(const std::string& text) {
  if (!UnderLauncher()) return text;
  std::string plain;
  for (std::size_t k = 0; k < text.size(); ++k) {
    // Only a CR directly before an LF goes: "a\r\n" becomes "a\n", while a lone CR, or one that
    // ends the text read so far, stays.
    if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
    plain += text[k];
  }
  return plain;
}

}  // namespace

bool UnderLauncher() { return !Words(Setting("E2E_LAUNCHER", "")).empty(); }

std::string NameOnDisk(const std::string& name) {
  if (!UnderLauncher()) return name;
  // Code page 1252 differs from Latin-1 in 0x80-0x9F only; its five unused bytes there
  // stand for themselves.
  static const char16_t from_0x80[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string utf8;
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Outside the table the byte is its own code point. 0xE9 stays U+00E9 and becomes the two
    // bytes C3 A9; 0x80 becomes U+20AC and takes three, E2 82 AC.
    const char16_t unit = byte >= 0x80 && byte < 0xA0 ? from_0x80[byte - 0x80] : byte;
    if (unit < 0x80) {
      utf8 += static_cast<char>(unit);
    } else if (unit < 0x800) {
      utf8 += static_cast<char>(0xC0 | unit >> 6);
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | unit >> 12);
      utf8 += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return utf8;
}

std::string PathAsSeen(const std::string& folder) {
  // The folder must exist, or canonical throws. Links in the path are resolved, as they are in a
  // process's own working directory: "/tmp/x" gives "Z:\tmp\x" under the launcher.
  const std::string path = fs::canonical(folder).string();
  if (!UnderLauncher()) return path;
  std::string seen = "Z:";
  for (const char c : path) seen += c == '/' ? '\\' : c;
  return seen;
}

Files FilesIn(const std::string& folder) {
  Files files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    // Lexically: a link must be listed under its own name, not its target's.
    const std::string path = entry.path().lexically_relative(folder).generic_string();
    // This test must come first: is_fifo and is_directory follow a link and would answer for its
    // target.
    if (entry.is_symlink()) {
      files[path] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_fifo()) {
      // Opened to be read, a pipe with no writer would hold the test up.
      files[path] = "<pipe>";
    } else if (entry.is_directory()) {
      files[path + "/"] = "";
    } else {
      files[path] = ReadWholeFile(entry.path().string());
    }
  }
  return files;
}

void PutFiles(const std::string& folder, const Files& files) {
  for (const auto& file : files) {
    const fs::path path = fs::path(folder) / file.first;
    // A path that ends in "/" makes a folder and its bytes are ignored. Links and pipes can't be
    // made this way: an entry "<pipe>" would become a file with that text.
    if (!file.first.empty() && file.first.back() == '/') {
      fs::create_directories(path);
    } else {
      fs::create_directories(path.parent_path());
      WriteWholeFile(path.string(), file.second);
    }
  }
}

std::string DiffFiles(const Files& expected, const Files& actual) {
  std::ostringstream diff;
  for (const auto& file : expected) {
    const auto found = actual.find(file.first);
    if (found == actual.end()) {
      diff << "missing: " << file.first << "\n";
    } else if (found->second != file.second) {
      const std::string& want = file.second;
      const std::string& got = found->second;
      // When one text is the start of the other, `at` stops at the shorter length: "ab" against
      // "abc" differs at byte 2.
      std::size_t at = 0;
      while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
      diff << "differs: " << file.first << " (" << got.size() << " bytes, expected " << want.size()
           << "; first difference at byte " << at << ")\n";
    }
  }
  for (const auto& file : actual) {
    if (expected.count(file.first) == 0) diff << "unexpected: " << file.first << "\n";
  }
  return diff.str();
}

Session Start(const std::string& program, const std::string& folder, bool as_user,
              const std::vector<std::string>& arguments, bool err_on_terminal,
              const std::vector<std::string>& wrapper) {
  // A write to a program that has already ended would otherwise kill the test; with the signal
  // ignored the write fails and Send stops.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words = wrapper;
  if (as_user) {
    words.insert(words.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  for (const std::string& word : Words(Setting("E2E_LAUNCHER", ""))) words.push_back(word);
  // The words run from the outside in: wrapper, setpriv, launcher, program, arguments. The child
  // changes folder before the exec, so a relative E2E_BIN_DIR would be looked up from `folder`.
  words.push_back(Setting("E2E_BIN_DIR", E2E_DEFAULT_BIN_DIR) + "/" + program +
                  Setting("E2E_SUFFIX", ""));
  words.insert(words.end(), arguments.begin(), arguments.end());

  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::abort();
  if (!err_on_terminal) {
    if (pipe(err) != 0) std::abort();
  } else {
    // The terminal's far end is read as the pipe's would be; it reports the end of the
    // program as an error (EIO), which Pump takes as the end of the stream.
    err[0] = posix_openpt(O_RDWR | O_NOCTTY);
    if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) std::abort();
    err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY);
    if (err[1] < 0) std::abort();
  }
  Session session;
  session.pid = fork();
  if (session.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its copy of in[1] above all: while it held the writing end of its own
    // input, it would never see that input end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when the exec failed. _exit leaves the test's copied stdio buffers and exit
    // handlers alone, which exit would run a second time.
    _exit(127);
  }
  // The parent's copies of the child's ends must go too. With out[1] or err[1] open here the
  // streams would never report their end, and `ended` would stay false.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  session.in = in[1];
  session.out = out[0];
  session.err = err[0];
  return session;
}

void Send(Session& session, const std::string& text) {
  std::size_t sent = 0;
  while (session.in >= 0 && sent < text.size()) {
    const ssize_t put = write(session.in, text.data() + sent, text.size() - sent);
    // A short write goes on from `sent`; a failed one, as after the program's end, drops the rest
    // without a word.
    if (put <= 0) break;
    sent += static_cast<std::size_t>(put);
  }
}

bool WaitForOut(Session& session, const std::string& text) {
  PumpUntil(
      session, [&] { return ConsoleText(session.outcome.out).find(text) != std::string::npos; },
      run_limit);
  // PumpUntil also returns at the program's end or at the limit, so the text is looked for once
  // more.
  return ConsoleText(session.outcome.out).find(text) != std::string::npos;
}

bool WaitForErr(Session& session, const std::string& text) {
  PumpUntil(
      session, [&] { return ConsoleText(session.outcome.err).find(text) != std::string::npos; },
      run_limit);
  return ConsoleText(session.outcome.err).find(text) != std::string::npos;
}

bool WaitForOutToEndWith(Session& session, const std::string& text) {
  const std::string& out = session.outcome.out;
  auto ends_with_text = [&] {
    return out.size() >= text.size() &&
           out.compare(out.size() - text.size(), text.size(), text) == 0;
  };
  PumpUntil(session, ends_with_text, run_limit);
  return ends_with_text();
}

long PeakMemoryKib(const Session& session) {
  std::ifstream status("/proc/" + std::to_string(session.pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // atol skips the blanks after the colon and stops at the unit, so "VmHWM:  1234 kB" gives
    // 1234.
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

bool Ends(Session& session) {
  PumpUntil(
      session, [] { return false; }, run_limit);
  return session.ended;
}

bool KeepsRunning(Session& session) {
  // The condition is never true, so a program that does keep running costs the whole settle_time.
  PumpUntil(
      session, [] { return false; }, settle_time);
  return !session.ended;
}

Outcome Close(Session& session) { return CloseWithin(session, run_limit); }

Outcome CloseWithin(Session& session, std::chrono::milliseconds limit) {
  if (session.in >= 0) close(session.in);
  session.in = -1;
  PumpUntil(
      session, [] { return false; }, limit);
  // The signal goes to the process that Start forked, which is the wrapper when there is one.
  // Pumping on afterwards collects the last output and the status.
  if (!session.ended) {
    kill(session.pid, SIGKILL);
    PumpUntil(
        session, [] { return false; }, run_limit);
  }
  Outcome outcome = session.outcome;
  // The copy is converted; the session keeps its text as the program wrote it.
  outcome.out = ConsoleText(outcome.out);
  outcome.err = ConsoleText(outcome.err);
  return outcome;
}

Outcome RunProgram(const std::string& program, const std::string& folder, const std::string& input,
                   bool as_user, const std::vector<std::string>& arguments) {
  // Every program writes a prompt, a usage or a message before it ends. Under a launcher a
  // run that ends having written nothing at all, and failed, never started the program:
  // Wine under load did so twice in some thousands of starts here. It is started again once.
  for (int start = 0;; ++start) {
    Session session = Start(program, folder, as_user, arguments);
    Send(session, input);
    const Outcome outcome = Close(session);
    if (start > 0 || !UnderLauncher() || outcome.status == 0 || !outcome.out.empty() ||
        !outcome.err.empty()) {
      return outcome;
    }
  }
}
