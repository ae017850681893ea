#include "link/payload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codes/crc16.h"
#include "link/testing/scripted_terminal.h"
#include "transfer/request.h"
#include "util/testing/test_support.h"

namespace termlink {
namespace {

using namespace std::string_literals;

constexpr const char* kMismatch = "ERROR: Längenangabe oder CRC stimmt nicht überein!";

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string CrcUpper(const std::string& data) {
  return codes::Crc16TextUpper(codes::Crc16(data.data(), data.size(), 0));
}

// The upload stream as a terminal sends it: the accepted reply running into
// the header, the data, the trailer.
std::string Frame(const std::string& data, const std::string& crc) {
  return "200 BEGIN " + std::to_string(data.size()) + "\r\n" + data + "250 END " + crc;
}
std::string Frame(const std::string& data) { return Frame(data, CrcUpper(data)); }

// What a text file on the server holds: every LF as CR LF.
class PayloadTest : public ::testing::Test {
 protected:
  // Points the step at a download of `content` that announces `announced`
  // bytes.
  void PrepareDownload(const std::string& content, int64_t announced) {
    step_ =
        transfer::DownloadBeginStep("Leser.dta", dir_.Put("Leser.dta", content), announced, "0A1B");
  }
  int SendDownload(ScriptedTerminal& terminal) {
    std::unique_ptr<Connection> connection = terminal.Open();
    return termlink::SendDownload(step_, *connection, transfer::kNetworkTimeoutSeconds,
                                  transfer::Console(out_, verbose_), &crcText_, &line_);
  }
  // Receives the upload whose accepted reply holds the first `accepted` bytes
  // of `stream`, from the given terminal.
  int ReceiveOn(ScriptedTerminal& terminal, const std::string& stream, size_t accepted) {
    std::unique_ptr<Connection> connection = terminal.Open();
    return ReceiveUpload(destination_, *connection, std::string_view(stream.data(), accepted),
                         transfer::kNetworkTimeoutSeconds, transfer::Console(out_, verbose_),
                         &line_);
  }
  // The END command that follows the download: it carries the CRC text once
  // the data are sent.
  std::string EndStep() const { return "250DOWNLOADFILE END " + crcText_; }

  // Receives an upload whose accepted reply holds the first `accepted` bytes
  // of the stream and whose further receives bring the given pieces.
  int Upload(const std::string& stream, size_t accepted, const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) terminal_.AddReceive(piece);
    return ReceiveOn(terminal_, stream, accepted);
  }
  int Upload(const std::string& stream) { return Upload(stream, stream.size(), {}); }

