// The terminal simulator under soak: one simulator process serves thousands
// of transfers of every kind (DNL, DNLA, UPL with and without delete) run by
// the real tool, with the audit going to SQLite through ODBC, and in between
// clients that misbehave: the tool killed mid-transfer, clients that hang up
// at once, send garbage or an over-long line, stop sending in the middle of a
// download or stop reading in the middle of an upload stream.
//
// Every good transfer's result line, exit status and files are checked; after
// a faulty one the next transfer must be served normally and the terminal's
// store must hold no partial file. The simulator's open descriptors and
// resident memory are sampled after a warm-up and then at regular intervals;
// they must stay within a small bound of the warm-up figures. At the end the
// simulator must still answer and exit 0 on SIGTERM.
//
// Usage: zubrinox-soak [gtest flags] [TRANSFERS]
//   TRANSFERS (or $ZUBRINOX_SOAK_TRANSFERS) defaults to 10000;
//   $ZUBRINOX_SOAK_SEED (default 1) seeds the choice of transfers and data.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codes/crc16.h"
#include "codes/fingerprint.h"
#include "tests/e2e_harness.h"
#include "util/text.h"

namespace {

using e2e::AsServerText;
using e2e::RunResult;
using e2e::SameBytes;
using e2e::Sandbox;
using Rng = std::mt19937_64;

// Set by main from the command line or the environment.
int64_t transferCount = 10000;
uint64_t seed = 1;

// Growth allowed after the warm-up. Descriptors: the connection being closed
// and one spare; a descriptor lost on one connection in a thousand passes it
// long before the end. Memory: the simulator's largest buffers are
// blocks of 1 MiB (file data, paced replies) that the allocator hands back
// to the system or keeps, depending on where they landed, so its resident
// size swings by about 1 MiB between transfers; 2 MiB leaves room for that
// swing and one more block. A leak of 400 bytes per connection, planted on
// purpose, passed it after 8,000 transfers (small leaks fill the heap's
// holes first); smaller ones can go unnoticed in 10,000.
constexpr int kFdGrowthLimit = 2;
constexpr int64_t kRssGrowthLimitKiB = 2048;

constexpr const char* kGreeting = "200 zubrinox-terminal ready\r\n";
// Server folders, relative to the tool's working folder.
const std::string kServerDir = ".\\Files\\Soak\\";
const std::string kListDir = ".\\Files\\Liste\\";
// The terminal's files the good transfers write, overwriting each other.
constexpr const char* kDownloadNames[] = {"D0.dta", "D1.dta", "D2.dta", "D3.dta",
                                          "D4.dta", "D5.dta", "D6.dta", "D7.dta"};
constexpr const char* kUploadNames[] = {"U0.dta", "U1.dta", "U2.dta", "U3.dta"};
// Large files for the faults that strike mid-transfer.
constexpr size_t kLargeSize = 16 << 20;

enum class Kind {
  kDnl,
  kDnla,
  kUpl,
  kUplDelete,
  kKillDnl,
  kKillUpl,
  kHangUp,
  kGarbage,
  kLongLine,
  kCutDownload,
  kNoEnd,
  kBadCrc,
  kUnreadUpload,
};

// The mix of transfers: weights per thousand. A faulty transfer is always
// followed by a good one.
struct KindInfo {
  Kind kind;
  const char* name;
  int weight;
  bool fault;
};
constexpr KindInfo kKinds[] = {
    {Kind::kDnl, "DNL", 340, false},
    {Kind::kDnla, "DNLA", 130, false},
    {Kind::kUpl, "UPL", 200, false},
    {Kind::kUplDelete, "UPL with delete", 200, false},
    {Kind::kKillDnl, "tool killed during DNL", 20, true},
    {Kind::kKillUpl, "tool killed during UPL", 15, true},
    {Kind::kHangUp, "client hangs up", 20, true},
    {Kind::kGarbage, "garbage lines", 20, true},
    {Kind::kLongLine, "over-long line", 10, true},
    {Kind::kCutDownload, "download cut mid-data", 15, true},
    {Kind::kNoEnd, "download without END", 10, true},
    {Kind::kBadCrc, "download with a wrong CRC", 10, true},
    {Kind::kUnreadUpload, "upload stream left unread", 10, true},
};

const KindInfo& Info(Kind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return info;
  }
  return kKinds[0];
}

