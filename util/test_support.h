// Helpers for tests: a scratch directory of real files and a console whose
// output can be read back.
#ifndef ZUBRINOX_UTIL_TEST_SUPPORT_H_
#define ZUBRINOX_UTIL_TEST_SUPPORT_H_

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// A directory of its own under the system's temporary directory, removed with
// everything in it when the owner goes.
class ScratchDir {
 public:
  ScratchDir();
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

// Returns the number of entries in the folder at path (0 when it cannot be
// read). Quick: no path is made per entry.
size_t CountEntries(const std::filesystem::path& dir);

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

}  // namespace util

#endif  // ZUBRINOX_UTIL_TEST_SUPPORT_H_
