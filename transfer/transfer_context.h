// The state of one transfer run. `main` owns the one instance and hands it to
// the stages that read or write it; nothing here is process-wide. Each field
// has one writer, named beside it: the run flow sets the run's parameters
// before the conversation, the script's builders make the steps, the dialogue
// keeps the conversation's own state and the result line.
#ifndef ZUBRINOX_TRANSFER_TRANSFER_CONTEXT_H_
#define ZUBRINOX_TRANSFER_TRANSFER_CONTEXT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "transfer/step_list.h"

namespace transfer {

// The port every terminal listens on and the bound on every network wait.
inline constexpr uint16_t kTerminalPort = 5010;
inline constexpr int kNetworkTimeoutSeconds = 30;

// The longest result line a run reports (and stores in its audit row).
inline constexpr size_t kResultTextMax = 323;

// The statuses a run ends with besides 0 (success), a terminal's reply code
// and a channel's error code (the exit status is made from them:
// app/run_flow.h).
// A payload, a local file or memory failed: the file could not be opened,
// read or stored, an upload's length or CRC did not agree.
inline constexpr int kStatusFailed = 99;
// Download-all found no list file in the server directory.
inline constexpr int kStatusListMissing = 98;
// The terminal refused a step with a reply whose code does not read as a
// number, so that a refusal never looks like success.
inline constexpr int kStatusUnreadableCode = 999;
// A file to download could not be sized or read: the run ends at once,
// printing nothing and writing no audit row.
inline constexpr int kStatusEndedSilently = -1;

struct TransferContext {
  // Set by the run flow from the command line:
  // "DNL", "UPL" or "DNLA" (at most 4 characters, upper-cased).
  std::string transferType;
  // The terminal to connect to: a host name or a dotted IPv4 address.
  std::string terminalName;
  // Argument 3: the server file (DNL), the terminal file (UPL) or a path in
  // the server directory (DNLA).
  std::string sourcePath;
  // Argument 4: the terminal file (DNL), the server file (UPL) or a dummy.
  std::string destinationPath;
  // Adds the DELETEFILE step after an upload.
  bool deleteFlag = false;
  // Prints progress lines and error messages on the console.
  bool verbose = false;
  // Where progress lines and messages go.
  std::FILE* console = stdout;
  // Network parameters: fixed for the tool, shorter in tests.
  uint16_t port = kTerminalPort;
  int timeoutSeconds = kNetworkTimeoutSeconds;

  // Made by the script's builders (steps.h; for DNLA, download-all once
  // connected): the script of the conversation.
  StepList stepList;
  // Set by download-all: the server directory that holds the list and the
  // files (DNLA).
  std::string downloadDirectory;
  // Set by download-all when the run must end at once with
  // kStatusEndedSilently, printing nothing and writing no audit row (a
  // listed file could not be sized or read).
  bool endSilently = false;

  // Kept by the dialogue: the index of the current step, the server file of
  // the download step last reached (DNLA: the file being sent, or refused),
  // and the one result line of the run (at most kResultTextMax characters).
  int stepCursor = 0;
  std::string sendingFile;
  std::string resultText;
};

// Stores text as the run's result line, cut to kResultTextMax characters.
void SetResultText(TransferContext& context, std::string_view text);

// Prints to the context's console, as printf does.
void ConsolePrint(const TransferContext& context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Prints only when the run is verbose.
void VerbosePrint(const TransferContext& context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace transfer

#endif  // ZUBRINOX_TRANSFER_TRANSFER_CONTEXT_H_
