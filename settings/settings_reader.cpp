#include "settings/settings_reader.h"

#include <climits>

#include "codes/stored_value.h"
#include "util/file.h"
#include "util/text.h"

namespace settings {
namespace {

// A line read in text mode is a C string to the field rules: it ends at its
// first NUL byte.
std::string_view AsCString(std::string_view line) { return line.substr(0, line.find('\0')); }

// The text between the first and the second ';' of line. Missing separators
// give a negative length (nothing); adjacent ones a length of 0 (the rest).
std::string FieldBetweenFirstTwo(std::string_view line) {
  int first = util::FindNthChar(line, ';', 1);
  int second = util::FindNthChar(line, ';', 2);
  return util::CopySubstring(line, first + 1, second - first - 1);
}

int ToInt(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Reads one record's two lines, each within its bound. Returns 1 for a
// record, 0 when the entry line is missing (end of file), -1 on a read error.
int ReadRecordLines(util::BoundedLineReader& file, std::string* descriptor, std::string* entry) {
  // A missing descriptor line ends the file as well: the entry read then
  // finds nothing either.
  if (file.ReadLine(kDescriptorLineLimit, descriptor) < 0) return -1;
  return file.ReadLine(kEntryLineLimit, entry);
}

bool Matches(const SettingRecord& record, std::string_view section, std::string_view key,
             int number) {
  return record.section == section || record.key == key || record.number == number;
}

}  // namespace

SettingRecord ParseSettingRecord(std::string_view descriptor, std::string_view entry) {
  descriptor = AsCString(descriptor);
  entry = AsCString(entry);
  SettingRecord record;
  record.section = FieldBetweenFirstTwo(descriptor);
  int first = util::FindNthChar(entry, ';', 1);
  record.number = ToInt(util::LeadingInteger(util::CopySubstring(entry, 0, first)));
  record.key = FieldBetweenFirstTwo(entry);
  size_t newline = entry.find('\n');
  if (newline != std::string_view::npos) {
    int second = util::FindNthChar(entry, ';', 2);
    int length = second < 0 ? 0 : static_cast<int>(newline) - second - 1;
    record.value = util::CopySubstring(entry, second + 1, length);
  }
  return record;
}

int ReadSetting(std::string_view section, std::string_view key, int number, std::string_view path,
                SettingRecord* record, std::string* why) {
  *record = SettingRecord();
  util::BoundedLineReader file;
  if (file.Open(path, why) != 0) return -1;
  std::string descriptor;
  std::string entry;
  for (;;) {
    int read = ReadRecordLines(file, &descriptor, &entry);
    if (read < 0 && why != nullptr) *why = "Lesefehler";
    if (read <= 0) return read < 0 ? -1 : 1;
    SettingRecord candidate = ParseSettingRecord(descriptor, entry);
    if (Matches(candidate, section, key, number)) {
      std::string clear;
      codes::DecryptStoredValue(candidate.value, &clear);
      candidate.value = std::move(clear);
      *record = std::move(candidate);
      return 0;
    }
  }
}

int ReadClearSettings(const std::vector<std::string_view>& keys, std::string_view path,
                      std::vector<std::string>* values, std::string* why) {
  values->assign(keys.size(), std::string());
  util::BoundedLineReader file;
  if (file.Open(path, why) != 0) return -1;
  std::vector<std::string> stored(keys.size());
  std::vector<bool> taken(keys.size(), false);
  size_t open = keys.size();
  std::string descriptor;
  std::string entry;
  while (open > 0) {
    int read = ReadRecordLines(file, &descriptor, &entry);
    if (read < 0) {
      if (why != nullptr) *why = "Lesefehler";
      return -1;
    }
    if (read == 0) break;
    SettingRecord candidate = ParseSettingRecord(descriptor, entry);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (taken[i] || !Matches(candidate, "", keys[i], 0)) continue;
      taken[i] = true;
      stored[i] = candidate.value;
      --open;
    }
  }
  codes::DecryptStoredValues(stored, values);
  return 0;
}

int ReadSettingRecords(std::string_view path, std::vector<StoredRecord>* records,
                       std::string* why) {
  records->clear();
  util::BoundedLineReader file;
  if (file.Open(path, why) != 0) return -1;
  std::string descriptor;
  std::string entry;
  int line = 1;
  for (;;) {
    int read = ReadRecordLines(file, &descriptor, &entry);
    if (read < 0) {
      if (why != nullptr) *why = "Lesefehler";
      records->clear();
      return -1;
    }
    if (read == 0) return 0;
    records->push_back({ParseSettingRecord(descriptor, entry), line});
    line += 2;
  }
}

}  // namespace settings
