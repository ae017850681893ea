// Builds the script of a conversation for each transfer type: the greeting,
// the login, and the type's own steps.
#ifndef ZUBRINOX_TRANSFER_STEPS_H_
#define ZUBRINOX_TRANSFER_STEPS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/request.h"
#include "transfer/script.h"

namespace transfer {

// The prefix of the login text; the 14 timestamp digits of the run follow it.
inline constexpr std::string_view kLoginPrefix = "BRAXOLT";

// A source of the random tags in upload and delete commands: 0 to 32767,
// seeded once per run.
class RandomTag {
 public:
  explicit RandomTag(uint64_t seed);
  int Next();

 private:
  uint64_t state_;
};

// Appends the greeting step and the two login steps for loginText.
void AddLoginSteps(StepList& list, std::string_view loginText);

// Returns the argument text of an upload or delete command:
// "TYP=1 \"terminalFile\" /d:tag".
std::string TerminalFileArgument(std::string_view terminalFile, int tag);

// Returns "200" + verb + " " + crc + " " + length + " " + argument, where crc
// is the "%04x" CRC-16 of the argument text and length its character count.
std::string TerminalFileStep(std::string_view verb, std::string_view argument);

// Appends the UPL steps for the terminal file request.source: the upload
// command and, with request.deleteAfterUpload, the delete command (each with
// a fresh tag).
void AddUploadSteps(const TransferRequest& request, RandomTag& tags, StepList& list);

// Sizes and fingerprints the file at serverFile and appends its download
// steps: the BEGIN step, which names terminalFile on the terminal, and the
// END step. Returns 0, or -1 when the file cannot be sized or read (nothing
// appended).
int AddFileDownloadSteps(StepList& list, std::string_view serverFile,
                         std::string_view terminalFile);

// Appends the DNL steps: the server file request.source goes to the
// terminal file request.destination. Returns 0, or -1 when the file is
// empty or cannot be read (nothing appended).
int AddDownloadSteps(const TransferRequest& request, StepList& list);

// Makes the script of a run: the login with loginText, then the type's
// steps; download-all's list is left to be expanded once the terminal is
// connected. Returns 0, or -1 when the file of a DNL is empty or cannot be
// read.
int BuildScript(const TransferRequest& request, std::string_view loginText, RandomTag& tags,
                Script* script);

}  // namespace transfer

#endif  // ZUBRINOX_TRANSFER_STEPS_H_
