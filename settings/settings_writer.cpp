#include "settings/settings_writer.h"

#include <climits>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "codes/stored_value.h"
#include "settings/settings_reader.h"
#include "util/file.h"

namespace settings {
namespace {

namespace fs = std::filesystem;

bool IsFieldText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == ';' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

// The line as a text-mode read returns it: a CR LF end becomes LF.
std::string_view TextModeLine(const std::string& raw, std::string* scratch) {
  size_t size = raw.size();
  if (size >= 2 && raw[size - 2] == '\r' && raw[size - 1] == '\n') {
    *scratch = raw.substr(0, size - 2) + "\n";
    return *scratch;
  }
  return raw;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Reads the file's raw lines, each with its own line end. Sets *exists to
// false (and returns 0) when there is no file. Returns 0, or kReadFailed with
// *why saying why.
int ReadRawLines(std::string_view path, bool* exists, std::vector<std::string>* lines,
                 std::string* why) {
  lines->clear();
  std::error_code error;
  fs::file_status status = fs::symlink_status(util::NativePath(path), error);
  if (status.type() == fs::file_type::not_found) {
    *exists = false;
    return kWritten;
  }
  *exists = true;
  if (error) {
    *why = error.message();
    return kReadFailed;
  }
  util::File file;
  if (file.OpenRead(path, why) != 0) return kReadFailed;
  std::string bytes;
  char buffer[16 * 1024];
  for (;;) {
    int64_t n = file.Read(buffer, sizeof buffer);
    if (n < 0) {
      *why = "Lesefehler";
      return kReadFailed;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  size_t start = 0;
  while (start < bytes.size()) {
    size_t newline = bytes.find('\n', start);
    size_t end = newline == std::string::npos ? bytes.size() : newline + 1;
    lines->push_back(bytes.substr(start, end - start));
    start = end;
  }
  return kWritten;
}

int NextFreeNumber(const std::vector<SettingRecord>& records) {
  int highest = 0;
  for (const SettingRecord& r : records) {
    if (r.number > highest) highest = r.number;
  }
  if (highest < INT_MAX) return highest + 1;
  for (int n = 1;; ++n) {
    bool used = false;
    for (const SettingRecord& r : records) used = used || r.number == n;
    if (!used) return n;
  }
}

// Writes bytes to a temporary file beside path, created for its owner only,
// and moves it over path, carrying over the owner, group and permissions of
// the file it replaces. Returns 0, or kWriteFailed with *why saying why.
int ReplaceContents(std::string_view path, bool exists, const std::string& bytes,
                    std::string* why) {
  util::File file;
  std::string tempPath;
  if (file.CreateTempBeside(path, &tempPath, util::NewFileAccess::kOwnerOnly, why) != 0) {
    return kWriteFailed;
  }
  bool ok = file.Write(bytes.data(), bytes.size(), why) == 0;
  if (ok && file.Sync() != 0) {
    *why = "die Daten liessen sich nicht auf den Datentraeger bringen";
    ok = false;
  }
  if (file.Close() != 0 && ok) {
    *why = "die neue Datei liess sich nicht schliessen";
    ok = false;
  }
  if (ok && exists) ok = util::KeepOwnerAndBits(path, tempPath, why) == 0;
  if (!ok || util::ReplaceFile(tempPath, path, why) != 0) {
    util::RemoveFile(tempPath);
    return kWriteFailed;
  }
  return kWritten;
}

}  // namespace

int WriteSetting(std::string_view path, std::string_view section, std::string_view key,
                 std::string_view clearValue, WriteDetail* detail) {
  WriteDetail ignored;
  if (detail == nullptr) detail = &ignored;
  *detail = WriteDetail();
  if (!IsFieldText(section)) return kInvalidSection;
  if (!IsFieldText(key)) return kInvalidKey;
  std::string hex;
  if (codes::EncryptStoredValue(clearValue, &hex) != 0) return kInvalidValue;

  bool& exists = detail->existed;
  std::vector<std::string> lines;
  if (int status = ReadRawLines(path, &exists, &lines, &detail->why); status != kWritten) {
    return status;
  }
  if (lines.size() % 2 != 0) {
    if (!IsBlank(lines.back())) return kUnpairedLine;
    lines.pop_back();
  }
  const char* lineEnd = !lines.empty() && lines[0].ends_with("\r\n") ? "\r\n" : "\n";

  std::vector<SettingRecord> records;
  std::string descriptorScratch;
  std::string entryScratch;
  size_t match = lines.size();
  for (size_t i = 0; i < lines.size(); i += 2) {
    records.push_back(ParseSettingRecord(TextModeLine(lines[i], &descriptorScratch),
                                         TextModeLine(lines[i + 1], &entryScratch)));
    if (match == lines.size() && records.back().key == key) match = i;
  }

  int number = NextFreeNumber(records);
  bool keepDescriptor = false;
  if (match < lines.size()) {
    const SettingRecord& old = records[match / 2];
    if (old.number != 0) number = old.number;
    keepDescriptor = old.section == section && old.number != 0;
  } else if (!lines.empty() && !lines.back().ends_with('\n')) {
    lines.back() += lineEnd;
  }
  std::string descriptor = std::to_string(number) + ";" + std::string(section) + ";" + lineEnd;
  std::string entry = std::to_string(number) + ";" + std::string(key) + ";" + hex + lineEnd;
  // The reader reads a line up to its bound (text mode: CR LF counts as one
  // byte); a record it would cut could not be read back.
  if (entry.size() - (lineEnd[1] != '\0' ? 1 : 0) > kEntryLineLimit - 1 ||
      (!keepDescriptor &&
       descriptor.size() - (lineEnd[1] != '\0' ? 1 : 0) > kDescriptorLineLimit - 1)) {
    return kRecordTooLong;
  }
  if (match < lines.size()) {
    if (!keepDescriptor) lines[match] = std::move(descriptor);
    lines[match + 1] = std::move(entry);
  } else {
    lines.push_back(std::move(descriptor));
    lines.push_back(std::move(entry));
  }

  std::string bytes;
  for (const std::string& line : lines) bytes += line;
  return ReplaceContents(path, exists, bytes, &detail->why);
}

}  // namespace settings
