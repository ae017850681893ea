#include "transfer/download_all.h"

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

#include "transfer/outcome.h"
#include "transfer/steps.h"
#include "transfer/texts.h"
#include "util/diagnostic.h"
#include "util/file.h"
#include "util/path.h"

namespace transfer {
namespace {

constexpr std::string_view kListName = "DNLLIST.TXT";
constexpr std::string_view kListMissing = "DNLLIST.TXT Datei auf Server nicht gefunden";
// The master-data file goes to every terminal, last, unless the list names it.
constexpr std::string_view kMasterDataName = "IDSTAMM.DTA";

// Appends the BEGIN/END step pair of one file of the download directory.
// Returns 0, or -1 when the file cannot be sized or read.
int AddFileSteps(Script& script, std::string_view name) {
  // A NUL byte cannot be part of a file name: the file system would see only
  // the name's part before it, while the terminal is told the whole name.
  if (name.find('\0') != std::string_view::npos) return -1;
  std::string serverFile = script.downloadDirectory;
  serverFile.append(name);
  return AddFileDownloadSteps(script.steps, serverFile, name);
}

int ListMissing(const Console& console, std::string* resultLine) {
  console.Verbose("%s\n", std::string(kListMissing).c_str());
  *resultLine = kListMissing;
  return kStatusListMissing;
}

// How a reading of the list ended.
enum class ListEnd { kRead, kMissing, kTooManyEntries, kNameTooLong, kStopped };

// Reads the list at listPath a line at a time, within its bounds, and hands
// each name (the line without its line end) to take, which returns false to
// stop. Says on standard error why a list cannot be read or is refused.
template <typename Take>
ListEnd ReadList(const std::string& listPath, Take take) {
  util::File list;
  std::string why;
  if (list.OpenRead(listPath, &why) != 0) {
    util::Diagnose("Liste %s: %s", listPath.c_str(), why.c_str());
    return ListEnd::kMissing;
  }
  std::string line;
  size_t entries = 0;
  int read;
  while ((read = list.ReadTextLine(&line, kListNameMax)) == 1) {
    if (++entries > kListEntriesMax) {
      util::Diagnose("Liste %s: mehr als %s Eintraege, sie wird nicht gesendet", listPath.c_str(),
                     std::to_string(kListEntriesMax).c_str());
      return ListEnd::kTooManyEntries;
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!take(line)) return ListEnd::kStopped;
  }
  if (read == -2) {
    util::Diagnose("Liste %s: Zeile %s laenger als %s Bytes, sie wird nicht gesendet",
                   listPath.c_str(), std::to_string(entries + 1).c_str(),
                   std::to_string(kListNameMax).c_str());
    return ListEnd::kNameTooLong;
  }
  // A list that breaks off while being read is as good as missing.
  if (read < 0) {
    util::Diagnose("Liste %s: nicht lesbar", listPath.c_str());
    return ListEnd::kMissing;
  }
  return ListEnd::kRead;
}

// The run's status and result line for a reading that did not end well.
int ListRefused(const Console& console, ListEnd end, std::string* resultLine) {
  switch (end) {
    case ListEnd::kTooManyEntries:
      *resultLine = texts::kListTooManyEntries.view();
      return kStatusFailed;
    case ListEnd::kNameTooLong:
      *resultLine = texts::kListNameTooLong.view();
      return kStatusFailed;
    default:
      return ListMissing(console, resultLine);
  }
}

int Expand(Script& script, const Console& console, std::string* resultLine) {
  script.downloadDirectory = util::DirectoryPart(script.listSource);
  std::string listPath = script.downloadDirectory;
  listPath.append(kListName);

  // Counted first, so that a list past its bounds is refused before any file
  // is sized, and the steps take their room at once.
  size_t entries = 0;
  ListEnd end = ReadList(listPath, [&](const std::string&) {
    ++entries;
    return true;
  });
  if (end != ListEnd::kRead) return ListRefused(console, end, resultLine);
  const size_t before = script.steps.size();
  script.steps.reserve(before + 2 * (entries + 1));
  std::string masterDataPath = script.downloadDirectory;
  masterDataPath.append(kMasterDataName);
  bool addMasterData = util::FileSize(masterDataPath) > 0;

  end = ReadList(listPath, [&](const std::string& name) {
    if (name.find(kMasterDataName) != std::string::npos) addMasterData = false;
    return AddFileSteps(script, name) == 0;
  });
  if (end == ListEnd::kStopped) return kStatusEndedSilently;
  if (end != ListEnd::kRead) {
    // The list changed since it was counted: none of it goes.
    script.steps.resize(before);
    return ListRefused(console, end, resultLine);
  }
  if (addMasterData && AddFileSteps(script, kMasterDataName) != 0) return kStatusEndedSilently;
  return 0;
}

}  // namespace

int ExpandDownloadAll(Script& script, const Console& console, std::string* resultLine) {
  try {
    return Expand(script, console, resultLine);
  } catch (const std::bad_alloc&) {
    return kStatusFailed;
  }
}

}  // namespace transfer
