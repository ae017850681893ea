#include "link/download_all.h"

#include <new>
#include <string>
#include <string_view>

#include "transfer/steps.h"
#include "util/diagnostic.h"
#include "util/file.h"
#include "util/path.h"

namespace termlink {
namespace {

constexpr std::string_view kListName = "DNLLIST.TXT";
constexpr std::string_view kListMissing = "DNLLIST.TXT Datei auf Server nicht gefunden";
// The master-data file goes to every terminal, last, unless the list names it.
constexpr std::string_view kMasterDataName = "IDSTAMM.DTA";

// Appends the BEGIN/END step pair of one file of the download directory.
// Returns 0, or -1 when the file cannot be sized or read.
int AddFileSteps(transfer::TransferContext& context, std::string_view name) {
  // A NUL byte cannot be part of a file name: the file system would see only
  // the name's part before it, while the terminal is told the whole name.
  if (name.find('\0') != std::string_view::npos) return -1;
  std::string serverFile = context.downloadDirectory;
  serverFile.append(name);
  return transfer::AddFileDownloadSteps(context.stepList, serverFile, name);
}

int ListMissing(const transfer::TransferContext& context, std::string* resultLine) {
  transfer::VerbosePrint(context, "%s\n", std::string(kListMissing).c_str());
  *resultLine = kListMissing;
  return transfer::kStatusListMissing;
}

int EndSilently(transfer::TransferContext& context) {
  context.endSilently = true;
  return transfer::kStatusEndedSilently;
}

int Expand(transfer::TransferContext& context, std::string* resultLine) {
  context.downloadDirectory = util::DirectoryPart(context.sourcePath);
  std::string listPath = context.downloadDirectory;
  listPath.append(kListName);
  std::string masterDataPath = context.downloadDirectory;
  masterDataPath.append(kMasterDataName);
  bool addMasterData = util::FileSize(masterDataPath) > 0;

  util::File list;
  std::string why;
  if (list.OpenRead(listPath, &why) != 0) {
    util::Diagnose("Liste %s: %s", listPath.c_str(), why.c_str());
    return ListMissing(context, resultLine);
  }
  std::string line;
  int read;
  while ((read = list.ReadTextLine(&line)) == 1) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.find(kMasterDataName) != std::string::npos) addMasterData = false;
    if (AddFileSteps(context, line) != 0) return EndSilently(context);
  }
  // A list that breaks off while being read is as good as missing.
  if (read < 0) return ListMissing(context, resultLine);
  list.Close();
  if (addMasterData && AddFileSteps(context, kMasterDataName) != 0) return EndSilently(context);
  return 0;
}

}  // namespace

int ExpandDownloadAll(transfer::TransferContext& context, std::string* resultLine) {
  try {
    return Expand(context, resultLine);
  } catch (const std::bad_alloc&) {
    return transfer::kStatusFailed;
  }
}

}  // namespace termlink