  util::ScratchDir dir_;
  util::CapturedConsole console_;
  std::string destination_;
  std::FILE* out_ = console_.file();
  bool verbose_ = false;
  ScriptedTerminal terminal_;
  transfer::Step step_;
  std::string crcText_;
  // The result line the payload reported.
  std::string line_;
};

// The progress lines of a download sent in 512-byte blocks: one per block,
// and one for the last, short (possibly empty) block.
std::string BlockProgress(int64_t size) {
  std::string lines;
  int64_t total = 0;
  for (;;) {
    int64_t n = std::min<int64_t>(512, size - total);
    total += n;
    lines += "Bytes uebertragen: " + std::to_string(total) + " \n";
    if (n != 512) return lines;
  }
}

TEST_F(PayloadTest, DownloadStreamsTheFileAndAppendsItsCrc) {
  EXPECT_EQ(BlockProgress(0), "Bytes uebertragen: 0 \n");
  EXPECT_EQ(BlockProgress(100), "Bytes uebertragen: 100 \n");
  EXPECT_EQ(BlockProgress(1024),
            "Bytes uebertragen: 512 \nBytes uebertragen: 1024 \nBytes uebertragen: 1024 \n");
  for (size_t size : {0, 100, 512, 1024, 200000, 600000}) {
    SCOPED_TRACE(size);
    util::CapturedConsole console;
    out_ = console.file();
    verbose_ = true;
    ScriptedTerminal channel;
    std::string content = RandomBytes(size, static_cast<unsigned>(size));
    PrepareDownload(content, static_cast<int64_t>(size));
    EXPECT_EQ(SendDownload(channel), 0);
    EXPECT_EQ(channel.SentBytes(), content);
    EXPECT_EQ(EndStep(), "250DOWNLOADFILE END " +
                             codes::Crc16Text(codes::Crc16(content.data(), content.size(), 0)));
    EXPECT_EQ(console.Text(), BlockProgress(static_cast<int64_t>(size)));
  }
}

TEST_F(PayloadTest, DownloadCrcKnownAnswer) {
  // CRC-16/ARC check value (catalogue of parametrised CRC algorithms): 0xBB3D.
  PrepareDownload("123456789", 9);
  EXPECT_EQ(SendDownload(terminal_), 0);
  EXPECT_EQ(EndStep(), "250DOWNLOADFILE END bb3d");
  EXPECT_EQ(console_.Text(), "");
}

TEST_F(PayloadTest, DownloadSendsExactlyTheAnnouncedSize) {
  std::string content = RandomBytes(300, 1);
  PrepareDownload(content, 100);
  EXPECT_EQ(SendDownload(terminal_), 0);
  EXPECT_EQ(terminal_.SentBytes(), content.substr(0, 100));
  EXPECT_EQ(EndStep(),
            "250DOWNLOADFILE END " + codes::Crc16Text(codes::Crc16(content.data(), 100, 0)));
}

TEST_F(PayloadTest, DownloadOfAFileShorterThanAnnouncedFails) {
  std::string content = RandomBytes(150000, 2);
  PrepareDownload(content, 200000);
  EXPECT_EQ(SendDownload(terminal_), 99);
  std::string sent = terminal_.SentBytes();
  EXPECT_LT(sent.size(), content.size());
  EXPECT_EQ(sent, content.substr(0, sent.size()));
  EXPECT_EQ(EndStep(), "250DOWNLOADFILE END ");
  EXPECT_EQ(line_, "Quelldatei auf Server nicht lesbar");
}

TEST_F(PayloadTest, DownloadFailures) {
  line_ = "vorher";
  PrepareDownload("abc", 3);
  terminal_.FailSend(0, 10054);
  EXPECT_EQ(SendDownload(terminal_), 10054);
  EXPECT_EQ(console_.Text(), "Write Error: 10054");
  EXPECT_EQ(line_, "Fehler Socket-Write! Error: 10054");
  EXPECT_EQ(EndStep(), "250DOWNLOADFILE END ");

  util::CapturedConsole console;
  out_ = console.file();
  verbose_ = true;
  step_.serverFile = (dir_.path() / "weg.dta").string();
  EXPECT_EQ(SendDownload(terminal_), 99);
  EXPECT_EQ(console.Text(), "Quelldatei auf Server nicht gefunden\n");
  EXPECT_EQ(line_, "Quelldatei auf Server nicht gefunden");
}

TEST_F(PayloadTest, UploadFramedCorrectlyIsStoredHoweverItIsSplit) {
  // Data that look like framing: the trailer's text, line ends, zero bytes.
  const std::string data = "x250 END 1234\r\nEND\0y\nz\n"s;
  const std::string stream = Frame(data);
  destination_ = (dir_.path() / "Bewegungsdaten.dta").string();
  const std::string success = "Datei \"" + destination_ + "\" erfolgreich gespeichert";
  for (size_t accepted = 3; accepted <= stream.size(); ++accepted) {
    SCOPED_TRACE(accepted);
    ScriptedTerminal channel;
    if (accepted < stream.size()) channel.AddReceive(stream.substr(accepted));
    line_.clear();
    ASSERT_EQ(ReceiveOn(channel, stream, accepted), 0);
    EXPECT_EQ(line_, success);
    EXPECT_EQ(dir_.Get("Bewegungsdaten.dta"), util::AsServerText(data));
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"Bewegungsdaten.dta"});
  }
  // One byte per receive.
  std::vector<std::string> bytes;
  for (size_t i = 3; i < stream.size(); ++i) bytes.push_back(stream.substr(i, 1));
  dir_.Put("Bewegungsdaten.dta", "alt");
  EXPECT_EQ(Upload(stream, 3, bytes), 0);
  EXPECT_EQ(dir_.Get("Bewegungsdaten.dta"), util::AsServerText(data));
}

