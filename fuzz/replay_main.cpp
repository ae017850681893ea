// Runs a fuzz target without libFuzzer, as an ordinary test: the empty input
// first, then every file named on the command line and every regular file
// under every folder named there (sorted by path), each once, in a buffer of
// exactly its size as libFuzzer passes it (so that the address sanitizer sees
// a read beyond the end).
//
// Usage: <target>_replay CORPUS... (files or folders)
//
// Exit status: 0 when every input ran; 1 when a file cannot be read or a
// folder holds no file (a corpus that went missing must not pass as empty);
// 2 without arguments. An input that breaks one of the target's checks ends
// the program as the check decides (an abort), after its name was printed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "util/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size);

namespace {

namespace fs = std::filesystem;

// Puts the inputs the argument names into *inputs: the file itself, or the
// regular files under the folder, sorted. Returns false (and says why) when
// it names nothing readable or a folder without files.
bool Collect(const fs::path& argument, std::vector<fs::path>* inputs) {
  std::error_code error;
  if (!fs::is_directory(argument, error)) {
    inputs->push_back(argument);
    return true;
  }
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(argument, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error)) found.push_back(it->path());
  }
  if (error) {
    std::fprintf(stderr, "%s: %s\n", argument.string().c_str(), error.message().c_str());
    return false;
  }
  if (found.empty()) {
    std::fprintf(stderr, "%s: no inputs in this folder\n", argument.string().c_str());
    return false;
  }
  std::sort(found.begin(), found.end());
  inputs->insert(inputs->end(), found.begin(), found.end());
  return true;
}

// Feeds size bytes of data to the target from a buffer of exactly that size.
void Feed(const char* data, size_t size) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
  std::copy(data, data + size, buffer.get());
  LLVMFuzzerTestOneInput(buffer.get(), size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS... (files or folders of inputs)\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!Collect(argv[i], &inputs)) return 1;
  }

  Feed(nullptr, 0);
  for (const fs::path& input : inputs) {
    // Only regular files: a named FIFO or a device would block or not end.
    util::File file;
    std::string why;
    std::string bytes;
    int64_t size = file.OpenRead(input.string(), &why) == 0 ? file.Size() : -1;
    if (size >= 0) {
      bytes.resize(static_cast<size_t>(size));
      if (file.ReadFull(bytes.data(), bytes.size()) != size) size = -1;
    }
    if (size < 0) {
      std::fprintf(stderr, "%s: cannot be read: %s\n", input.string().c_str(),
                   why.empty() ? "read error" : why.c_str());
      return 1;
    }
    std::printf("%s (%zu bytes)\n", input.string().c_str(), bytes.size());
    std::fflush(stdout);
    Feed(bytes.data(), bytes.size());
  }
  std::printf("%zu inputs and the empty one ran\n", inputs.size());
  return 0;
}
