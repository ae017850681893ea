// Fuzzes the settings file reader (and, on request, the writer behind it):
// the input is written to a settings file, which is then read back.
//
// Input: one control byte, then the file's content. With bit 0 of the control
// byte the next byte is a length n, the n bytes after it are a clear value
// that WriteSetting stores under the key "LOGIN" in section "DB", and the rest
// is the file's content. The rest of the control byte, modulo 5, chooses the
// look-up: one of the audit log's four, or one by section and number.
//
// Besides the sanitizers it checks that ReadSetting (and ReadClearSettings,
// the audit log's read of its four keys in one pass) takes the first record
// that ReadSettingRecords lists with a matching section, key or number, with
// its value decrypted (both reading lines within their bounds), and that a
// write changes only the record it names
// (and leaves the file untouched when it fails), with the value reading back.
//
// Each value ReadSetting takes costs a key schedule, which costs as much as
// decrypting 4 KiB: hence one look-up per input rather than all five, and
// the checks decrypt with a schedule made once.

#include "settings/settings_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codes/blowfish.h"
#include "codes/byte_order.h"
#include "codes/stored_value.h"
#include "fuzz/fuzz_check.h"
#include "settings/settings_writer.h"
#include "util/testing/test_support.h"

namespace {

// A folder of its own for the process, removed with its content at exit.
class Folder {
 public:
  std::string File() const { return (dir_.path() / "Quandrix.Ini").string(); }
  // The number of entries in the folder.
  size_t Entries() const { return util::CountEntries(dir_.path()); }

