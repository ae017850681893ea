/*
 * Checks the settings reader against files whose exact bytes each test writes with Put into a
 * scratch directory, then reads back through ReadSetting, ReadClearSettings or ReadSettingRecords.
 * The parameterized lookup suite runs one LookupCase per rule: which record a section, key or
 * number takes, and how line ends, NUL bytes, separators and numbers are parsed. The other tests
 * cover the line bounds, the one-pass read agreeing with single lookups, a missing file, and the
 * listing of records with their line numbers. The stored values come from existing files, so
 * decryption is checked against them as well.
 */
#include "settings/settings_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "codes/stored_value.h"
#include "util/testing/test_support.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

// Stored values as operators' existing settings files hold them (key
// "BRAXOLT"), with their clear texts.
constexpr const char* kQxAudit = "6DD5C1A8ED8DCEA0";                  // QXAUDIT
constexpr const char* kKeldron = "8B5B20F8979C7F90AAAD499DD61B178A";  // KELDRONAdmin
constexpr const char* kGeheim = "3B247961DB1A8E01531265A84F53170A";   // geheim!2026x
// An empty clear text still has a non-empty stored form, so both an empty value field and this one
// read back as empty.
constexpr const char* kEmptyValue = "4329DC122B2CD07B";               // (empty)

class SettingsReaderTest : public ::testing::Test {
 protected:
  // Binary mode writes CR LF and NUL bytes exactly as given, and each call truncates, so every
  // case starts from only its own bytes.
  void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }

  // Declared before dir_ and path_ because members are initialized in declaration order, and both
  // of them read the scratch directory's path.
  util::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
  const std::string path_ = (dir_ / "Quandrix.Ini").string();
};

TEST_F(SettingsReaderTest, StoredValuesOfExistingFilesReadBack) {
  struct Case {
    const char* key;
    const char* hex;
    const char* clear;
  };
  const Case cases[] = {
      {"DATABASE", kQxAudit, "QXAUDIT"},
      {"LOGIN", kKeldron, "KELDRONAdmin"},
      {"PASS", kGeheim, "geheim!2026x"},
      {"DB_SYSTEM", kEmptyValue, ""},
  };
  std::string file;
  int number = 1;
  for (const Case& c : cases) {
    file += std::to_string(number) + ";DB;Datenbank\n" + std::to_string(number) + ";" + c.key +
            ";" + c.hex + "\n";
    ++number;
  }
  Put(file);
  // Restarted so that each lookup expects the number its record got in the first loop, which also
  // shows that the key picked the right record.
  number = 1;
  for (const Case& c : cases) {
    SettingRecord record;
    ASSERT_EQ(ReadSetting("", c.key, 0, path_, &record), 0) << c.key;
    EXPECT_EQ(record.value, c.clear);
    EXPECT_EQ(record.key, c.key);
    EXPECT_EQ(record.section, "DB");
    EXPECT_EQ(record.number, number++);
  }
}

// What one lookup of (section, key, number) takes from a file.
struct LookupCase {
  const char* what;
  std::string file;
  std::string section;
  std::string key;
  int number;
  // Expected return: 0 when a record is taken, 1 when none matches, -1 when the file cannot be
  // read.
  int status;
  // With status 1 this is {}, since the reader leaves number 0 and empty texts; the value is given
  // as clear text.
  SettingRecord expected;
};

class SettingsLookupTest : public SettingsReaderTest,
                           public ::testing::WithParamInterface<LookupCase> {};

TEST_P(SettingsLookupTest, TakesTheRightRecord) {
  const LookupCase& c = GetParam();
  Put(c.file);
  SettingRecord record;
  // The stale value shows that a lookup without a match clears the caller's record instead of
  // leaving it as it was.
  record.value = "stale";
  EXPECT_EQ(ReadSetting(c.section, c.key, c.number, path_, &record), c.status);
  EXPECT_EQ(record.number, c.expected.number);
  EXPECT_EQ(record.section, c.expected.section);
  EXPECT_EQ(record.key, c.expected.key);
  EXPECT_EQ(record.value, c.expected.value);
}

