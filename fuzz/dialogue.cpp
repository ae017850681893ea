// Fuzzes the reply handling of the dialogue engine: RunDialogue against a
// scripted terminal, with a fixed script of steps and fuzzed replies.
//
// Input: one control byte, then the replies, separated by "\n~\n" (an empty
// reply is a receive that finds nothing). Control byte: bits 0-1 the script
// (0 DNL of a small file, 1 UPL, 2 UPL with delete, 3 DNLA of a list of two
// files and the master data), bit 2 verbose, bit 3 the connect completed at
// once (no error recorded), bit 4 the connection fails after the last reply
// instead of going silent, bits 5-7 a send that fails (0 none, k the send
// with index k - 1).
//
// Besides the sanitizers it checks that the commands sent are the script's
// commands in order, that every download sends exactly the file its step
// names, that success means the whole script was accepted (and, for an
// upload, the file stored), and that the connection is closed at the end.
#include "link/dialogue.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "codes/crc16.h"
#include "fuzz/fuzz_check.h"
#include "link/testing/scripted_terminal.h"
#include "transfer/download_all.h"
#include "transfer/outcome.h"
#include "transfer/request.h"
#include "transfer/script.h"
#include "transfer/step_list.h"
#include "transfer/steps.h"
#include "util/testing/test_support.h"

namespace {

constexpr std::string_view kSeparator = "\n~\n";
constexpr std::string_view kLogin = "BRAXOLT01022026120000";
constexpr uint64_t kTagSeed = 20260201;

// The files every run works with; written once per process and never changed
// by a run.
struct Files {
  util::ScratchDir dir;
  std::string download = dir.Put("Leser.dta", "123456789");
  std::string upload = (dir.path() / "upload.dta").string();

  Files() {
    dir.Put("A.DTA", "alpha\nzeile 2\n");
    dir.Put("B.DTA", "bravo");
    dir.Put("IDSTAMM.DTA", "stammdaten");
    dir.Put("DNLLIST.TXT", "A.DTA\r\nB.DTA\n");
  }

  // The number of entries in the folder.
  size_t Entries() const { return util::CountEntries(dir.path()); }
};

// The request of the chosen transfer.
transfer::TransferRequest Request(const Files& files, unsigned kind) {
  transfer::TransferRequest request;
  request.terminal = "127.0.0.1";
  switch (kind) {
    case 0:
      request.type = transfer::TransferType::kDownload;
      request.source = files.download;
      request.destination = "Leser.dta";
      break;
    case 1:
    case 2:
      request.type = transfer::TransferType::kUpload;
      request.source = "Bewegungsdaten.dta";
      request.destination = files.upload;
      request.deleteAfterUpload = kind == 2;
      break;
    default:
      request.type = transfer::TransferType::kDownloadAll;
      request.source = files.dir.Prefix();
      request.destination = "xxx";
      break;
  }
  return request;
}

// The name a BEGIN command gives between its first two double quotes.
std::string NamedFile(std::string_view command) {
  size_t open = command.find('"');
  size_t close = command.find('"', open + 1);
  return std::string(command.substr(open + 1, close - open - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static Files files;
  static std::FILE* console = std::fopen("/dev/null", "w");
  if (size < 1) return 0;
  const unsigned control = input[0];
  std::string_view replies(reinterpret_cast<const char*>(input) + 1, size - 1);
  std::filesystem::remove(files.upload);

  const transfer::TransferRequest request = Request(files, control & 3);
  transfer::Script script;
  transfer::RandomTag tags(kTagSeed);
  util::FuzzRequire(transfer::BuildScript(request, kLogin, tags, &script) == 0,
                    "download file missing");
  // The steps the dialogue walks: download-all's list expanded as the
  // dialogue expands it once connected.
  transfer::Script expanded = script;
  const transfer::Console quiet(console);
  if (!expanded.listSource.empty()) {
    std::string line;
    util::FuzzRequire(transfer::ExpandDownloadAll(expanded, quiet, &line) == 0, "list missing");
  }

  termlink::ScriptedTerminal terminal;
  terminal.SetAsyncConnect((control & 8) == 0);
  for (size_t at = 0;;) {
    size_t next = replies.find(kSeparator, at);
    std::string_view reply = replies.substr(at, next == std::string_view::npos ? next : next - at);
    if (reply.empty()) {
      terminal.AddSilence();
    } else {
      terminal.AddReceive(reply);
    }
    if (next == std::string_view::npos) break;
    at = next + kSeparator.size();
  }
  if ((control & 16) != 0) terminal.AddReceiveError(10054);
  if (unsigned failing = control >> 5; failing != 0) {
    terminal.FailSend(static_cast<int>(failing - 1), failing % 2 != 0 ? 10054 : 10053);
  }

  const transfer::Outcome outcome =
      termlink::RunDialogue(request, script, terminal, termlink::LinkSettings(),
                            transfer::Console(console, ((control >> 2) & 1) != 0));
  const int status = outcome.status;

  const transfer::StepList& steps = expanded.steps;
  util::FuzzRequire(outcome.resultLine.size() <= transfer::kResultTextMax, "result line too long");
  util::FuzzRequire(!terminal.IsOpen(), "connection left open");

  // The sends: the commands of steps 1, 2, ... in order, each BEGIN command
  // followed by the bytes of the file it names, each END command carrying
  // the CRC of those bytes.
  size_t step = 1;
  bool payloadDue = false;
  std::string payloadFile;
  std::string payload;
  auto checkPayload = [&] {
    if (!payloadDue) return;
    std::string name =
        request.type == transfer::TransferType::kDownloadAll ? payloadFile : "Leser.dta";
    util::FuzzRequire(payload == files.dir.Get(name), "download sent other bytes");
    payloadDue = false;
    payload.clear();
  };
  for (const std::string& sent : terminal.sends()) {
    std::string command;
    if (step < steps.size()) {
      command = transfer::StepCommand(steps[step]);
      if (steps[step].kind == transfer::StepKind::kDownloadEnd) {
        command += codes::Crc16Text(codes::Crc16(payload.data(), payload.size(), 0));
      }
    }
    if (payloadDue && sent != command + "\r\n") {
      payload += sent;
      continue;
    }
    checkPayload();
    util::FuzzRequire(step < steps.size(), "more commands sent than the script holds");
    util::FuzzRequire(sent == command + "\r\n", "a command was sent out of order");
    if (steps[step].kind == transfer::StepKind::kDownloadBegin) {
      payloadDue = true;
      payloadFile = NamedFile(command);
    }
    ++step;
  }
  // A download that failed after its bytes were sent ends without its END
  // command; one that sent nothing sent no bytes.
  if (payloadDue && !payload.empty()) checkPayload();

  if (status == 0) {
    util::FuzzRequire(outcome.Succeeded(), "status 0 without success");
    util::FuzzRequire(step == steps.size(), "success without every command sent");
    util::FuzzRequire(
        !outcome.resultLine.starts_with("Fehler") && !outcome.resultLine.starts_with("ERROR"),
        "success with an error line");
    if (request.type == transfer::TransferType::kUpload) {
      util::FuzzRequire(std::filesystem::exists(files.upload),
                        "upload reported without a stored file");
    }
  }
  util::FuzzRequire(files.Entries() == (std::filesystem::exists(files.upload) ? 6u : 5u),
                    "a temporary file was left behind");
  return 0;
}
