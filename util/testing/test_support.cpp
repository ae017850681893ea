/*
 * Implements the shared test helpers on plain files: scratch directories, whole-file reads and
 * writes in binary mode, sorted folder listings, an entry count, the server's line-ending form of
 * a text, and a temp-file console read back through StreamText. ScratchDir's Put, Get and List
 * forward to WriteBytes, FileBytes and FolderNames on paths under its own directory, and its
 * destructor removes the whole tree. CountEntries reads the folder with opendir and readdir rather
 * than std::filesystem.
 */
#include "util/testing/test_support.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

namespace util {

namespace fs = std::filesystem;

size_t CountEntries(const fs::path& dir) {
  // The unique_ptr closes the listing on every way out; when opendir fails it holds null, the loop
  // never runs and the count is 0.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.string().c_str()), ::closedir);
  size_t count = 0;
  while (listing != nullptr) {
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    // The "." and ".." entries that readdir reports are not counted: a folder holding a and b
    // gives 2.
    count += name != "." && name != "..";
  }
  return count;
}

ScratchDir::ScratchDir(std::string_view tag) {
  std::random_device random;
  // Two random values in hex make the name; while create_directory returns false because that name
  // already exists, a new name is drawn.
  for (;;) {
    std::ostringstream name;
    name << "zubrinox-" << tag << "-" << std::hex << random() << random();
    path_ = fs::temp_directory_path() / name.str();
    if (fs::create_directory(path_)) break;
  }
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Appending an empty element adds the trailing separator: /tmp/zubrinox-test-1f becomes
// /tmp/zubrinox-test-1f/.
std::string ScratchDir::Prefix() const { return (path_ / "").string(); }

std::string ScratchDir::Put(std::string_view name, std::string_view bytes) const {
  fs::path file = path_ / name;
  WriteBytes(file, bytes);
  return file.string();
}

std::string ScratchDir::Get(std::string_view name) const { return FileBytes(path_ / name); }

std::vector<std::string> ScratchDir::List() const { return FolderNames(path_); }

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int WriteBytes(const fs::path& path, std::string_view bytes) {
  std::error_code ignored;
  // A failure to make the parent folders is not reported here; it shows up as a failed open and so
  // a result of -1.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the state checked next also covers errors that only show when
  // the bytes are written out.
  out.close();
  return out ? 0 : -1;
}

std::vector<std::string> FolderNames(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // For a folder that cannot be read, ec is set and the loop runs over nothing, so the list is
  // empty.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

CapturedConsole::CapturedConsole() : file_(std::tmpfile()) {}

CapturedConsole::~CapturedConsole() {
  // tmpfile may have returned null, so only an opened stream is closed.
  if (file_ != nullptr) std::fclose(file_);
}

std::string AsServerText(std::string_view data) {
  std::string text;
  // Room for one CR per eight bytes is reserved up front; a text with more LFs just makes the
  // string grow.
  text.reserve(data.size() + data.size() / 8);
  for (char c : data) {
    // Every LF gets a CR in front, even one already preceded by CR: "a\r\n" becomes "a\r\r\n".
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

std::string StreamText(std::FILE* stream) {
  // Flushing first makes output still in the stream's buffer part of what is read back from the
  // start.
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, n);
  // Seeking back to the end lets later writes append after what was just read.
  std::fseek(stream, 0, SEEK_END);
  return text;
}

std::string CapturedConsole::Text() const { return StreamText(file_); }

}  // namespace util
