// Fuzzes the download list reader: ExpandDownloadAll over a fuzzed
// "DNLLIST.TXT" in a folder with a few real files.
//
// Input: one control byte, then the list's content. Control byte: bit 0 the
// source path ends in '\' instead of '/', bit 1 the master data file is
// empty, bit 2 verbose.
//
// Besides the sanitizers it checks the steps against the list read here on
// its own: one BEGIN/END pair per line (CR LF or LF ends a line; a last line
// may have none) naming the file with its size and fingerprint, then the
// master data unless a line names it or it is empty; -1 as
// soon as a line names no readable file.

#include "transfer/download_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codes/fingerprint.h"
#include "fuzz/fuzz_check.h"
#include "transfer/script.h"
#include "transfer/step_list.h"
#include "util/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMasterData = "IDSTAMM.DTA";

// The folder every run works in: a few files, one in a subfolder, the list,
// which each run rewrites, and the master data, rewritten when a run wants
// other content than the run before.
struct Folder {
  util::ScratchDir dir;
  std::string prefix = dir.Prefix();
  std::string master = "<missing>";
  // The list, open once and rewritten by every run.
  int listFd = -1;
  // The BEGIN step text of each name already read whose file no run
  // changes (null: the name names no regular file).
  std::map<std::string, std::optional<std::string>, std::less<>> stable;

  // The number of entries in the folder.
  size_t Entries() const { return util::CountEntries(dir.path()); }

  Folder() {
    dir.Put("A.DTA", "alpha\nzeile 2\n");
    dir.Put("B.DTA", "bravo");
    dir.Put("LEER.DTA", "");
    dir.Put("leser.dta", "123456789");
    fs::create_directory(dir.path() / "SUB");
    dir.Put("SUB/C.DTA", "charlie");
    listFd = ::open((dir.path() / "DNLLIST.TXT").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    util::FuzzRequire(listFd >= 0, "the list cannot be made");
  }
  ~Folder() { ::close(listFd); }

  void WriteList(std::string_view list) const {
    util::FuzzRequire(
        ::ftruncate(listFd, 0) == 0 &&
            ::pwrite(listFd, list.data(), list.size(), 0) == static_cast<ssize_t>(list.size()),
        "the list cannot be written");
  }
};

// The content of the regular file that name (relative to the folder, with '\'
// or '/' between its parts) names; false when it names none.
bool ReadListedFile(const Folder& folder, std::string_view name, std::string* content) {
  if (name.find('\0') != std::string_view::npos) return false;
  std::string native = folder.prefix;
  for (char c : name) native += c == '\\' ? '/' : c;
  std::error_code error;
  if (!fs::is_regular_file(native, error)) return false;
  std::ifstream in(native, std::ios::binary);
  if (!in) return false;
  content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The lines of the list as a text-mode reader gives them, without line ends.
std::vector<std::string_view> ListLines(std::string_view list) {
  std::vector<std::string_view> lines;
  while (!list.empty()) {
    size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    if (line.size() >= 1 && line.back() == '\r' && end != std::string_view::npos) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return lines;
}

// The text of the BEGIN step the file `name` with `content` should get.
std::string BeginStep(std::string_view name, std::string_view content) {
  return "200DOWNLOADFILE BEGIN TYP=1 \"" + std::string(name) + "\" " +
         std::to_string(content.size()) + " /C:" + codes::FingerprintOf(name, content);
}

constexpr std::string_view kEndStep = "250DOWNLOADFILE END ";
constexpr size_t kStableNames = 50000;

// The BEGIN step text the file that name names should get; none when it
// names no regular file. Names whose file no run changes (no "..", neither
// the list nor the master data) are read once.
std::optional<std::string> ExpectedBeginStep(Folder& folder, std::string_view name) {
  auto known = folder.stable.find(name);
  if (known != folder.stable.end()) return known->second;
  std::optional<std::string> begin;
  std::string content;
  if (ReadListedFile(folder, name, &content)) begin = BeginStep(name, content);
  std::string native = folder.prefix;
  for (char c : name) native += c == '\\' ? '/' : c;
  const fs::path normal = fs::path(native).lexically_normal();
  if (name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos &&
      normal != fs::path(folder.prefix + "DNLLIST.TXT") &&
      normal != fs::path(folder.prefix + std::string(kMasterData))) {
    // Bounded, so that a long campaign's names do not fill the memory.
    if (folder.stable.size() >= kStableNames) folder.stable.clear();
    folder.stable.emplace(std::string(name), begin);
  }
  return begin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static Folder folder;
  static std::FILE* console = std::fopen("/dev/null", "w");
  if (size < 1) return 0;
  const unsigned control = input[0];
  std::string_view list(reinterpret_cast<const char*>(input) + 1, size - 1);
  folder.WriteList(list);
  const std::string master = (control & 2) != 0 ? "" : "stammdaten";
  if (folder.master != master) {
    folder.dir.Put(kMasterData, master);
    folder.master = master;
  }

  transfer::Script script;
  script.listSource = folder.dir.path().string() + ((control & 1) != 0 ? "\\" : "/");
  const std::vector<std::string> login = {"200", "331USER x", "230PASS x"};
  for (const std::string& step : login) script.steps.push_back(transfer::PlainStep(step));

  std::string line;
  const int status = transfer::ExpandDownloadAll(
      script, transfer::Console(console, ((control >> 2) & 1) != 0), &line);

  std::vector<std::string> expected = login;
  bool addMaster = !master.empty();
  int expectedStatus = 0;
  // The server file of each BEGIN step, by its index.
  std::map<size_t, std::string> serverFiles;
  for (std::string_view name : ListLines(list)) {
    if (name.find(kMasterData) != std::string_view::npos) addMaster = false;
    std::optional<std::string> begin = ExpectedBeginStep(folder, name);
    if (!begin) {
      expectedStatus = -1;
      break;
    }
    expected.push_back(std::move(*begin));
    expected.emplace_back(kEndStep);
    serverFiles[expected.size() - 2] = script.listSource + std::string(name);
  }
  if (expectedStatus == 0 && addMaster) {
    expected.push_back(BeginStep(kMasterData, master));
    expected.emplace_back(kEndStep);
    serverFiles[expected.size() - 2] = script.listSource + std::string(kMasterData);
  }

  util::FuzzRequire(status == expectedStatus, "wrong status");
  util::FuzzRequire(line.empty(), "a result line without a missing list");
  // The pairs before an unreadable file may be there; nothing else. Each
  // BEGIN step carries the server file its line names.
  const transfer::StepList& steps = script.steps;
  util::FuzzRequire(status == 0 ? steps.size() == expected.size() : steps.size() <= expected.size(),
                    "steps beyond the readable files");
  for (size_t i = 0; i < steps.size(); ++i) {
    util::FuzzRequire(steps[i].text == expected[i], "steps differ from the list");
    auto file = serverFiles.find(i);
    const transfer::StepKind kind = i < login.size()            ? transfer::StepKind::kPlain
                                    : file != serverFiles.end() ? transfer::StepKind::kDownloadBegin
                                                                : transfer::StepKind::kDownloadEnd;
    util::FuzzRequire(steps[i].kind == kind, "a step of the wrong kind");
    if (file != serverFiles.end()) {
      util::FuzzRequire(steps[i].serverFile == file->second,
                        "a BEGIN step names another server file");
    }
  }
  util::FuzzRequire(folder.Entries() == 7, "the folder changed");
  return 0;
}
