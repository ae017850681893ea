// The state of one transfer run. `main` owns the one instance and hands it to
// the stages that read or write it; nothing here is process-wide.
#ifndef ZUBRINOX_APP_TRANSFER_CONTEXT_H_
#define ZUBRINOX_APP_TRANSFER_CONTEXT_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/step_list.h"

namespace app {

// The port every terminal listens on and the bound on every network wait.
inline constexpr uint16_t kTerminalPort = 5010;
inline constexpr int kNetworkTimeoutSeconds = 30;

// The longest result line a run reports (and stores in its audit row).
inline constexpr size_t kResultTextMax = 323;

struct TransferContext {
  // "DNL", "UPL" or "DNLA" (at most 4 characters, upper-cased).
  std::string transferType;
  // The terminal to connect to: a host name or a dotted IPv4 address.
  std::string terminalName;
  // Argument 3: the server file (DNL), the terminal file (UPL) or the server
  // directory (DNLA). For DNLA it names the file being sent.
  std::string sourcePath;
  // Argument 4: the terminal file (DNL), the server file (UPL) or a dummy.
  std::string destinationPath;
  // 1 adds the DELETEFILE step after an upload.
  int deleteFlag = 0;
  // 1 prints progress lines and error messages on the console.
  int verbose = 0;
  // Where progress lines and messages go.
  std::FILE* console = stdout;

  // The script of the conversation and the index of its current step.
  StepList stepList;
  int stepCursor = 0;

  // The file being downloaded: its size, the size as decimal text, and its
  // fingerprint (32 upper-case hex digits).
  int64_t fileSize = 0;
  std::string sizeText;
  std::string fileFingerprint;
  // DNLA: the server directory that holds the list and the files.
  std::string downloadDirectory;

  // The one result line of the run (at most kResultTextMax characters).
  std::string resultText;

  // Set when the run must end at once with status -1, printing nothing and
  // writing no audit row (a file to download could not be sized).
  bool endSilently = false;

  // Network parameters: fixed for the tool, shorter in tests.
  uint16_t port = kTerminalPort;
  int timeoutSeconds = kNetworkTimeoutSeconds;
};

// Stores text as the run's result line, cut to kResultTextMax characters.
void SetResultText(TransferContext& context, std::string_view text);

// Prints to the context's console, as printf does.
void ConsolePrint(const TransferContext& context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Prints only when the run is verbose.
void VerbosePrint(const TransferContext& context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace app

#endif  // ZUBRINOX_APP_TRANSFER_CONTEXT_H_
