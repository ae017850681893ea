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

// Reads one record's two lines. Returns 1 for a record, 0 when the entry line
// is missing (end of file), -1 on a read error.
int ReadRecordLines(util::File& file, std::string* descriptor, std::string* entry) {
  // A missing descriptor line ends the file as well: the entry read then
  // finds nothing either.
  if (file.ReadTextLine(descriptor) < 0) return -1;
  return file.ReadTextLine(entry);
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
                SettingRecord* record) {
  *record = SettingRecord();
  util::File file;
  if (file.OpenRead(path) != 0) return -1;
  std::string descriptor;
  std::string entry;
  for (;;) {
    int read = ReadRecordLines(file, &descriptor, &entry);
    if (read <= 0) return read < 0 ? -1 : 1;
    SettingRecord candidate = ParseSettingRecord(descriptor, entry);
    if (candidate.section == section || candidate.key == key || candidate.number == number) {
      std::string clear;
      codes::DecryptStoredValue(candidate.value, &clear);
      candidate.value = std::move(clear);
      *record = std::move(candidate);
      return 0;
    }
  }
}

int ReadSettingRecords(std::string_view path, std::vector<StoredRecord>* records) {
  records->clear();
  util::File file;
  if (file.OpenRead(path) != 0) return -1;
  std::string descriptor;
  std::string entry;
  int line = 1;
  for (;;) {
    int read = ReadRecordLines(file, &descriptor, &entry);
    if (read < 0) {
      records->clear();
      return -1;
    }
    if (read == 0) return 0;
    records->push_back({ParseSettingRecord(descriptor, entry), line});
    line += 2;
  }
}

}  // namespace settings
