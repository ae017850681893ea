/*
 * Builds the steps of a terminal conversation and appends them to a StepList: a login, an upload
 * with an optional delete, or a download that first sizes and fingerprints the server file. Each
 * step is a three-character code followed by a command. File steps carry the CRC-16 and byte count
 * of their argument, and that argument ends in a tag drawn from RandomTag.
 */
#include "app/steps.h"

#include "codes/crc16.h"
#include "codes/fingerprint.h"
#include "util/file.h"

namespace app {

RandomTag::RandomTag(uint64_t seed) : state_(seed) {}

int RandomTag::Next() {
  // splitmix64: well mixed even for seeds that differ in a few low bits
  // (consecutive seconds).
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Keeps the low 15 bits, so tags range from 0 to 32767.
  return static_cast<int>(z & 0x7FFF);
}

void AddLoginSteps(StepList& list, std::string_view loginText) {
  StepListAdd(list, "200");
  StepListAdd(list, "331USER " + std::string(loginText));
  StepListAdd(list, "230PASS " + std::string(loginText));
}

std::string TerminalFileArgument(std::string_view terminalFile, int tag) {
  std::string argument = "TYP=1 \"";
  argument.append(terminalFile).append("\" /d:").append(std::to_string(tag));
  return argument;
}

std::string TerminalFileStep(std::string_view verb, std::string_view argument) {
  uint16_t crc = codes::Crc16(argument.data(), argument.size(), 0);
  std::string step = "200";
  step.append(verb).append(" ").append(codes::Crc16Text(crc)).append(" ");
  // For the argument TYP=1 "A.dta" /d:7 (18 bytes), the step is 200UPLOADFILE, a blank, the CRC
  // text, a blank, 18, a blank and the argument.
  step.append(std::to_string(argument.size())).append(" ").append(argument);
  return step;
}

void AddUploadSteps(TransferContext& context, RandomTag& tags) {
  StepListAdd(context.stepList,
              TerminalFileStep("UPLOADFILE", TerminalFileArgument(context.sourcePath, tags.Next())));
  if (context.deleteFlag == 1) {
    StepListAdd(context.stepList,
                TerminalFileStep("DELETEFILE", TerminalFileArgument(context.sourcePath, tags.Next())));
  }
}

int AddDownloadSteps(TransferContext& context) {
  int64_t size = util::FileSize(context.sourcePath);
  // A missing or empty file gives -1 before any field of the context changes or any step is added.
  if (size <= 0) return -1;
  std::string fingerprint;
  if (codes::FileFingerprint(context.sourcePath, &fingerprint) != 0) return -1;
  context.fileFingerprint = fingerprint;
  context.fileSize = size;
  context.sizeText = std::to_string(size);
  StepListAdd(context.stepList,
              DownloadBeginStep(context.destinationPath, context.sizeText, context.fileFingerprint));
  StepListAdd(context.stepList, kDownloadEndStep);
  return 0;
}

}  // namespace app