int64_t Uniform(Rng& rng, int64_t low, int64_t high) {
  return std::uniform_int_distribution<int64_t>(low, high)(rng);
}

Kind Pick(Rng& rng, bool goodOnly) {
  int total = 0;
  for (const KindInfo& info : kKinds) {
    if (!goodOnly || !info.fault) total += info.weight;
  }
  int64_t roll = Uniform(rng, 0, total - 1);
  for (const KindInfo& info : kKinds) {
    if (goodOnly && info.fault) continue;
    if (roll < info.weight) return info.kind;
    roll -= info.weight;
  }
  return Kind::kDnl;
}

std::string RandomBytes(Rng& rng, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t word = rng();
    std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, size - i));
  }
  return bytes;
}

// Mostly small files, some medium, a few up to 2 MiB; never empty.
size_t RandomSize(Rng& rng) {
  int64_t roll = Uniform(rng, 0, 99);
  if (roll < 80) return static_cast<size_t>(Uniform(rng, 1, 4096));
  if (roll < 97) return static_cast<size_t>(Uniform(rng, 4097, 128 << 10));
  return static_cast<size_t>(Uniform(rng, (128 << 10) + 1, 2 << 20));
}

std::string CrcText(std::string_view bytes) {
  return codes::Crc16Text(codes::Crc16(bytes.data(), bytes.size(), 0));
}

std::string BeginCommand(std::string_view name, std::string_view content) {
  return "DOWNLOADFILE BEGIN TYP=1 \"" + std::string(name) + "\" " +
         std::to_string(content.size()) + " /C:" + codes::FingerprintOf(name, content);
}

// The UPLOADFILE command for a file, with its length and CRC.
std::string UploadCommand(std::string_view name) {
  std::string text = "TYP=1 \"" + std::string(name) + "\" /d:1";
  return "UPLOADFILE " + CrcText(text) + " " + std::to_string(text.size()) + " " + text;
}

// A client that plays the tool's side, or misbehaves, over raw TCP. Every
// wait is bounded by 10 s, so a simulator that hangs fails the soak instead
// of stalling it.
class RawClient {
 public:
  RawClient() = default;
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connects to address:port; returns 0 or -1.
  int Connect(const std::string& address, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 ? 0 : -1;
  }

  // Sends all bytes; returns 0, or -1 when the connection failed first.
  int Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
  }

  // Returns the next line with its CR LF, or what arrived before the peer
  // ended the connection or 10 s passed.
  std::string Line() {
    auto deadline = Deadline();
    for (;;) {
      size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) return Take(end + 2);
      if (Fill(deadline) <= 0) return Take(buffer_.size());
    }
  }

  // Sends a command with its CR LF and returns the reply line.
  std::string Command(std::string_view command) {
    if (Send(std::string(command) + "\r\n") != 0) return "<send failed>";
    return Line();
  }

  // Reads count bytes, fewer when the peer ends the connection or 10 s pass.
  std::string Read(size_t count) {
    auto deadline = Deadline();
    while (buffer_.size() < count && Fill(deadline) > 0) {
    }
    return Take(std::min(count, buffer_.size()));
  }

  // Waits up to 10 s for the peer to end the connection, discarding what
  // arrives; returns "closed", "reset" or "still open".
  std::string End() {
    auto deadline = Deadline();
    for (;;) {
      buffer_.clear();
      int64_t n = Fill(deadline);
      if (n == 0) return "closed";
      if (n < 0) return error_ == ECONNRESET ? "reset" : "still open";
    }
  }

  // Stops sending: the peer reads end of stream, this side can still read.
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  // Closes; with unread bytes waiting the peer sees a reset.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Closes with a reset.
  void Reset() {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
  }

 private:
  static std::chrono::steady_clock::time_point Deadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(10);
  }

  // Appends what arrives to buffer_; returns its size, 0 when the peer has
  // closed, -1 on an error (error_ holds it) or the deadline.
  int64_t Fill(std::chrono::steady_clock::time_point deadline) {
    error_ = 0;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      pollfd entry{fd_, POLLIN, 0};
      int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return -1;
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
        return -1;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
      return n;
    }
  }

  std::string Take(size_t count) {
    std::string taken = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return taken;
  }

  int fd_ = -1;
  int error_ = 0;
  std::string buffer_;
};

// The simulator's descriptors and resident memory at one point of the run.
struct Sample {
  int64_t transfers = 0;
  int fds = -1;
  int64_t rssKiB = -1;
};

