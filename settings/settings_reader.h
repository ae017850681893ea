// The settings file: records of two lines each, read in text mode. The
// descriptor line names the record's section between its first and second
// ';' (the rest is free text); the entry line holds "number;key;value" and
// ends with a newline. Values are stored encrypted (codes/stored_value.h).
//
// Lines are read with bounds, so that no file, however large, costs more
// memory than one record: a descriptor line counts with at most 198
// characters and its newline, an entry line with at most 398 and its
// newline. Of a longer line the first 199 (or 399) bytes are read, without
// newline (so a cut entry line gives an empty value), and the rest of it is
// skipped.
#ifndef ZUBRINOX_SETTINGS_SETTINGS_READER_H_
#define ZUBRINOX_SETTINGS_SETTINGS_READER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// Where the program finds its settings, relative to the working directory.
inline constexpr std::string_view kSettingsPath = "../../Files/Quandrix.Ini";

// The read bounds of the two lines of a record, as a buffer of that many
// bytes with its terminating NUL.
inline constexpr size_t kDescriptorLineLimit = 200;
inline constexpr size_t kEntryLineLimit = 400;

// One record of the settings file.
struct SettingRecord {
  int number = 0;
  std::string section;
  std::string key;
  std::string value;
};

// Looks the record up in the file at path: the first record, in file order,
// whose section equals `section`, OR whose key equals `key`, OR whose number
// equals `number` is taken (so number 0 also takes a record numbered 0, and an
// empty section a record without a section). Returns 0 when a record was taken
// (*record holds it, its value decrypted), 1 when none was, -1 when the file
// cannot be opened or read (*why, when given, says why). After 1 or -1,
// *record holds number 0 and empty texts.
int ReadSetting(std::string_view section, std::string_view key, int number, std::string_view path,
                SettingRecord* record, std::string* why = nullptr);

// ReadSetting("", keys[i], 0, path) for each of keys, in one pass over the
// file and with one key schedule for the values taken. Returns 0 when the
// file was read to its end or until every key had its record ((*values)[i]
// holds the clear value taken for keys[i], empty when none), or -1 when it
// cannot be opened or read (*values all empty; *why, when given, says why).
int ReadClearSettings(const std::vector<std::string_view>& keys, std::string_view path,
                      std::vector<std::string>* values, std::string* why = nullptr);

// Splits one record into its fields, value still encrypted. `descriptor` and
// `entry` are lines as a text-mode read returns them (with their "\n", or
// without one for a last line that has none).
//   section: the descriptor's text between its first and second ';' (empty
//            with fewer than two; two adjacent ';' give the rest of the line).
//   number:  the entry's leading decimal integer, 0 when there is none,
//            saturated to the int range.
//   key:     the entry's text between its first and second ';', by the same
//            rule as the section.
//   value:   the entry's text behind its second ';' up to its newline (the
//            rest of the line, newline included, when nothing stands between
//            them; the whole line when there is no ';'); empty when the entry
//            has no newline.
// A line is taken up to its first NUL byte, as a C string would be.
SettingRecord ParseSettingRecord(std::string_view descriptor, std::string_view entry);

// A record as it stands in the file.
struct StoredRecord {
  SettingRecord fields;  // value still encrypted
  int line = 0;          // 1-based line number of its descriptor line
};

// Reads every record of the file at path, in file order, into *records; a last
// line without a partner is left out. Returns 0, or -1 when the file cannot be
// opened or read (*records is then empty; *why, when given, says why).
int ReadSettingRecords(std::string_view path, std::vector<StoredRecord>* records,
                       std::string* why = nullptr);

}  // namespace settings

#endif  // ZUBRINOX_SETTINGS_SETTINGS_READER_H_
