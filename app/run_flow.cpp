#include "app/run_flow.h"

#include <ctime>

#include "app/usage.h"
#include "link/dialogue.h"
#include "transfer/steps.h"
#include "transfer/texts.h"
#include "util/clock.h"
#include "util/diagnostic.h"
#include "util/path.h"
#include "util/std_streams.h"
#include "util/termination.h"
#include "util/text.h"

namespace app {

namespace {

using transfer::TransferContext;

// The names a transfer type is known by (the first 4 characters of argument
// 1, upper-cased).
constexpr std::string_view kTransferTypes[] = {"DNL", "UPL", "DNLA"};

constexpr size_t kTerminalNameLimit = 50;

bool IsTransferType(std::string_view type) {
  for (std::string_view known : kTransferTypes) {
    if (type == known) return true;
  }
  return false;
}

int RefuseCommandLine(const TransferContext& context) {
  PrintBanner(context.console);
  PrintUsage(context.console);
  return kStatusBadCommandLine;
}

// Reads the verbose switch: the first of arguments 5 to 7 that reads "/D" in
// any case. Each argument looked at is upper-cased on the way.
void ReadVerboseSwitch(std::vector<std::string>& args, TransferContext& context) {
  for (size_t i = 5; i <= 7 && i < args.size(); ++i) {
    if (util::UpperInPlace(args[i]) == "/D") {
      context.verbose = true;
      return;
    }
  }
}

// The audit row names the user by the directory that holds the server file.
std::string AuditUser(const TransferContext& context) {
  if (context.transferType == "UPL") return util::HoldingDirectoryName(context.destinationPath);
  if (context.transferType == "DNLA") return util::HoldingDirectoryName(context.downloadDirectory);
  return util::HoldingDirectoryName(context.sourcePath);
}

// The file the audit row names: the source path; for DNLA that went well,
// the whole directory ("Alle Dta-Dateien"); for DNLA that did not, the file
// being sent when it ended, else the last file the list named, else the
// source path.
std::string AuditFile(const TransferContext& context) {
  if (context.transferType != "DNLA") return context.sourcePath;
  if (context.resultText.find("250") != std::string::npos) {
    return context.downloadDirectory + "Alle Dta-Dateien";
  }
  if (!context.sendingFile.empty()) return context.sendingFile;
  for (auto step = context.stepList.rbegin(); step != context.stepList.rend(); ++step) {
    if (step->kind == transfer::StepKind::kDownloadBegin) return step->serverFile;
  }
  return context.sourcePath;
}

void WriteAudit(const TransferContext& context, AuditSink& audit) {
  // A stop asked for meanwhile waits for the row. The row goes to the sink
  // even when it could not connect: the sink keeps it for a later run.
  util::StopHold hold;
  audit.Open(context.console);
  audit.WriteRow(AuditUser(context), context.transferType, AuditFile(context), context.terminalName,
                 context.resultText);
}

}  // namespace

int RunTransfer(std::vector<std::string> args, TransferContext& context,
                const RunServices& services) {
  if (args.size() < 5) return RefuseCommandLine(context);
  ReadVerboseSwitch(args, context);

  std::string type = args[1].substr(0, 4);
  context.transferType = util::UpperInPlace(type);
  if (!IsTransferType(context.transferType)) return RefuseCommandLine(context);

  if (args[2].size() >= kTerminalNameLimit) {
    transfer::VerbosePrint(context, "Terminalname zu lang !!!\n");
    return kStatusBadArgument;
  }
  context.terminalName = args[2];
  context.sourcePath = args[3];
  context.destinationPath = args[4];

  if (context.transferType == "UPL" && args.size() > 5) {
    long long flag = util::LeadingInteger(args[5]);
    if (flag != 0 && flag != 1) {
      transfer::VerbosePrint(context, "%.*s",
                             static_cast<int>(transfer::texts::kBadDeleteFlag.view().size()),
                             transfer::texts::kBadDeleteFlag.view().data());
      return kStatusBadArgument;
    }
    context.deleteFlag = flag == 1;
  }

  transfer::VerbosePrint(context, "Start Transfer - %s\n\r", util::TimestampText().c_str());
  transfer::VerbosePrint(context, "Befehlsfolge festlegen.\n\r");

  std::string loginText = std::string(transfer::kLoginPrefix) + util::TimestampText();
  transfer::AddLoginSteps(context.stepList, loginText);
  if (context.transferType == "DNL") {
    if (transfer::AddDownloadSteps(context) != 0) return transfer::kStatusEndedSilently;
  } else if (context.transferType == "UPL") {
    transfer::RandomTag tags(static_cast<uint64_t>(std::time(nullptr)));
    transfer::AddUploadSteps(context, tags);
  }

  int status = termlink::RunDialogueOn(context, services.createChannel);
  if (context.endSilently) return transfer::kStatusEndedSilently;

  transfer::VerbosePrint(context, "Ende Transfer - %s", util::TimestampText().c_str());
  if (services.audit != nullptr) WriteAudit(context, *services.audit);
  // Whether the result line reached the console counts, not what came before.
  std::clearerr(context.console);
  transfer::ConsolePrint(context, "%s\n", context.resultText.c_str());
  if (std::string why; util::FlushStream(context.console, &why) != 0) {
    util::Diagnose("Ergebnis nicht ausgegeben: %s", why.c_str());
  }
  return status;
}

}  // namespace app