// Reads the figures of process pid; the smallest of a few readings 20 ms
// apart, so that a connection the simulator is just closing is not counted.
Sample TakeSample(pid_t pid, int64_t transfers) {
  Sample sample;
  sample.transfers = transfers;
  const std::string proc = "/proc/" + std::to_string(pid);
  for (int reading = 0; reading < 5; ++reading) {
    if (reading > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int fds = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++fds;
    }
    int64_t rss = -1;
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) rss = util::LeadingInteger(std::string_view(line).substr(6));
    }
    if (ec || rss < 0) return sample;  // the process is gone
    if (sample.fds < 0 || fds < sample.fds) sample.fds = fds;
    if (sample.rssKiB < 0 || rss < sample.rssKiB) sample.rssKiB = rss;
  }
  return sample;
}

class SimulatorSoak : public ::testing::Test {
 protected:
  SimulatorSoak() : rng_(seed) {}

  void SetUp() override {
    ASSERT_TRUE(scene_.Ready());
    largeDownload_ = RandomBytes(rng_, kLargeSize);
    largeUpload_ = RandomBytes(rng_, kLargeSize);
    scene_.sandbox().WriteFile(scene_.WorkPath(kServerDir + "Gross.dta"), largeDownload_);
    scene_.sandbox().WriteFile(scene_.TerminalPath("GrossUp.dta"), largeUpload_);
  }

  // Runs the tool against the simulator with a time bound in ms (the tool is
  // killed when it runs out).
  RunResult Run(std::vector<std::string> args, int timeoutMs = 60000) {
    args.insert(args.begin() + 1, scene_.address());
    return scene_.RunTool(args, timeoutMs);
  }

  void Count(const std::string& label) { ++faults_[label]; }

  // --- good transfers -------------------------------------------------------

  void Download() {
    std::string name = kDownloadNames[Uniform(rng_, 0, std::size(kDownloadNames) - 1)];
    std::string data = RandomBytes(rng_, RandomSize(rng_));
    scene_.sandbox().WriteFile(scene_.WorkPath(kServerDir + name), data);
    RunResult run = Run({"DNL", kServerDir + name, name});
    ExpectSuccess(run, "250 Datei " + name + " gespeichert");
    EXPECT_TRUE(SameBytes(Sandbox::ReadFile(scene_.TerminalPath(name)), data)) << name;
  }