 private:
  util::ScratchDir dir_{"settings-fuzz"};
};

// The clear value of a stored value, decrypted here with the cipher and the
// program's key directly: the whole blocks' clear bytes up to their first NUL.
std::string Decrypted(std::string_view hex) {
  static const codes::CipherContext schedule = [] {
    codes::CipherContext context;
    codes::CipherSetKey(&context, reinterpret_cast<const uint8_t*>(codes::kStoredValueKey.data()),
                        codes::kStoredValueKey.size());
    return context;
  }();
  std::string bytes;
  for (size_t at = 0; at + 16 <= hex.size(); at += 16) {
    uint8_t block[8];
    codes::HexToBytes(hex.substr(at, 16), 16, block);
    uint32_t left = codes::LoadLittle32(block);
    uint32_t right = codes::LoadLittle32(block + 4);
    codes::CipherDecrypt(schedule, &left, &right);
    codes::StoreLittle32(left, block);
    codes::StoreLittle32(right, block + 4);
    bytes.append(reinterpret_cast<const char*>(block), sizeof block);
  }
  return bytes.substr(0, bytes.find('\0'));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SameFields(const settings::SettingRecord& a, const settings::SettingRecord& b) {
  return a.number == b.number && a.section == b.section && a.key == b.key;
}

struct Lookup {
  std::string_view section;
  std::string_view key;
  int number;
};

// The audit log's look-ups, and one by section and number.
constexpr Lookup kLookups[] = {
    {"", "LOGIN", 0}, {"", "PASS", 0}, {"", "DB_SYSTEM", 0}, {"", "DATABASE", 0}, {"DB", "-", 7},
};

// Looks the record up and checks what ReadSetting took against the records
// as ReadSettingRecords lists them.
void CheckRead(const std::string& path, const std::vector<settings::StoredRecord>& records,
               const Lookup& lookup) {
  settings::SettingRecord record;
  int status = settings::ReadSetting(lookup.section, lookup.key, lookup.number, path, &record);
  const settings::StoredRecord* expected = nullptr;
  for (const settings::StoredRecord& r : records) {
    if (r.fields.section == lookup.section || r.fields.key == lookup.key ||
        r.fields.number == lookup.number) {
      expected = &r;
      break;
    }
  }
  if (expected == nullptr) {
    util::FuzzRequire(status == 1, "a record was taken that the list does not match");
    util::FuzzRequire(SameFields(record, {}) && record.value.empty(),
                      "no record, but fields are set");
    return;
  }
  util::FuzzRequire(status == 0, "the matching record was not taken");
  util::FuzzRequire(SameFields(record, expected->fields), "another record was taken");
  util::FuzzRequire(record.value == Decrypted(expected->fields.value),
                    "the value is not the record's decrypted value");
  util::FuzzRequire(record.value.find('\0') == std::string::npos, "the value holds a NUL byte");
}

// Checks the audit log's one-pass read of its four keys against the records
// as ReadSettingRecords lists them.
void CheckReadAll(const std::string& path, const std::vector<settings::StoredRecord>& records) {
  const std::vector<std::string_view> keys = {"LOGIN", "PASS", "DB_SYSTEM", "DATABASE"};
  std::vector<std::string> values;
  util::FuzzRequire(settings::ReadClearSettings(keys, path, &values) == 0,
                    "the file cannot be read in one pass");
  for (size_t k = 0; k < keys.size(); ++k) {
    std::string expected;
    for (const settings::StoredRecord& r : records) {
      if (r.fields.section.empty() || r.fields.key == keys[k] || r.fields.number == 0) {
        expected = Decrypted(r.fields.value);
        break;
      }
    }
    util::FuzzRequire(values[k] == expected, "the one-pass read took another value");
  }
}

// Writes value under "LOGIN" into the file at path, which holds oldBytes
// (and the records `before`), and checks the file after.
void CheckWrite(const std::string& path, std::string_view oldBytes, std::string_view value,
                const std::vector<settings::StoredRecord>& before, const Folder& folder) {
  int status = settings::WriteSetting(path, "DB", "LOGIN", value);
  util::FuzzRequire(folder.Entries() == 1, "the writer left a temporary file");
  if (status != settings::kWritten) {
    util::FuzzRequire(ReadAll(path) == oldBytes, "a failed write changed the file");
    util::FuzzRequire(
        status != settings::kInvalidValue || value.find('\0') != std::string_view::npos,
        "a value without NUL was refused");
    // The stored value takes 16 digits per 8 bytes and its NUL; the entry
    // line adds the number (up to 11 characters), ";LOGIN;" and the newline.
    const size_t digits = 16 * (value.size() / 8 + 1);
    util::FuzzRequire(
        status != settings::kRecordTooLong || digits + 11 + 8 > settings::kEntryLineLimit - 1,
        "a record within the reader's bounds was refused");
    return;
  }
  util::FuzzRequire(value.find('\0') == std::string_view::npos,
                    "a value with a NUL byte was written");
  std::vector<settings::StoredRecord> after;
  util::FuzzRequire(settings::ReadSettingRecords(path, &after) == 0,
                    "the written file cannot be read");

  size_t replaced = before.size();
  for (size_t i = 0; i < before.size() && replaced == before.size(); ++i) {
    if (before[i].fields.key == "LOGIN") replaced = i;
  }
  const bool appended = replaced == before.size();
  util::FuzzRequire(after.size() == before.size() + (appended ? 1 : 0),
                    "records were lost or added");
  for (size_t i = 0; i < before.size(); ++i) {
    if (i == replaced) continue;
    const settings::SettingRecord& was = before[i].fields;
    const settings::SettingRecord& is = after[i].fields;
    util::FuzzRequire(is.number == was.number && is.section == was.section,
                      "another record changed");
    // The last record gains a line end when one is appended behind it, and
    // with it the value it lacked (or, with an empty key field, a key that
    // runs to the line end).
    if (!(appended && i + 1 == before.size())) {
      util::FuzzRequire(is.key == was.key && is.value == was.value, "another record changed");
    }
  }
  const settings::SettingRecord& written = after[replaced].fields;
  util::FuzzRequire(written.key == "LOGIN" && written.section == "DB",
                    "the record names another key");
  util::FuzzRequire(written.number != 0, "the written record has no number");
  if (!appended && before[replaced].fields.number != 0) {
    util::FuzzRequire(written.number == before[replaced].fields.number,
                      "the record's number changed");
  }
  util::FuzzRequire(Decrypted(written.value) == value, "the value does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static Folder folder;
  if (size < 1) return 0;
  const bool write = (input[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(input) + 1, size - 1);
  std::string_view value;
  if (write) {
    if (rest.empty()) return 0;
    size_t length = std::min<size_t>(static_cast<unsigned char>(rest[0]), rest.size() - 1);
    value = rest.substr(1, length);
    rest.remove_prefix(1 + length);
  }
  const std::string path = folder.File();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  util::FuzzRequire(file != nullptr &&
                        std::fwrite(rest.data(), 1, rest.size(), file) == rest.size() &&
                        std::fclose(file) == 0,
                    "the settings file cannot be written");

  std::vector<settings::StoredRecord> records;
  util::FuzzRequire(settings::ReadSettingRecords(path, &records) == 0, "the file cannot be read");
  for (size_t i = 0; i < records.size(); ++i) {
    util::FuzzRequire(records[i].line == static_cast<int>(2 * i + 1), "wrong line number");
  }
  CheckRead(path, records, kLookups[(input[0] >> 1) % std::size(kLookups)]);
  CheckReadAll(path, records);
  if (write) CheckWrite(path, rest, value, records, folder);
  return 0;
}