// Records 1 and 2 of section DB. kPass often follows other records, so a case shows that the
// lookup stopped at the earlier match.
const std::string kLogin = std::string("1;DB;Anmeldung\n1;LOGIN;") + kKeldron + "\n";
const std::string kPass = std::string("2;DB;Passwort\n2;PASS;") + kGeheim + "\n";

// Where one criterion is under test, the others get values no record has (key NONE, section X or
// an unused number). With adjacent separators, the entry 5;;<hex> gives the key ';<hex>\n' but the
// value <hex>, so the value still decrypts.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsLookupTest,
    ::testing::Values(
        LookupCase{"by key", kLogin + kPass, "", "PASS", 0, 0, {2, "DB", "PASS", "geheim!2026x"}},
        LookupCase{"first of two with the same key wins",
                   kPass + "3;DB;\n3;PASS;" + kQxAudit + "\n",
                   "",
                   "PASS",
                   0,
                   0,
                   {2, "DB", "PASS", "geheim!2026x"}},
        LookupCase{"by section alone",
                   kLogin + kPass,
                   "DB",
                   "NONE",
                   99,
                   0,
                   {1, "DB", "LOGIN", "KELDRONAdmin"}},
        LookupCase{"by number alone",
                   kLogin + kPass,
                   "X",
                   "NONE",
                   2,
                   0,
                   {2, "DB", "PASS", "geheim!2026x"}},
        LookupCase{"number 0 matches every key looked up with 0",
                   std::string("7;DB;\n0;DATABASE;") + kQxAudit + "\n" + kPass,
                   "",
                   "PASS",
                   0,
                   0,
                   {0, "DB", "DATABASE", "QXAUDIT"}},
        LookupCase{"a descriptor without two ';' has no section and matches the empty one",
                   std::string("7 DB\n7;DATABASE;") + kQxAudit + "\n" + kPass,
                   "",
                   "PASS",
                   0,
                   0,
                   {7, "", "DATABASE", "QXAUDIT"}},
        LookupCase{"no record matches", kLogin + kPass, "", "DATABASE", 0, 1, {}},
        LookupCase{"an odd last line is ignored",
                   kLogin + "2;PASS;" + kGeheim + "\n",
                   "",
                   "PASS",
                   0,
                   1,
                   {}},
        LookupCase{"an entry line without newline gives an empty value",
                   kLogin + "2;DB;\n2;PASS;" + kGeheim,
                   "",
                   "PASS",
                   0,
                   0,
                   {2, "DB", "PASS", ""}},
        LookupCase{"a NUL byte ends the line's text, newline included",
                   kLogin + "2;DB;\n2;PASS;" + kGeheim + std::string(1, '\0') + "x\n",
                   "",
                   "PASS",
                   0,
                   0,
                   {2, "DB", "PASS", ""}},
        LookupCase{"adjacent separators make a field the rest of the line",
                   std::string("5;;DB\n5;;") + kQxAudit + "\n" + kPass,
                   "X",
                   "NONE",
                   5,
                   0,
                   {5, ";DB\n", std::string(";") + kQxAudit + "\n", "QXAUDIT"}},
        LookupCase{"an empty key field never equals a key",
                   std::string("5;DB;\n5;;") + kQxAudit + "\n" + kPass,
                   "",
                   "PASS",
                   0,
                   0,
                   {2, "DB", "PASS", "geheim!2026x"}},
        LookupCase{"an empty value field reads as empty",
                   "1;DB;\n1;PASS;\n",
                   "",
                   "PASS",
                   0,
                   0,
                   {1, "DB", "PASS", ""}},
        LookupCase{"an entry without ';' has number 0 and is its own value",
                   "1;DB;\nno separators\n",
                   "",
                   "PASS",
                   0,
                   0,
                   {0, "DB", "", ""}},
        LookupCase{"CR LF lines read like LF lines",
                   std::string("1;DB;x\r\n1;LOGIN;") + kKeldron + "\r\n2;DB;x\r\n2;PASS;" +
                       kGeheim + "\r\n",
                   "",
                   "PASS",
                   0,
                   0,
                   {2, "DB", "PASS", "geheim!2026x"}},
        LookupCase{"numbers read as atoi does",
                   std::string(" +12abc;DB;\n +12abc;LOGIN;") + kKeldron + "\n",
                   "X",
                   "NONE",
                   12,
                   0,
                   {12, "DB", "LOGIN", "KELDRONAdmin"}},
        LookupCase{"numbers saturate",
                   std::string("1;DB;\n99999999999;LOGIN;") + kKeldron + "\n",
                   "X",
                   "NONE",
                   INT_MAX,
                   0,
                   {INT_MAX, "DB", "LOGIN", "KELDRONAdmin"}}),
    [](const ::testing::TestParamInfo<LookupCase>& param) {
      std::string name;
      // gtest test names allow only letters, digits and '_'. Spaces become '_' and other
      // characters such as ';' or '\'' are dropped, so 'an odd last line is ignored' becomes
      // an_odd_last_line_is_ignored. The case texts must therefore stay distinct after this step.
      for (const char* p = param.param.what; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) {
          name += *p;
        } else if (*p == ' ') {
          name += '_';
        }
      }
      return name;
    });

