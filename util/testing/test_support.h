// Helpers for tests: a scratch directory of real files, a console whose
// output can be read back, and runs of other programs with their output
// captured.
#ifndef ZUBRINOX_UTIL_TEST_SUPPORT_H_
#define ZUBRINOX_UTIL_TEST_SUPPORT_H_

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// A directory of its own under the system's temporary directory, named
// zubrinox-<tag>-<random digits>, removed with everything in it when the
// owner goes.
class ScratchDir {
 public:
  ScratchDir() : ScratchDir("test") {}
  explicit ScratchDir(std::string_view tag);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The directory as a path text ending in a separator.
  std::string Prefix() const;
  // Writes bytes (untranslated) to the named file in the directory; returns
  // its path.
  std::string Put(std::string_view name, std::string_view bytes) const;
  // Returns the bytes of the named file, or "<missing>" when it does not exist.
  std::string Get(std::string_view name) const;
  // Returns the names of the files in the directory, sorted.
  std::vector<std::string> List() const;

 private:
  std::filesystem::path path_;
};

// Returns the bytes of the file at path, or "<missing>" when it cannot be
// opened.
std::string FileBytes(const std::filesystem::path& path);

// Writes bytes (untranslated) to the file at path, replacing it, with the
// folders above it created as needed. Returns 0, or -1 when it could not be
// written whole.
int WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// Returns the names of the entries in the folder at dir, sorted (none when it
// cannot be read).
std::vector<std::string> FolderNames(const std::filesystem::path& dir);

// Returns the number of entries in the folder at path (0 when it cannot be
// read). Quick: no path is made per entry.
size_t CountEntries(const std::filesystem::path& dir);

// Returns data as the server stores an uploaded text: each LF as CR LF (the
// reference the tests hold stored uploads to).
std::string AsServerText(std::string_view data);

// Returns everything written to the stream, read from its start; leaves the
// stream positioned at its end.
std::string StreamText(std::FILE* stream);

// A console backed by a temporary file.
class CapturedConsole {
 public:
  CapturedConsole();
  ~CapturedConsole();
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  std::FILE* file() const { return file_; }
  // Everything printed so far.
  std::string Text() const;

 private:
  std::FILE* file_;
};

// Program runs (POSIX builds only).

// What one program run left behind.
struct RunResult {
  // The exit status (0-255), or -1 when the program did not exit normally.
  int exitCode = -1;
  // True when the time bound ran out (see AwaitProgram).
  bool timedOut = false;
  // The signal that ended the program, or 0 when it exited (or timed out).
  int signal = 0;
  std::string out;
  std::string err;
};

// A signal to send a running program `afterMs` milliseconds after its start
// (none when signal is 0; nothing is sent to a program that has ended).
struct StopRequest {
  int signal = 0;
  int afterMs = 0;
};

// Runs program (a path, or a name looked up on PATH) with args in folder cwd
// (this process's own when empty), with `environment` entries ("NAME=value")
// added to the inherited ones or replacing them, standard input empty, and
// waits at most timeoutMs; a program still running then is killed.
// *result holds the exit status and both output streams. A fileSizeLimit of
// 0 or more caps the size of every file the program writes (RLIMIT_FSIZE,
// with SIGXFSZ ignored, so that a write beyond it fails as on a full disk).
// `stop` as described there.
void RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd, const std::vector<std::string>& environment, int timeoutMs,
                RunResult* result, int64_t fileSizeLimit = -1, StopRequest stop = {});

// Starts program as RunProgram does, but with the descriptors in, out and err
// as its standard streams (-1: that stream closed), and returns at once: the process id, or -1 when
// no process could be made. The caller waits for it with AwaitProgram.
int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, const std::vector<std::string>& environment, int in,
                 int out, int err, int64_t fileSizeLimit = -1);

// Waits up to timeoutMs for the started program pid to end. *result's
// exitCode and signal then say how it ended; when time runs out, timedOut is
// set and the program is killed (and waited for) with killWhenLate, else left
// running. out and err are not touched.
void AwaitProgram(int pid, int timeoutMs, bool killWhenLate, RunResult* result);

}  // namespace util

#endif  // ZUBRINOX_UTIL_TEST_SUPPORT_H_
