// zubrinox: moves one file (or every listed file) between the server and a
// time-recording terminal, writes the run's audit row and exits with the
// run's status.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_flow.h"
#include "app/usage.h"
#include "audit/audit_log.h"
#include "link/socket_connection.h"
#include "util/std_streams.h"
#include "util/termination.h"
#include "util/version.h"

namespace {

// Writes the run's row into the audit database named by the settings file.
class DatabaseAudit : public app::AuditSink {
 public:
  int Open(std::FILE* console) override { return log_.OpenAuditDatabase(console); }
  int WriteRow(std::string_view user, std::string_view transferType, std::string_view file,
               std::string_view terminal, std::string_view resultText) override {
    return log_.WriteAuditRow(user, transferType, file, terminal, resultText);
  }

 private:
  audit::AuditLog log_;
};

}  // namespace

int main(int argc, char** argv) {
  // Descriptors 0-2 are taken before anything is opened, so that no socket
  // or file becomes the console.
  util::TakeStandardDescriptors();
  // A stop request ends the run at its next safe point, with its row and
  // result line; a second one ends it at once.
  util::InstallTerminationHandler();
  // --version as the only argument shows the version; every other command
  // line is a transfer's, "--version" among other arguments included.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("zubrinox %s\n", util::Version());
    return 0;
  }
  // --help, likewise only as the only argument: banner, usage and help.
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    app::PrintBanner(stdout);
    app::PrintUsage(stdout);
    app::PrintHelp(stdout);
    return 0;
  }
  std::vector<std::string> args(argv, argv + argc);
  DatabaseAudit audit;
  termlink::SocketConnector connector;
  app::RunServices services;
  services.connector = &connector;
  services.audit = &audit;
  int status = app::RunTransfer(std::move(args), stdout, services);
  std::fflush(stdout);
  // A run asked to stop ends by the request, as the caller expects.
  if (util::StopRequested()) util::EndByStopRequest();
  return app::ExitCodeFromStatus(status);
}
