/*
 * Checks WriteSetting by the bytes it leaves. Each test starts from no file or from bytes given to
 * Put, calls WriteSetting, then compares Contents exactly and reads values back with the reader
 * through Read. Files lists the folder, so a leftover temporary file would show. Between them the
 * tests cover creating a file, in-place updates that keep CR LF, renumbering a record numbered 0,
 * refusals, mending untidy ends, failing paths and kept permissions.
 */
#include "settings/settings_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "codes/stored_value.h"
#include "settings/settings_reader.h"
#include "util/testing/test_support.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function that returns
// void.
std::string Hex(std::string_view clear) {
  std::string hex;
  EXPECT_EQ(codes::EncryptStoredValue(clear, &hex), 0);
  return hex;
}

class SettingsWriterTest : public ::testing::Test {
 protected:
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string Contents() {
    // Binary mode, so CR LF compares byte for byte.
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Names of every file in the test's folder (a leftover temporary file shows here).
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  std::string Read(const std::string& key) {
    SettingRecord record;
    // Looked up by key alone. Checking record.key as well catches a record numbered 0 answering
    // for another key.
    EXPECT_EQ(ReadSetting("", key, 0, path_, &record), 0) << key;
    EXPECT_EQ(record.key, key);
    return record.value;
  }

  util::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
  const std::string path_ = (dir_ / "Quandrix.Ini").string();
};

TEST_F(SettingsWriterTest, CreatesTheFileTheReaderReads) {
  // With no file yet, each new record takes the highest number plus one (1, 2, 3), an empty
  // descriptor text, and LF, since there is no first line to copy.
  ASSERT_EQ(WriteSetting(path_, "DB", "LOGIN", "KELDRONAdmin"), kWritten);
  ASSERT_EQ(WriteSetting(path_, "DB", "PASS", "geheim!2026x"), kWritten);
  ASSERT_EQ(WriteSetting(path_, "DB", "DATABASE", "QXAUDIT"), kWritten);
  // The stored forms operators' existing files hold for these values.
  EXPECT_EQ(Contents(),
            "1;DB;\n1;LOGIN;8B5B20F8979C7F90AAAD499DD61B178A\n"
            "2;DB;\n2;PASS;3B247961DB1A8E01531265A84F53170A\n"
            "3;DB;\n3;DATABASE;6DD5C1A8ED8DCEA0\n");
  EXPECT_EQ(Read("LOGIN"), "KELDRONAdmin");
  EXPECT_EQ(Read("PASS"), "geheim!2026x");
  EXPECT_EQ(Read("DATABASE"), "QXAUDIT");
  EXPECT_EQ(Files(), std::vector<std::string>{"Quandrix.Ini"});
}

TEST_F(SettingsWriterTest, UpdatesReplaceOnlyTheirRecord) {
  const std::string login = "1;DB;Anmeldung\r\n1;LOGIN;8B5B20F8979C7F90AAAD499DD61B178A\r\n";
  const std::string pass = "2;DB;Passwort\r\n2;PASS;3B247961DB1A8E01531265A84F53170A\r\n";
  Put(login + pass);

  // Same section and a non-zero number, so '2;DB;Passwort' stays as it was and only the entry line
  // is rewritten.
  ASSERT_EQ(WriteSetting(path_, "DB", "PASS", "neu'es Passwort"), kWritten);
  const std::string newPass = "2;DB;Passwort\r\n2;PASS;" + Hex("neu'es Passwort") + "\r\n";
  EXPECT_EQ(Contents(), login + newPass);

  // Appended with number 3, the highest so far plus one, and with CR LF taken from the file's
  // first line.
  ASSERT_EQ(WriteSetting(path_, "ODBC", "DATABASE", "QXAUDIT"), kWritten);
  const std::string database = "3;ODBC;\r\n3;DATABASE;6DD5C1A8ED8DCEA0\r\n";
  EXPECT_EQ(Contents(), login + newPass + database);

  // Another section rewrites the descriptor line; the number stays.
  ASSERT_EQ(WriteSetting(path_, "KONTO", "LOGIN", "admin"), kWritten);
  EXPECT_EQ(Contents(), "1;KONTO;\r\n1;LOGIN;" + Hex("admin") + "\r\n" + newPass + database);

  EXPECT_EQ(Read("LOGIN"), "admin");
  EXPECT_EQ(Read("PASS"), "neu'es Passwort");
  EXPECT_EQ(Read("DATABASE"), "QXAUDIT");
}

TEST_F(SettingsWriterTest, RecordNumberedZeroGetsAFreshNumber) {
  // Number 0 would make the record answer every lookup of another key.
  Put("7;DB;alt\n0;PASS;3B247961DB1A8E01531265A84F53170A\n4;DB;\n4;LOGIN;" + Hex("x") + "\n");
  ASSERT_EQ(WriteSetting(path_, "DB", "PASS", "p"), kWritten);
  // Record numbers come from entry lines, so the 7 on the descriptor does not count. The highest
  // number is 4, the PASS record becomes 5, and its descriptor is rewritten.
  EXPECT_EQ(Contents(), "5;DB;\n5;PASS;" + Hex("p") + "\n4;DB;\n4;LOGIN;" + Hex("x") + "\n");
  EXPECT_EQ(Read("LOGIN"), "x");
}

TEST_F(SettingsWriterTest, RefusalsLeaveTheFileUnchanged) {
  struct Case {
    const char* what;
    std::string file;
    std::string section;
    std::string key;
    std::string value;
    int status;
  };
  const std::string good = "1;DB;\n1;LOGIN;8B5B20F8979C7F90AAAD499DD61B178A\n";
  const Case cases[] = {
      {"empty section", good, "", "PASS", "x", kInvalidSection},
      {"';' in the section", good, "D;B", "PASS", "x", kInvalidSection},
      {"line end in the section", good, "DB\n", "PASS", "x", kInvalidSection},
      {"empty key", good, "DB", "", "x", kInvalidKey},
      {"';' in the key", good, "DB", "PA;SS", "x", kInvalidKey},
      {"CR in the key", good, "DB", "PASS\r", "x", kInvalidKey},
      {"NUL in the value", good, "DB", "PASS", std::string("a\0b", 3), kInvalidValue},
      {"unpaired last line", good + "2;DB;\n", "DB", "PASS", "x", kUnpairedLine},
  };
  for (const Case& c : cases) {
    Put(c.file);
    // Each refusal must also leave no temporary file behind, which Files would list beside the
    // settings file.
    EXPECT_EQ(WriteSetting(path_, c.section, c.key, c.value), c.status) << c.what;
    EXPECT_EQ(Contents(), c.file) << c.what;
    EXPECT_EQ(Files(), std::vector<std::string>{"Quandrix.Ini"}) << c.what;
  }
}

TEST_F(SettingsWriterTest, UntidyEndsAreMendedWhenAppending) {
  // A blank unpaired line is dropped; a last line without line end gets one,
  // so that the appended record stays a record of its own.
  Put("1;DB;\n1;LOGIN;" + Hex("a") + "\n\n");
  // The trailing blank line makes three lines; it is dropped before the record is appended.
  ASSERT_EQ(WriteSetting(path_, "DB", "PASS", "b"), kWritten);
  EXPECT_EQ(Contents(), "1;DB;\n1;LOGIN;" + Hex("a") + "\n2;DB;\n2;PASS;" + Hex("b") + "\n");

  Put("1;DB;\n1;LOGIN;" + Hex("a"));
  // The last line lacks a line end; reading both keys back shows that one was added.
  ASSERT_EQ(WriteSetting(path_, "DB", "PASS", "b"), kWritten);
  EXPECT_EQ(Read("LOGIN"), "a");
  EXPECT_EQ(Read("PASS"), "b");
}

TEST_F(SettingsWriterTest, FailuresLeaveNothingBehind) {
  // The parent folder is missing, so the file counts as absent and the temporary file cannot be
  // created beside it.
  EXPECT_EQ(WriteSetting((dir_ / "missing" / "Quandrix.Ini").string(), "DB", "PASS", "x"),
            kWriteFailed);
  fs::create_directories(dir_ / "folder");
  // A folder stands where the file should be; it exists but cannot be read as a file.
  EXPECT_EQ(WriteSetting((dir_ / "folder").string(), "DB", "PASS", "x"), kReadFailed);
  EXPECT_EQ(Files(), std::vector<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

TEST_F(SettingsWriterTest, KeepsThePermissionsOfTheFileItReplaces) {
  ASSERT_EQ(WriteSetting(path_, "DB", "LOGIN", "a"), kWritten);
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(WriteSetting(path_, "DB", "PASS", "b"), kWritten);
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace settings
