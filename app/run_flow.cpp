#include "app/run_flow.h"

#include <ctime>

#include "app/command_line.h"
#include "app/usage.h"
#include "transfer/console.h"
#include "transfer/outcome.h"
#include "transfer/request.h"
#include "transfer/script.h"
#include "transfer/steps.h"
#include "transfer/texts.h"
#include "util/clock.h"
#include "util/diagnostic.h"
#include "util/path.h"
#include "util/termination.h"

namespace app {

namespace {

using transfer::Outcome;
using transfer::TransferRequest;
using transfer::TransferType;
namespace texts = transfer::texts;

// The audit row names the user by the directory that holds the server file.
std::string AuditUser(const TransferRequest& request, const Outcome& outcome) {
  switch (request.type) {
    case TransferType::kUpload:
      return util::HoldingDirectoryName(request.destination);
    case TransferType::kDownloadAll:
      return util::HoldingDirectoryName(outcome.downloadDirectory);
    case TransferType::kDownload:
      break;
  }
  return util::HoldingDirectoryName(request.source);
}

// The file the audit row names: the source path; for DNLA that went well,
// the whole directory (texts::kAllDataFiles); for DNLA that did not, the file
// it ended at (being sent, else the last one the list named), else the
// source path.
std::string AuditFile(const TransferRequest& request, const Outcome& outcome) {
  if (request.type != TransferType::kDownloadAll) return request.source;
  if (outcome.Succeeded()) {
    return outcome.downloadDirectory + std::string(texts::kAllDataFiles.view());
  }
  if (!outcome.file.empty()) return outcome.file;
  return request.source;
}

void WriteAudit(const TransferRequest& request, const Outcome& outcome,
                const transfer::Console& console, AuditSink& audit) {
  // A stop asked for meanwhile waits for the row. The row goes to the sink
  // even when it could not connect: the sink keeps it for a later run.
  util::StopHold hold;
  audit.Open(console.stream());
  audit.WriteRow(AuditUser(request, outcome), transfer::TransferTypeName(request.type),
                 AuditFile(request, outcome), request.terminal, outcome.resultLine);
}

// The status of a command line the run refuses, after saying why.
int Refuse(const CommandLine& line, const transfer::Console& console) {
  switch (line.verdict) {
    case Verdict::kTerminalNameTooLong:
      util::Diagnose("Befehlszeile: Terminalname \"%s\" hat %u Zeichen, erlaubt sind hoechstens %u",
                     line.refused.c_str(), static_cast<unsigned>(line.refused.size()),
                     static_cast<unsigned>(kTerminalNameLimit - 1));
      console.Verbose("%s\n", texts::kTerminalNameTooLong.c_str());
      return kStatusBadArgument;
    case Verdict::kBadDeleteFlag:
      util::Diagnose(
          "Befehlszeile: Flag \"%s\" ist weder 0 noch 1 (1 = Terminal-Datei nach dem "
          "Upload loeschen)",
          line.refused.c_str());
      console.Verbose("%s\n", texts::kBadDeleteFlag.c_str());
      return kStatusBadArgument;
    case Verdict::kUsage:
    case Verdict::kRun:
      break;
  }
  if (line.argumentCount < 4) {
    util::Diagnose(
        "Befehlszeile: %u Argumente, noetig sind mindestens 4 (TransferTyp Terminalname "
        "QuellDatei ZielDatei)",
        static_cast<unsigned>(line.argumentCount));
  } else {
    util::Diagnose("Befehlszeile: unbekannter TransferTyp \"%s\" (DNL, DNLA oder UPL)",
                   line.refused.c_str());
  }
  PrintBanner(console.stream());
  PrintUsage(console.stream());
  return kStatusBadCommandLine;
}

}  // namespace

int RunTransfer(std::vector<std::string> args, std::FILE* out, const RunServices& services) {
  const CommandLine line = ParseCommandLine(std::move(args));
  const transfer::Console console(out, line.request.verbose);
  if (line.verdict != Verdict::kRun) return Refuse(line, console);
  const TransferRequest& request = line.request;

  console.Verbose("%s%s\n\r", texts::kTransferStart.c_str(), util::TimestampText().c_str());
  console.Verbose("%s\n\r", texts::kBuildingScript.c_str());

  std::string loginText = std::string(transfer::kLoginPrefix) + util::TimestampText();
  transfer::RandomTag tags(static_cast<uint64_t>(std::time(nullptr)));
  transfer::Script script;
  if (transfer::BuildScript(request, loginText, tags, &script) != 0) {
    return transfer::kStatusEndedSilently;
  }

  Outcome outcome = termlink::RunDialogue(request, std::move(script), *services.connector,
                                          services.link, console);
  if (outcome.kind == transfer::OutcomeKind::kEndedSilently) return outcome.status;

  console.Verbose("%s%s", texts::kTransferEnd.c_str(), util::TimestampText().c_str());
  if (services.audit != nullptr) WriteAudit(request, outcome, console, *services.audit);
  console.PrintResult(outcome.resultLine);
  return outcome.status;
}

}  // namespace app
