// A terminal on a slow serial line: an upload of 200 kB at 240 bytes a
// second (a 2,400-baud line) takes about 14 minutes and succeeds, as every
// byte arrives. Its own program, labelled "slow" (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

using e2e::Sandbox;

TEST(SlowLinkTest, A2400BaudUploadOf200kBSucceeds) {
  std::string data;
  for (unsigned i = 0; data.size() < 200000; ++i) {
    data += std::to_string(4711 + i % 1000) + ";" + std::to_string(i) + ";KOMMEN\n";
  }
  data.resize(200000);
  e2e::Scene scene;
  ASSERT_TRUE(scene.Ready({"--upload-rate", "240"}));
  scene.sandbox().WriteFile(scene.TerminalPath("U.dta"), data);
  auto started = std::chrono::steady_clock::now();
  e2e::RunResult run =
      scene.RunTool({"UPL", scene.address(), "U.dta", "Upload\\U.dta", "1"}, 20 * 60 * 1000);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ MEASURED ] 200000 bytes at 240 bytes/s: %.0f s\n", seconds);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.out, "Datei \"Upload\\U.dta\" erfolgreich gespeichert\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(
      e2e::SameBytes(Sandbox::ReadFile(scene.WorkPath("Upload/U.dta")), e2e::AsServerText(data)));
  EXPECT_FALSE(Sandbox::Exists(scene.TerminalPath("U.dta")));
  EXPECT_EQ(scene.AuditRows().size(), 1u);
}

}  // namespace