TEST_F(SettingsReaderTest, LinesAreReadUpToTheirBound) {
  // An entry line counts with at most 398 characters and its newline (CR LF
  // read as one); of a longer one the first 399 bytes are read, without
  // newline, so its value is empty, and the rest of it is skipped: the next
  // line is the next record's. A descriptor line likewise at 198 and 199.
  const std::string hex = kGeheim;
  // "1;KKK...;<hex>" of `characters` characters, then the line end; the key
  // takes what the value leaves, a longer line's rest is digits.
  auto entry = [&](size_t characters, const char* end) {
    // '1;' and ';' take 3 characters. For 398 that leaves 398-3-32=363 for the key, capped to 300,
    // so the line is 335 characters before 63 '0' bytes pad it to 398.
    size_t keyLength = std::min<size_t>(characters - 3 - hex.size(), 300);
    std::string line = "1;" + std::string(keyLength, 'K') + ";" + hex;
    return line + std::string(characters - line.size(), '0') + end;
  };
  struct Case {
    const char* what;
    std::string descriptor;
    std::string entry;
    const char* value;  // of the long record
  };
  const Case cases[] = {
      {"an entry line of 398 characters", "1;DB;\n", entry(398, "\n"), "geheim!2026x"},
      {"an entry line of 398 characters and CR LF", "1;DB;\r\n", entry(398, "\r\n"),
       "geheim!2026x"},
      {"an entry line of 399 characters", "1;DB;\n", entry(399, "\n"), ""},
      {"an entry line of a megabyte", "1;DB;\n", entry(1 << 20, "\n"), ""},
      {"a descriptor line of a megabyte", "1;DB;" + std::string(1 << 20, 'c') + "\n",
       entry(398, "\n"), "geheim!2026x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The key is the run of 'K' between the first two ';', so the long record is looked up by its
    // own key.
    std::string key = c.entry.substr(2, c.entry.find(';', 2) - 2);
    // kPass behind the long record shows that the rest of an overlong line was skipped and the
    // next two lines still pair as one record.
    Put(c.descriptor + c.entry + kPass);
    SettingRecord record;
    ASSERT_EQ(ReadSetting("", key, 0, path_, &record), 0);
    EXPECT_EQ(record.value, c.value);
    ASSERT_EQ(ReadSetting("", "PASS", 0, path_, &record), 0);
    EXPECT_EQ(record.value, "geheim!2026x");
    std::vector<std::string> values;
    // The one-pass read must give exactly what the two single lookups gave.
    ASSERT_EQ(ReadClearSettings({key, "PASS"}, path_, &values), 0);
    EXPECT_EQ(values, (std::vector<std::string>{c.value, "geheim!2026x"}));
  }
  // A section whose closing ';' lies behind the bound is not read.
  Put("1;" + std::string(197, 'S') + ";\n1;LOGIN;" + kKeldron + "\n");
  SettingRecord record;
  // '1;' plus 197 'S' plus ';' is 200 characters. Only 199 bytes are read, so the closing ';'
  // falls away, the section is empty and nothing matches (1). With 196 'S' the line is 199
  // characters and the ';' is kept.
  EXPECT_EQ(ReadSetting(std::string(197, 'S'), "-", 7, path_, &record), 1);
  Put("1;" + std::string(196, 'S') + ";\n1;LOGIN;" + kKeldron + "\n");
  EXPECT_EQ(ReadSetting(std::string(196, 'S'), "-", 7, path_, &record), 0);
}

TEST_F(SettingsReaderTest, OnePassReadTakesWhatEachLookUpTakes) {
  // A record numbered 0 answers every key behind it; a missing key is empty.
  Put(kLogin + "0;DB;\n0;DB_SYSTEM;" + kQxAudit + "\n" + kPass);
  std::vector<std::string> values;
  // Record 1 answers LOGIN first. The record numbered 0 stands before kPass, so it answers PASS,
  // DB_SYSTEM and DATABASE alike.
  ASSERT_EQ(ReadClearSettings({"LOGIN", "PASS", "DB_SYSTEM", "DATABASE"}, path_, &values), 0);
  EXPECT_EQ(values, (std::vector<std::string>{"KELDRONAdmin", "QXAUDIT", "QXAUDIT", "QXAUDIT"}));
  Put(kLogin);
  ASSERT_EQ(ReadClearSettings({"LOGIN", "PASS"}, path_, &values), 0);
  EXPECT_EQ(values, (std::vector<std::string>{"KELDRONAdmin", ""}));
  std::string why;
  // On failure, values still has one entry per key, each empty, and why holds the system's message
  // for the missing file.
  EXPECT_EQ(ReadClearSettings({"LOGIN"}, (dir_ / "missing").string(), &values, &why), -1);
  EXPECT_EQ(values, std::vector<std::string>{""});
  EXPECT_EQ(why, "No such file or directory");
}

TEST_F(SettingsReaderTest, MissingFileGivesAnEmptyRecord) {
  // Filled beforehand so the test shows that -1 clears every field.
  SettingRecord record{5, "s", "k", "v"};
  EXPECT_EQ(ReadSetting("", "PASS", 0, path_, &record), -1);
  EXPECT_EQ(record.number, 0);
  EXPECT_EQ(record.section, "");
  EXPECT_EQ(record.key, "");
  EXPECT_EQ(record.value, "");
}

TEST_F(SettingsReaderTest, ListsEveryRecordWithItsLine) {
  Put(kLogin + kPass + "3;DB;\n");
  std::vector<StoredRecord> records;
  ASSERT_EQ(ReadSettingRecords(path_, &records), 0);
  // Five lines: the unpaired last line '3;DB;' is dropped, which leaves two records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].line, 1);
  EXPECT_EQ(records[0].fields.key, "LOGIN");
  EXPECT_EQ(records[0].fields.value, kKeldron);  // still encrypted
  EXPECT_EQ(records[1].line, 3);
  EXPECT_EQ(records[1].fields.number, 2);
  // records still holds two entries from the call before, so this also shows that a failure
  // empties it.
  EXPECT_EQ(ReadSettingRecords((dir_ / "missing").string(), &records), -1);
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace settings