  void DownloadAll() {
    std::vector<std::string> names{"L1.dta", "L2.dta", "L3.dta"};
    std::shuffle(names.begin(), names.end(), rng_);
    std::string list;
    for (const std::string& name : names) list += name + "\r\n";
    scene_.sandbox().WriteFile(scene_.WorkPath(kListDir + "DNLLIST.TXT"), list);
    // The master data come last, when the folder has them.
    std::string master = scene_.WorkPath(kListDir + "IDSTAMM.DTA");
    std::filesystem::remove(master);
    if (Uniform(rng_, 0, 1) == 1) names.push_back("IDSTAMM.DTA");
    std::vector<std::string> contents;
    for (const std::string& name : names) {
      contents.push_back(RandomBytes(rng_, static_cast<size_t>(Uniform(rng_, 1, 8192))));
      scene_.sandbox().WriteFile(scene_.WorkPath(kListDir + name), contents.back());
    }
    RunResult run = Run({"DNLA", kListDir, "xxx"});
    ExpectSuccess(run, "250 Datei " + names.back() + " gespeichert");
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(SameBytes(Sandbox::ReadFile(scene_.TerminalPath(names[i])), contents[i]))
          << names[i];
    }
  }

  void Upload(bool remove) {
    std::string name = kUploadNames[Uniform(rng_, 0, std::size(kUploadNames) - 1)];
    std::string data = RandomBytes(rng_, RandomSize(rng_));
    scene_.sandbox().WriteFile(scene_.TerminalPath(name), data);
    std::string destination = "Upload\\" + name;
    RunResult run = Run({"UPL", name, destination, remove ? "1" : "0"});
    ExpectSuccess(run, "Datei \"" + destination + "\" erfolgreich gespeichert");
    EXPECT_TRUE(SameBytes(Sandbox::ReadFile(scene_.WorkPath(destination)), AsServerText(data)))
        << destination;
    if (remove) {
      EXPECT_FALSE(Sandbox::Exists(scene_.TerminalPath(name))) << name << " not deleted";
    } else {
      EXPECT_TRUE(SameBytes(Sandbox::ReadFile(scene_.TerminalPath(name)), data)) << name;
    }
  }

  void ExpectSuccess(const RunResult& run, const std::string& line) {
    ++successes_;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, line + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
  }

  // The terminal's store holds only the soak's own files, none half written.
  void ExpectCleanStore() {
    std::set<std::string> known{"L1.dta",      "L2.dta",   "L3.dta",   "IDSTAMM.DTA",
                                "GrossUp.dta", "Kill.dta", "Stall.dta"};
    known.insert(std::begin(kDownloadNames), std::end(kDownloadNames));
    known.insert(std::begin(kUploadNames), std::end(kUploadNames));
    for (const std::string& name : Sandbox::List(scene_.sandbox().terminalDir())) {
      EXPECT_TRUE(known.count(name) == 1) << "left in the terminal's store: " << name;
    }
  }

  // --- faulty transfers -----------------------------------------------------

  // The tool killed (SIGKILL) a few ms into a large DNL or UPL: before it
  // connects, during the login or in the middle of the data.
  void KillTool(bool download) {
    int delayMs = static_cast<int>(Uniform(rng_, 1, 60));
    std::string label = download ? "tool killed during DNL" : "tool killed during UPL";
    RunResult run = download ? Run({"DNL", kServerDir + "Gross.dta", "Kill.dta"}, delayMs)
                             : Run({"UPL", "GrossUp.dta", "Upload\\GrossUp.dta", "0"}, delayMs);
    if (!run.timedOut) {
      // Done before the kill: a good transfer after all.
      Count(label + ": finished first");
      if (download) {
        ExpectSuccess(run, "250 Datei Kill.dta gespeichert");
        EXPECT_TRUE(SameBytes(Sandbox::ReadFile(scene_.TerminalPath("Kill.dta")), largeDownload_));
      } else {
        ExpectSuccess(run, "Datei \"Upload\\GrossUp.dta\" erfolgreich gespeichert");
        EXPECT_TRUE(SameBytes(Sandbox::ReadFile(scene_.WorkPath("Upload\\GrossUp.dta")),
                              AsServerText(largeUpload_)));
      }
    } else {
      Count(label);
      ++kills_;
    }
    if (download) {
      // The file arrived whole or not at all.
      afterNext_.push_back([this] {
        std::string path = scene_.TerminalPath("Kill.dta");
        if (Sandbox::Exists(path)) {
          EXPECT_TRUE(SameBytes(Sandbox::ReadFile(path), largeDownload_)) << "Kill.dta";
          std::filesystem::remove(path);
        }
      });
    } else {
      afterNext_.push_back([this] {
        EXPECT_TRUE(SameBytes(Sandbox::ReadFile(scene_.TerminalPath("GrossUp.dta")), largeUpload_));
        // What a killed tool leaves beside its destination is the tool's
        // business; clear it away.
        for (const std::string& name : Sandbox::List(scene_.WorkPath("Upload"))) {
          if (name != "GrossUp.dta" && std::find(std::begin(kUploadNames), std::end(kUploadNames),
                                                 name) == std::end(kUploadNames)) {
            ++toolLeftovers_;
            std::filesystem::remove(scene_.WorkPath("Upload/" + name));
          }
        }
      });
    }
  }

  // Logs in on a raw connection; false (with a failure) when that fails.
  bool LogIn(RawClient& client) {
    if (client.Connect(scene_.address(), 5010) != 0) {
      ADD_FAILURE() << "cannot connect: " << std::strerror(errno);
      return false;
    }
    EXPECT_EQ(client.Line(), kGreeting);
    EXPECT_EQ(client.Command("USER SOAK"), "331 user accepted\r\n");
    EXPECT_EQ(client.Command("PASS SOAK"), "230 logged in\r\n");
    return !HasFailure();
  }

  // A client that connects and leaves at once, after the greeting or after
  // the login; with an orderly close or a reset.
  void HangUp() {
    RawClient client;
    int64_t when = Uniform(rng_, 0, 2);
    bool reset = Uniform(rng_, 0, 1) == 1;
    if (when == 2) {
      if (!LogIn(client)) return;
    } else {
      ASSERT_EQ(client.Connect(scene_.address(), 5010), 0);
      if (when == 1) {
        EXPECT_EQ(client.Line(), kGreeting);
      }
    }
    static const char* const kWhen[] = {"at once", "after the greeting", "after the login"};
    Count(std::string("client hangs up ") + kWhen[when] + (reset ? " (reset)" : ""));
    reset ? client.Reset() : client.Close();
  }

  // Lines of random bytes, answered with 500 each, sometimes after a login;
  // then a last piece without a line end, and away.
  void Garbage() {
    RawClient client;
    if (Uniform(rng_, 0, 1) == 1) {
      if (!LogIn(client)) return;
    } else {
      ASSERT_EQ(client.Connect(scene_.address(), 5010), 0);
      EXPECT_EQ(client.Line(), kGreeting);
    }
    int64_t lines = Uniform(rng_, 1, 8);
    for (int64_t i = 0; i < lines; ++i) {
      std::string line = RandomBytes(rng_, static_cast<size_t>(Uniform(rng_, 0, 300)));
      std::replace(line.begin(), line.end(), '\n', '.');
      // No command starts with a byte above 0x7F.
      line.insert(line.begin(), static_cast<char>(0x80 | (rng_() & 0x7F)));
      ASSERT_EQ(client.Send(line + (Uniform(rng_, 0, 1) == 1 ? "\r\n" : "\n")), 0);
      std::string reply = client.Line();
      EXPECT_EQ(reply.substr(0, 4), "500 ") << "reply to garbage line " << i << ": " << reply;
    }
    client.Send(RandomBytes(rng_, static_cast<size_t>(Uniform(rng_, 0, 100))));
    Count("garbage lines");
    client.Close();
  }

  // A line one byte longer than the simulator takes, which it refuses and
  // closes; or a flood of bytes without a line end, which it cuts short.
  void LongLine() {
    RawClient client;
    ASSERT_EQ(client.Connect(scene_.address(), 5010), 0);
    EXPECT_EQ(client.Line(), kGreeting);
    if (Uniform(rng_, 0, 1) == 0) {
      Count("over-long line (4097 bytes)");
      ASSERT_EQ(client.Send(std::string(4097, 'A')), 0);
      EXPECT_EQ(client.Line(), "500 line too long\r\n");
      EXPECT_EQ(client.End(), "closed");
    } else {
      Count("over-long line (a flood without a line end)");
      // The simulator stops reading and closes with bytes unread: the
      // refusal may be lost to the reset that follows.
      client.Send(std::string(static_cast<size_t>(Uniform(rng_, 64 << 10, 4 << 20)), 'A'));
      std::string reply = client.Line();
      if (!reply.empty()) {
        EXPECT_EQ(reply, "500 line too long\r\n");
      }
      EXPECT_NE(client.End(), "still open");
    }
  }

  // A download that stops partway: the client closes, resets, or stops
  // sending and waits for the simulator to give up. With all bytes sent it
  // only leaves out the END command; with a wrong CRC it is refused.
  void BrokenDownload(Kind kind) {
    RawClient client;
    if (!LogIn(client)) return;
    std::string data = RandomBytes(rng_, static_cast<size_t>(Uniform(rng_, 1, 512 << 10)));
    ASSERT_EQ(client.Command(BeginCommand("Stall.dta", data)),
              "200 send " + std::to_string(data.size()) + " bytes\r\n");
    size_t sent = kind == Kind::kCutDownload
                      ? static_cast<size_t>(Uniform(rng_, 0, static_cast<int64_t>(data.size()) - 1))
                      : data.size();
    ASSERT_EQ(client.Send(std::string_view(data).substr(0, sent)), 0);
    if (kind == Kind::kBadCrc) {
      std::string crc = CrcText(data);
      crc[0] = crc[0] == '0' ? '1' : '0';
      Count("download with a wrong CRC");
      EXPECT_EQ(client.Command("DOWNLOADFILE END " + crc), "551 CRC mismatch\r\n");
      // A refused file is gone before the refusal goes out.
      EXPECT_FALSE(Sandbox::Exists(scene_.TerminalPath("Stall.dta")));
      ExpectCleanStore();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(Uniform(rng_, 1, 50)));
    static const char* const kHow[] = {"close", "reset", "stop sending"};
    int64_t how = Uniform(rng_, 0, 2);
    Count(std::string(Info(kind).name) + " (" + kHow[how] + ")");
    if (how == 0) client.Close();
    if (how == 1) client.Reset();
    if (how == 2) {
      client.ShutdownWrite();
      EXPECT_EQ(client.End(), "closed") << "the simulator did not give up a download cut short";
    }
    afterNext_.push_back([this] {
      EXPECT_FALSE(Sandbox::Exists(scene_.TerminalPath("Stall.dta"))) << "partial file kept";
    });
  }

  // A client that asks for a large upload, reads a little of the stream,
  // stops reading while the simulator is still sending, then leaves.
  void UnreadUpload() {
    RawClient client;
    if (!LogIn(client)) return;
    ASSERT_EQ(client.Send(UploadCommand("GrossUp.dta") + "\r\n"), 0);
    EXPECT_EQ(client.Line(), "200 BEGIN " + std::to_string(kLargeSize) + "\r\n");
    client.Read(static_cast<size_t>(Uniform(rng_, 0, 1 << 20)));
    std::this_thread::sleep_for(std::chrono::milliseconds(Uniform(rng_, 1, 50)));
    bool reset = Uniform(rng_, 0, 1) == 1;
    Count(std::string("upload stream left unread") + (reset ? " (reset)" : " (close)"));
    reset ? client.Reset() : client.Close();
    afterNext_.push_back([this] {
      EXPECT_TRUE(SameBytes(Sandbox::ReadFile(scene_.TerminalPath("GrossUp.dta")), largeUpload_));
    });
  }

  void RunOne(Kind kind) {
    switch (kind) {
      case Kind::kDnl:
        return Download();
      case Kind::kDnla:
        return DownloadAll();
      case Kind::kUpl:
        return Upload(false);
      case Kind::kUplDelete:
        return Upload(true);
      case Kind::kKillDnl:
        return KillTool(true);
      case Kind::kKillUpl:
        return KillTool(false);
      case Kind::kHangUp:
        return HangUp();
      case Kind::kGarbage:
        return Garbage();
      case Kind::kLongLine:
        return LongLine();
      case Kind::kCutDownload:
      case Kind::kNoEnd:
      case Kind::kBadCrc:
        return BrokenDownload(kind);
      case Kind::kUnreadUpload:
        return UnreadUpload();
    }
  }

  // Prints the last lines of the simulator's log.
  void ShowLogTail() {
    std::vector<std::string> lines = scene_.terminal().LogLines();
    size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
    std::printf("last lines of the simulator's log:\n");
    for (size_t i = from; i < lines.size(); ++i) std::printf("  %s\n", lines[i].c_str());
  }

  void Report(double seconds, int64_t done) {
    std::printf(
        "\nsoak of zubrinox-terminal: %lld transfers in %.1f s (%.1f transfers/s), seed %llu\n",
        static_cast<long long>(done), seconds,
        seconds > 0 ? static_cast<double>(done) / seconds : 0.0,
        static_cast<unsigned long long>(seed));
    std::printf("transfers by kind:\n");
    for (const KindInfo& info : kKinds) {
      std::printf("  %-28s %6lld\n", info.name, static_cast<long long>(byKind_[info.kind]));
    }
    std::printf("faults by kind:\n");
    for (const auto& [label, count] : faults_) {
      std::printf("  %-52s %6lld\n", label.c_str(), static_cast<long long>(count));
    }
    std::printf("files killed tools left beside their server destination: %lld\n",
                static_cast<long long>(toolLeftovers_));
    int64_t cutDownloads = 0, cutStreams = 0, connections = 0;
    for (const std::string& line : scene_.terminal().LogLines()) {
      if (line.starts_with("connect ")) ++connections;
      if (line.starts_with("check data: connection ended")) ++cutDownloads;
      if (line.starts_with("check send: connection ended")) ++cutStreams;
    }
    std::error_code ec;
    auto logBytes = std::filesystem::file_size(scene_.sandbox().root() + "/terminal.log", ec);
    std::printf(
        "simulator log: %lld connections, %lld downloads cut mid-data, %lld sends cut, %lld "
        "bytes\n",
        static_cast<long long>(connections), static_cast<long long>(cutDownloads),
        static_cast<long long>(cutStreams), ec ? -1LL : static_cast<long long>(logBytes));
    if (!samples_.empty()) {
      const Sample& first = samples_.front();
      const Sample& last = samples_.back();
      std::printf("descriptors: %d after the warm-up (%lld transfers), %d at the end (limit +%d)\n",
                  first.fds, static_cast<long long>(first.transfers), last.fds, kFdGrowthLimit);
      std::printf(
          "resident memory: %lld KiB after the warm-up, %lld KiB at the end (limit +%lld)\n",
          static_cast<long long>(first.rssKiB), static_cast<long long>(last.rssKiB),
          static_cast<long long>(kRssGrowthLimitKiB));
      std::printf("samples (transfers: descriptors, RSS KiB):\n");
      for (const Sample& sample : samples_) {
        std::printf("  %6lld: %3d, %6lld\n", static_cast<long long>(sample.transfers), sample.fds,
                    static_cast<long long>(sample.rssKiB));
      }
    }
  }

  e2e::Scene scene_;
  Rng rng_;
  std::string largeDownload_;
  std::string largeUpload_;
  // Checks of what a faulty transfer left behind, run once the next good
  // transfer is through: the simulator serves one connection at a time, so
  // it is then done with the faulty one.
  std::vector<std::function<void()>> afterNext_;
  std::map<Kind, int64_t> byKind_;
  std::map<std::string, int64_t> faults_;
  int64_t toolLeftovers_ = 0;
  // Runs of the tool that succeeded, and runs killed before they ended.
  int64_t successes_ = 0;
  int64_t kills_ = 0;
  std::vector<Sample> samples_;
};

