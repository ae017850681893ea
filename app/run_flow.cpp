#include "app/run_flow.h"

#include <ctime>

#include "app/steps.h"
#include "app/usage.h"
#include "link/dialogue.h"
#include "util/clock.h"
#include "util/path.h"
#include "util/text.h"

namespace app {

namespace {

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
  return 99;
}

// Reads the verbose switch: the first of arguments 5 to 7 that reads "/D" in
// any case. Each argument looked at is upper-cased on the way.
void ReadVerboseSwitch(std::vector<std::string>& args, TransferContext& context) {
  for (size_t i = 5; i <= 7 && i < args.size(); ++i) {
    if (util::UpperInPlace(args[i]) == "/D") {
      context.verbose = 1;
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

void WriteAudit(TransferContext& context, AuditSink& audit) {
  if (audit.Open(context.console) != 0) return;
  if (context.transferType == "DNLA" && context.resultText.find("250") != std::string::npos) {
    context.sourcePath = context.downloadDirectory + "Alle Dta-Dateien";
  }
  audit.WriteRow(AuditUser(context), context.transferType, context.sourcePath,
                 context.terminalName, context.resultText);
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
    VerbosePrint(context, "Terminalname zu lang !!!\n");
    return 1;
  }
  context.terminalName = args[2];
  context.sourcePath = args[3];
  context.destinationPath = args[4];

  if (context.transferType == "UPL" && args.size() > 5) {
    long long flag = util::LeadingInteger(args[5]);
    if (flag != 0 && flag != 1) {
      VerbosePrint(context, "falsches L\xc3\xb6schFlag !!!\n");
      return 1;
    }
    context.deleteFlag = static_cast<int>(flag);
  }

  VerbosePrint(context, "Start Transfer - %s\n\r", util::TimestampText().c_str());
  VerbosePrint(context, "Befehlsfolge festlegen.\n\r");

  std::string loginText = std::string(kLoginPrefix) + util::TimestampText();
  AddLoginSteps(context.stepList, loginText);
  if (context.transferType == "DNL") {
    if (AddDownloadSteps(context) != 0) return -1;
  } else if (context.transferType == "UPL") {
    RandomTag tags(static_cast<uint64_t>(std::time(nullptr)));
    AddUploadSteps(context, tags);
  }

  int status;
  std::unique_ptr<termlink::Channel> channel;
  int error = services.createChannel(&channel);
  if (error != 0 || channel == nullptr) {
    status = error;
    SetResultText(context,
                  "Socket konnte nicht erzeugt werden! Socketerror: " + std::to_string(error));
  } else {
    context.stepCursor = 0;
    status = termlink::RunDialogue(context, *channel);
    channel.reset();
  }
  StepListFree(context.stepList);
  if (context.endSilently) return -1;

  VerbosePrint(context, "Ende Transfer - %s", util::TimestampText().c_str());
  if (services.audit != nullptr) WriteAudit(context, *services.audit);
  ConsolePrint(context, "%s\n", context.resultText.c_str());
  return status;
}

}  // namespace app
