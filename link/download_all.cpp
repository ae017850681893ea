#include "link/download_all.h"

#include <new>
#include <string>
#include <string_view>

#include "codes/fingerprint.h"
#include "util/file.h"
#include "util/path.h"

namespace termlink {
namespace {

constexpr std::string_view kListName = "DNLLIST.TXT";
// The master-data file goes to every terminal, last, unless the list names it.
constexpr std::string_view kMasterDataName = "IDSTAMM.DTA";

// Points the context at one file of the download directory and appends its
// BEGIN/END step pair. Returns 0, or -1 when the file cannot be sized or read.
int AddFileSteps(app::TransferContext& context, std::string_view name) {
  // A NUL byte cannot be part of a file name: the file system would see only
  // the name's part before it, while the terminal is told the whole name.
  if (name.find('\0') != std::string_view::npos) return -1;
  context.sourcePath = context.downloadDirectory;
  context.sourcePath.append(name);
  context.destinationPath.assign(name);
  int64_t size = util::FileSize(context.sourcePath);
  if (size < 0) return -1;
  if (codes::FileFingerprint(context.sourcePath, &context.fileFingerprint) != 0) return -1;
  context.fileSize = size;
  context.sizeText = std::to_string(size);
  app::StepListAdd(context.stepList,
                   app::DownloadBeginStep(name, context.sizeText, context.fileFingerprint));
  app::StepListAdd(context.stepList, app::kDownloadEndStep);
  return 0;
}

int Expand(app::TransferContext& context) {
  context.downloadDirectory = util::DirectoryPart(context.sourcePath);
  std::string listPath = context.downloadDirectory;
  listPath.append(kListName);
  std::string masterDataPath = context.downloadDirectory;
  masterDataPath.append(kMasterDataName);
  bool addMasterData = util::FileSize(masterDataPath) > 0;

  util::File list;
  if (list.OpenRead(listPath) != 0) {
    app::VerbosePrint(context, "DNLLIST.TXT Datei auf Server nicht gefunden\n");
    app::SetResultText(context, "DNLLIST.TXT Datei auf Server nicht gefunden");
    return 98;
  }
  std::string line;
  int read;
  while ((read = list.ReadTextLine(&line)) == 1) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.find(kMasterDataName) != std::string::npos) addMasterData = false;
    if (AddFileSteps(context, line) != 0) {
      context.endSilently = true;
      return -1;
    }
  }
  // A list that breaks off while being read is as good as missing.
  if (read < 0) {
    app::VerbosePrint(context, "DNLLIST.TXT Datei auf Server nicht gefunden\n");
    app::SetResultText(context, "DNLLIST.TXT Datei auf Server nicht gefunden");
    return 98;
  }
  list.Close();
  if (addMasterData && AddFileSteps(context, kMasterDataName) != 0) {
    context.endSilently = true;
    return -1;
  }
  return 0;
}

}  // namespace

int ExpandDownloadAll(app::TransferContext& context) {
  try {
    return Expand(context);
  } catch (const std::bad_alloc&) {
    return 99;
  }
}

}  // namespace termlink
