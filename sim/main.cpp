// zubrinox-terminal: a terminal simulator for tests, demonstrations and the
// users' own integration tests. Serves one connection at a time, forever or
// (--once) for a single connection; or (--replay) plays a recorded trace.
#include <cstdio>
#include <string>

#include "sim/net.h"
#include "sim/options.h"
#include "sim/relay.h"
#include "sim/replay.h"
#include "sim/session.h"
#include "sim/trace_writer.h"
#include "util/file.h"
#include "util/std_streams.h"
#include "util/version.h"

namespace {

// True when dir is a directory the simulator can create files in.
bool IsWritableDirectory(const std::string& dir) {
  util::File probe;
  std::string probePath;
  if (probe.CreateTempBeside(dir + "/.zubrinox-terminal-probe", &probePath) != 0) return false;
  probe.Close();
  util::RemoveFile(probePath);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // No listening socket or connection takes the number of a closed console.
  util::TakeStandardDescriptors();
  sim::SimOptions options;
  std::string error;
  if (sim::ParseOptions(argc - 1, argv + 1, &options, &error) != 0) {
    std::fprintf(stderr, "zubrinox-terminal: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(sim::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("zubrinox-terminal %s\n", util::Version());
    return 0;
  }
  sim::Trace trace;
  if (!options.replayPath.empty() && sim::ReadTraceFile(options.replayPath, &trace, &error) != 0) {
    std::fprintf(stderr, "zubrinox-terminal: --replay: %s\n", error.c_str());
    return 2;
  }
  const bool relaying = !options.relayAddress.empty();
  if (!relaying && options.replayPath.empty() && !IsWritableDirectory(options.dir)) {
    std::fprintf(stderr, "zubrinox-terminal: --dir: '%s' is not a writable directory\n",
                 options.dir.c_str());
    return 2;
  }
  sim::InstallStopHandlers();
  sim::Listener listener;
  if (listener.Open(options.listenAddress, options.port, &error) != 0) {
    std::fprintf(stderr, "zubrinox-terminal: %s\n", error.c_str());
    return 1;
  }
  // Opened only now: a second simulator that cannot listen must not truncate
  // the log of the one that does.
  sim::Log log;
  if (log.Open(options.logPath) != 0) {
    std::fprintf(stderr, "zubrinox-terminal: --log: cannot create '%s'\n", options.logPath.c_str());
    return 2;
  }
  sim::TraceFile record;
  if (relaying && record.Create(options.recordPath, &error) != 0) {
    std::fprintf(stderr, "zubrinox-terminal: --record: cannot create '%s': %s\n",
                 options.recordPath.c_str(), error.c_str());
    return 2;
  }
  std::printf("listening %s:%u\n", options.listenAddress.c_str(),
              static_cast<unsigned>(listener.Port()));
  std::fflush(stdout);

  if (!options.replayPath.empty()) {
    return sim::Replay(trace, listener, {options.replayFast, options.replayWaitS}, log);
  }
  if (relaying) {
    if (sim::RunRelay(listener, options, log, record, &error) == 0) return 0;
    std::fprintf(stderr, "zubrinox-terminal: %s\n", error.c_str());
    return 1;
  }

  for (;;) {
    sim::Connection connection;
    std::string peer;
    if (listener.Accept(&connection, &peer, &error) != 0) {
      if (sim::StopRequested()) return 0;
      std::fprintf(stderr, "zubrinox-terminal: %s\n", error.c_str());
      return 1;
    }
    log.Line("connect " + peer);
    sim::ServeConnection(connection, options, log);
    log.Line("disconnect " + peer);
    if (options.once || sim::StopRequested()) return 0;
  }
}
