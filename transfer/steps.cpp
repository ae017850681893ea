/*
 * Turns a TransferRequest into a Script's steps: three login steps first, then the type's own. DNL
 * sizes and fingerprints the server file now, UPL adds upload and optional delete commands with
 * tags from one RandomTag, and DNLA only records where its list lives. Tags come from the caller's
 * RandomTag, so the order of Next calls decides which tag each command gets.
 */
#include "transfer/steps.h"

#include "codes/crc16.h"
#include "transfer/file_fingerprint.h"
#include "util/diagnostic.h"
#include "util/file.h"

namespace transfer {

RandomTag::RandomTag(uint64_t seed) : state_(seed) {}

int RandomTag::Next() {
  // splitmix64: well mixed even for seeds that differ in a few low bits
  // (consecutive seconds).
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Keeping the low 15 bits gives the range 0 to 32767.
  return static_cast<int>(z & 0x7FFF);
}

void AddLoginSteps(StepList& list, std::string_view loginText) {
  list.push_back(PlainStep("200"));
  list.push_back(PlainStep("331USER " + std::string(loginText)));
  list.push_back(PlainStep("230PASS " + std::string(loginText)));
}

std::string TerminalFileArgument(std::string_view terminalFile, int tag) {
  std::string argument = "TYP=1 \"";
  // For example, "Bewegungsdaten.dta" and tag 4711 give "TYP=1 \"Bewegungsdaten.dta\" /d:4711", 34
  // characters.
  argument.append(terminalFile).append("\" /d:").append(std::to_string(tag));
  return argument;
}

std::string TerminalFileStep(std::string_view verb, std::string_view argument) {
  // The CRC starts from 0 and covers only the argument text; that 34-character argument gives
  // "fc61".
  uint16_t crc = codes::Crc16(argument.data(), argument.size(), 0);
  std::string step = "200";
  step.append(verb).append(" ").append(codes::Crc16Text(crc)).append(" ");
  step.append(std::to_string(argument.size())).append(" ").append(argument);
  return step;
}

void AddUploadSteps(const TransferRequest& request, RandomTag& tags, StepList& list) {
  std::string upload =
      TerminalFileStep("UPLOADFILE", TerminalFileArgument(request.source, tags.Next()));
  // The upload draws its tag before the delete, and only the upload step is kUpload; the delete is
  // a plain step.
  list.push_back(Step{std::move(upload), StepKind::kUpload, {}, 0});
  if (request.deleteAfterUpload) {
    list.push_back(PlainStep(
        TerminalFileStep("DELETEFILE", TerminalFileArgument(request.source, tags.Next()))));
  }
}

namespace {

// Fingerprints the file at serverFile, whose size is known, and appends its
// BEGIN and END steps; returns 0, or -1 when it cannot be read.
int AddSizedFileSteps(StepList& list, std::string_view serverFile, std::string_view terminalFile,
                      int64_t size) {
  std::string fingerprint;
  if (FileFingerprint(serverFile, &fingerprint) != 0) return -1;
  list.push_back(DownloadBeginStep(terminalFile, serverFile, size, fingerprint));
  list.push_back(DownloadEndStep());
  return 0;
}

}  // namespace

int AddFileDownloadSteps(StepList& list, std::string_view serverFile,
                         std::string_view terminalFile) {
  std::string why;
  // A negative size means the file could not be sized, with the reason left in why.
  int64_t size = util::FileSize(serverFile, &why);
  if (size < 0) {
    // %.*s is used because a string_view need not end in a null byte.
    util::Diagnose("Quelldatei %.*s: %s", static_cast<int>(serverFile.size()), serverFile.data(),
                   why.c_str());
    return -1;
  }
  return AddSizedFileSteps(list, serverFile, terminalFile, size);
}

int AddDownloadSteps(const TransferRequest& request, StepList& list) {
  // The file is sized once: a DNL refuses an empty one.
  std::string why;
  int64_t size = util::FileSize(request.source, &why);
  if (size < 0) util::Diagnose("Quelldatei %s: %s", request.source.c_str(), why.c_str());
  if (size == 0) util::Diagnose("Quelldatei %s: leer", request.source.c_str());
  // A zero size is refused here, while AddFileDownloadSteps accepts it; both failures return
  // before anything is appended.
  if (size <= 0) return -1;
  return AddSizedFileSteps(list, request.source, request.destination, size);
}

int BuildScript(const TransferRequest& request, std::string_view loginText, RandomTag& tags,
                Script* script) {
  // The login steps stay in script->steps even when the DNL part fails with -1.
  AddLoginSteps(script->steps, loginText);
  switch (request.type) {
    case TransferType::kDownload:
      return AddDownloadSteps(request, script->steps);
    case TransferType::kUpload:
      AddUploadSteps(request, tags, script->steps);
      return 0;
    case TransferType::kDownloadAll:
      // No download steps are added yet: the list is expanded once the terminal is connected.
      script->listSource = request.source;
      return 0;
  }
  // Reached only for a value outside the enum.
  return 0;
}

}  // namespace transfer