TEST_F(SimulatorSoak, ServesEveryKindOfTransferWithoutGrowing) {
  const pid_t pid = scene_.terminal().pid();
  ASSERT_GT(pid, 0);
  const int64_t warmUp = std::clamp<int64_t>(transferCount / 4, 1, 500);
  auto start = std::chrono::steady_clock::now();
  bool lastWasFault = false;
  int64_t done = 0;
  for (int64_t i = 1; i <= transferCount; ++i) {
    Kind kind = Pick(rng_, lastWasFault || i == transferCount);
    RunOne(kind);
    ++byKind_[kind];
    done = i;
    lastWasFault = Info(kind).fault;
    if (!lastWasFault) {
      for (const auto& check : afterNext_) check();
      afterNext_.clear();
      ExpectCleanStore();
    }
    if (i % warmUp == 0 || i == transferCount) {
      Sample sample = TakeSample(pid, i);
      EXPECT_GE(sample.fds, 0) << "the simulator is gone";
      if (!samples_.empty()) {
        EXPECT_LE(sample.fds, samples_.front().fds + kFdGrowthLimit) << "descriptors grew";
        EXPECT_LE(sample.rssKiB, samples_.front().rssKiB + kRssGrowthLimitKiB)
            << "resident memory grew";
      }
      samples_.push_back(sample);
      std::printf("%6lld transfers: %d descriptors, %lld KiB resident\n", static_cast<long long>(i),
                  sample.fds, static_cast<long long>(sample.rssKiB));
      std::fflush(stdout);
    }
    if (HasFailure()) {
      std::printf("transfer %lld (%s) failed\n", static_cast<long long>(i), Info(kind).name);
      ShowLogTail();
      break;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Report(seconds, done);
  if (HasFailure()) return;

  // Still answering, and a clean exit on SIGTERM.
  Download();
  EXPECT_EQ(scene_.terminal().Stop(), 0);

  // One audit row per successful run; a killed run may have written its row
  // before the kill.
  int64_t stored = 0;
  for (const std::string& row : scene_.AuditRows()) {
    if (row.size() > 12 && row.compare(row.size() - 12, 12, " gespeichert") == 0) ++stored;
  }
  std::printf("audit rows of successful transfers: %lld (successful runs %lld, killed %lld)\n",
              static_cast<long long>(stored), static_cast<long long>(successes_),
              static_cast<long long>(kills_));
  EXPECT_GE(stored, successes_);
  EXPECT_LE(stored, successes_ + kills_);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* count = std::getenv("ZUBRINOX_SOAK_TRANSFERS");
  if (argc > 1) count = argv[1];
  if (argc > 2 || (count != nullptr && (util::LeadingInteger(count) <= 0))) {
    std::fprintf(stderr, "usage: zubrinox-soak [gtest flags] [TRANSFERS]\n");
    return 2;
  }
  if (count != nullptr) transferCount = util::LeadingInteger(count);
  if (const char* text = std::getenv("ZUBRINOX_SOAK_SEED"); text != nullptr) {
    seed = static_cast<uint64_t>(util::LeadingInteger(text));
  }
  return RUN_ALL_TESTS();
}