TEST_F(PayloadTest, UploadFramedAsRealTerminalsFrameItIsStored) {
  // Terminals pad the length field and end the trailer's line; what follows
  // the trailer's CRC digits is not part of the upload.
  struct Case {
    const char* name;
    std::string stream;
  };
  const std::string trailer = "abc250 END 9738";
  const Case cases[] = {
      {"CR LF after the trailer", "200 BEGIN 3\r\n" + trailer + "\r\n"},
      {"other bytes after the trailer", "200 BEGIN 3\r\n" + trailer + "\r\nxyz\0"s},
      {"blank after the length", "200 BEGIN 3 \r\n" + trailer},
      {"blanks around the length", "200 BEGIN   3  \r\n" + trailer},
      {"tab before the length", "200 BEGIN \t3\r\n" + trailer},
      {"text after the length", "200 BEGIN 3 Bytes\r\n" + trailer},
      {"leading zeros", "200 BEGIN 0003\r\n" + trailer},
  };
  destination_ = (dir_.path() / "abc.dta").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Put("abc.dta", "alt");
    ScriptedTerminal channel;
    channel.AddReceive(c.stream.substr(13));
    ASSERT_EQ(ReceiveOn(channel, c.stream, 13), 0);
    EXPECT_EQ(dir_.Get("abc.dta"), "abc");
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"abc.dta"});
  }

  // The upload is judged once the CRC digits are in: a line end that comes
  // later is left for the dialogue, and nothing waits for it.
  ScriptedTerminal channel;
  const std::string stream = "200 BEGIN 3\r\n" + trailer;
  channel.AddReceive(stream.substr(13));
  channel.AddReceive("\r\n");
  EXPECT_EQ(ReceiveOn(channel, stream, 13), 0);
  EXPECT_EQ(channel.PendingEvents(), 1u);
}

TEST_F(PayloadTest, LargeUploadInManyPieces) {
  std::string data = RandomBytes(300000, 3);
  std::string stream = Frame(data);
  std::vector<std::string> pieces;
  for (size_t at = 2000; at < stream.size(); at += 70001)
    pieces.push_back(stream.substr(at, 70001));
  destination_ = (dir_.path() / "gross.dta").string();
  EXPECT_EQ(Upload(stream, 2000, pieces), 0);
  EXPECT_EQ(dir_.Get("gross.dta"), util::AsServerText(data));
}

// Data that translate to more than the write buffer holds (every other byte
// an LF), arriving in pieces from one byte to more than one receive takes,
// are stored whole.
TEST_F(PayloadTest, UploadBeyondTheWriteBufferInPiecesOfEverySize) {
  std::string data = RandomBytes(3 << 20, 4);
  for (size_t i = 0; i < data.size(); i += 2) data[i] = '\n';
  std::string stream = Frame(data);
  const size_t kPieceSizes[] = {1, 13, 4096, 65537, 300000};
  std::vector<std::string> pieces;
  for (size_t at = 2000, i = 0; at < stream.size(); ++i) {
    pieces.push_back(stream.substr(at, kPieceSizes[i % std::size(kPieceSizes)]));
    at += pieces.back().size();
  }
  destination_ = (dir_.path() / "zeilen.dta").string();
  EXPECT_EQ(Upload(stream, 2000, pieces), 0);
  EXPECT_EQ(dir_.Get("zeilen.dta"), util::AsServerText(data));
}

TEST_F(PayloadTest, EmptyUpload) {
  destination_ = (dir_.path() / "leer.dta").string();
  EXPECT_EQ(Upload("200 BEGIN 0\r\n250 END 0000"), 0);
  EXPECT_EQ(dir_.Get("leer.dta"), "");
}

TEST_F(PayloadTest, UploadVerboseShowsTheLastPiece) {
  destination_ = (dir_.path() / "abc.dta").string();
  verbose_ = true;
  EXPECT_EQ(Upload(Frame("abc"), 13, {"abc250 END 9738"}), 0);
  EXPECT_EQ(console_.Text(), "Terminalantwort: abc250 END 9738\r\n");
}

