// What one run was asked to do: the transfer type, the terminal, the two
// paths and the switches, as the command line gave them. Made once, before
// the run starts, and read-only from then on.
#ifndef ZUBRINOX_TRANSFER_REQUEST_H_
#define ZUBRINOX_TRANSFER_REQUEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace transfer {

// The port every terminal listens on and the bound on every network wait.
inline constexpr uint16_t kTerminalPort = 5010;
inline constexpr int kNetworkTimeoutSeconds = 30;

enum class TransferType {
  kDownload,     // DNL: one server file to the terminal
  kDownloadAll,  // DNLA: every file the server directory's list names
  kUpload,       // UPL: one terminal file to the server
};

// The name a type is given on the command line and in the audit row: "DNL",
// "DNLA" or "UPL".
std::string_view TransferTypeName(TransferType type);

// The type a name stands for (the name as given, already upper-cased);
// nothing for an unknown name.
std::optional<TransferType> TransferTypeNamed(std::string_view name);

struct TransferRequest {
  TransferType type = TransferType::kDownload;
  // The terminal to connect to: a host name or a dotted IPv4 address.
  std::string terminal;
  // Argument 3: the server file (DNL), the terminal file (UPL) or a path in
  // the server directory (DNLA).
  std::string source;
  // Argument 4: the terminal file (DNL), the server file (UPL) or a dummy.
  std::string destination;
  // UPL: the terminal file is deleted once it is stored.
  bool deleteAfterUpload = false;
  // Progress lines and messages go to the console.
  bool verbose = false;
};

}  // namespace transfer

#endif  // ZUBRINOX_TRANSFER_REQUEST_H_