TEST_F(PayloadTest, BadlyFramedUploadIsRefusedAndWritesNothing) {
  struct Case {
    const char* name;
    std::string stream;
  };
  const Case cases[] = {
      {"wrong CRC", Frame("123456789", "0000")},
      {"lower-case CRC", Frame("123456789", "bb3d")},
      {"length too short", "200 BEGIN 2\r\nabc250 END 9738"},
      {"length too long", "200 BEGIN 4\r\nabc250 END 9738"},
      {"length far too long", "200 BEGIN 40\r\nabc250 END 9738"},
      {"no trailer", "200 BEGIN 3\r\nabcXYZ END 9738"},
      {"no BEGIN", "200 OK\r\nabc250 END 9738"},
      {"BEGIN after the line end", "200 OK\r\nBEGIN 3\r\nabc250 END 9738"},
      {"no line end", "200 BEGIN 3" + std::string(5000, 'a') + "250 END 9738"},
      {"letters in the length", "200 BEGIN x3\r\nabc250 END 9738"},
      {"negative length", "200 BEGIN -3\r\nabc250 END 9738"},
      {"empty length", "200 BEGIN \r\nabc250 END 9738"},
      {"blanks only", "200 BEGIN   \r\nabc250 END 9738"},
      {"length beyond what a file can hold", "200 BEGIN 99999999999999999999\r\nabc250 END 9738"},
  };
  destination_ = (dir_.path() / "ziel.dta").string();
  verbose_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::CapturedConsole console;
    out_ = console.file();
    line_.clear();
    dir_.Put("ziel.dta", "alt");
    ScriptedTerminal channel;
    // The first receive after the accepted reply brings the rest.
    channel.AddReceive(c.stream.substr(13));
    EXPECT_EQ(ReceiveOn(channel, c.stream, 13), 99);
    EXPECT_EQ(line_, kMismatch);
    std::string text = console.Text();
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), kMismatch);
    EXPECT_EQ(dir_.Get("ziel.dta"), "alt");
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"ziel.dta"});
  }
}

TEST_F(PayloadTest, UploadReadFailureKeepsTheResult) {
  struct Case {
    bool async;
    int error;  // 0: the terminal goes silent
    int status;
  };
  // With no error recorded a silent terminal reports "timed out", never 0.
  const Case cases[] = {{true, 0, 10035}, {false, 10054, 10054}, {false, 0, 10060}};
  std::string stream = Frame(RandomBytes(1000, 4));
  destination_ = (dir_.path() / "ziel.dta").string();
  verbose_ = true;
  dir_.Put("ziel.dta", "alt");
  for (const Case& c : cases) {
    util::CapturedConsole console;
    out_ = console.file();
    line_ = "vorher";
    ScriptedTerminal channel;
    channel.SetAsyncConnect(c.async);
    channel.AddReceive(stream.substr(100, 500));
    if (c.error != 0) channel.AddReceiveError(c.error);
    EXPECT_EQ(ReceiveOn(channel, stream, 100), c.status);
    EXPECT_EQ(console.Text(), "Read-Error: " + std::to_string(c.status));
    EXPECT_EQ(line_, "Fehler Socket-Read! Error: " + std::to_string(c.status));
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(dir_.Get("ziel.dta"), "alt");
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"ziel.dta"});
  }
}

TEST_F(PayloadTest, UploadDestinationThatCannotBeCreated) {
  destination_ = (dir_.path() / "fehlt" / "ziel.dta").string();
  verbose_ = true;
  line_ = "vorher";
  EXPECT_EQ(Upload(Frame("abc")), 99);
  EXPECT_EQ(line_, "Zieldatei auf Server kann nicht erzeugt werden");
  std::string text = console_.Text();
  EXPECT_EQ(text.substr(text.rfind("\r\n") + 2),
            "Zieldatei auf Server kann nicht erzeugt werden\n");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{});

  // A damaged upload reads as such even then.
  EXPECT_EQ(Upload(Frame("abc", "0000")), 99);
  EXPECT_EQ(line_, kMismatch);
}

}  // namespace
}  // namespace termlink
