/*
 * Reads and writes the audit spool: each SpoolRow becomes one escaped, tab-separated text line,
 * and a line decodes back only when every field unescapes and the time passes IsTimeText.
 * AppendSpoolRow encodes a row and appends it durably, first prefixing an LF if the file's last
 * line lacks one. ReadSpoolLines yields the non-empty lines, RewriteSpool replaces the file by a
 * given set of lines through a temporary file, and ReadSpoolState counts the decodable and the
 * damaged lines. A delivery holds the lock named by SpoolLockPath around its ReadSpoolLines and
 * RewriteSpool calls, as AppendSpoolRow takes the same lock.
 */
#include "audit/audit_spool.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "util/file.h"

namespace audit {
namespace {

// Whether anything (a file, a folder, a link) has the name path.
bool Exists(std::string_view path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as existing; with the
  // error_code overload any error other than not found gives type none, so a path that cannot be
  // examined also counts as existing.
  auto status = std::filesystem::symlink_status(util::NativePath(path), error);
  return status.type() != std::filesystem::file_type::not_found;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Bytes of 0x80 and above pass through unchanged, because the range test works on the unsigned
// value; for example 0x1A becomes "\x1A", high nibble 1 and low nibble A.
void AppendEscaped(std::string_view value, std::string* line) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        *line += "\\\\";
        break;
      case '\t':
        *line += "\\t";
        break;
      case '\n':
        *line += "\\n";
        break;
      case '\r':
        *line += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          *line += "\\x";
          *line += kHexDigits[byte >> 4];
          *line += kHexDigits[byte & 0x0f];
        } else {
          *line += c;
        }
    }
  }
}

// Only upper-case digits count, matching what AppendEscaped writes, so "\x1a" fails to decode.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view field, std::string* value) {
  value->clear();
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c != '\\') {
      *value += c;
      continue;
    }
    // A backslash as the last byte of the field has nothing to escape, so the field is refused.
    if (++i >= field.size()) return false;
    switch (field[i]) {
      case '\\':
        *value += '\\';
        break;
      case 't':
        *value += '\t';
        break;
      case 'n':
        *value += '\n';
        break;
      case 'r':
        *value += '\r';
        break;
      case 'x': {
        // i is at the 'x', so both digits need i+1 and i+2 inside the field; "\x4" at the end of a
        // field fails here.
        if (i + 2 >= field.size()) return false;
        int high = HexValue(field[i + 1]);
        int low = HexValue(field[i + 2]);
        if (high < 0 || low < 0) return false;
        *value += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's ++i then moves past the second.
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// "YYYY-MM-DD HH:MM:SS", each field in its range (a day up to 31).
bool IsTimeText(std::string_view text) {
  // '0' in the form marks a digit position; every other position must match the separator exactly.
  constexpr std::string_view kForm = "0000-00-00 00:00:00";
  if (text.size() != kForm.size()) return false;
  for (size_t i = 0; i < kForm.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return false;
  }
  // Offsets 5, 8, 11, 14 and 17 are month, day, hour, minute and second; the day is not checked
  // against the month, so "2026-02-31 00:00:00" passes, and any four digits pass as a year.
  auto field = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  return field(5) >= 1 && field(5) <= 12 && field(8) >= 1 && field(8) <= 31 && field(11) <= 23 &&
         field(14) <= 59 && field(17) <= 59;
}

}  // namespace

std::string SpoolPathFor(std::string_view settingsPath) {
  std::string folder = util::FolderOfPath(settingsPath);
  return folder + (folder.ends_with('/') || folder.ends_with('\\') ? "" : "/") +
         std::string(kSpoolName);
}

std::string SpoolLockPath(std::string_view spoolPath) { return std::string(spoolPath) + ".lock"; }

// Escaping turns every tab and LF inside a value into two printable bytes, so the line's only raw
// tabs are the five separators and its only LF is the last byte.
std::string EncodeSpoolRow(const SpoolRow& row) {
  std::string line;
  const std::string_view fields[] = {row.time, row.user,     row.transferType,
                                     row.file, row.terminal, row.resultText};
  for (size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) line += '\t';
    AppendEscaped(fields[i], &line);
  }
  line += '\n';
  return line;
}

bool DecodeSpoolRow(std::string_view line, SpoolRow* row) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  std::string* fields[] = {&row->time, &row->user,     &row->transferType,
                           &row->file, &row->terminal, &row->resultText};
  size_t start = 0;
  // Each of the first five fields must end at a tab and the sixth must have none; the test refuses
  // both cases: an empty line finds no tab for the first field, and seven fields find a tab while
  // reading the sixth.
  for (size_t i = 0; i < std::size(fields); ++i) {
    size_t tab = line.find('\t', start);
    bool last = i + 1 == std::size(fields);
    if (last != (tab == std::string_view::npos)) return false;
    size_t end = last ? line.size() : tab;
    if (!Unescape(line.substr(start, end - start), fields[i])) return false;
    start = end + 1;
  }
  // The time is checked only after all six fields unescaped; on any false return *row may already
  // hold some of the line's fields.
  return IsTimeText(row->time);
}

int AppendSpoolRow(std::string_view spoolPath, const SpoolRow& row, int waitMs, std::string* why) {
  util::FileLock lock;
  std::string lockWhy;
  // The lock's result is not checked: a run that cannot get the lock within waitMs appends anyway.
  lock.Acquire(SpoolLockPath(spoolPath), waitMs, &lockWhy);
  // A last line cut short by a crash gets its end first, so that the row
  // stands on a line of its own.
  std::string bytes = EncodeSpoolRow(row);
  util::File current;
  // A spool that cannot be opened for reading counts as empty, so no LF is prefixed and
  // AppendDurably reports any real failure.
  int64_t size = current.OpenRead(spoolPath) == 0 ? current.Size() : 0;
  if (size > 0) {
    char last = '\n';
    std::string line;
    while (current.ReadTextLine(&line) == 1) last = line.back();
    if (last != '\n') bytes = std::string(1, '\n') + bytes;
  }
  current.Close();
  return util::AppendDurably(spoolPath, bytes, why);
}

int ReadSpoolLines(std::string_view spoolPath, std::vector<std::string>* lines, std::string* why) {
  lines->clear();
  // Missing is empty.
  if (!Exists(spoolPath)) return 0;
  util::File file;
  if (file.OpenRead(spoolPath, why) != 0) return -1;
  std::string line;
  int read;
  while ((read = file.ReadTextLine(&line)) == 1) {
    if (line.ends_with('\n')) line.pop_back();
    // Empty lines are dropped, so a blank line is never delivered and never counted as damaged.
    if (!line.empty()) lines->push_back(line);
  }
  if (read < 0) {
    *why = "Lesefehler";
    // On a read error no partial list is returned.
    lines->clear();
    return -1;
  }
  return 0;
}

int RewriteSpool(std::string_view spoolPath, const std::vector<std::string>& lines,
                 std::string* why) {
  std::string folder = util::FolderOfPath(spoolPath);
  if (lines.empty()) {
    // A removal that fails only counts as failure when the spool is still there; an already
    // missing spool is success.
    if (util::RemoveFile(spoolPath) != 0 && Exists(spoolPath)) {
      *why = "kann nicht entfernt werden";
      return -1;
    }
    util::SyncFolder(folder);
    return 0;
  }
  util::File file;
  std::string tempPath;
  if (file.CreateTempBeside(spoolPath, &tempPath) != 0) {
    *why = "keine Hilfsdatei im Ordner";
    return -1;
  }
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n";
  bool ok = file.Write(bytes.data(), bytes.size()) == 0 && file.Sync() == 0;
  // Close runs even after a failed write or sync, and its own result also decides ok.
  ok = file.Close() == 0 && ok;
  // On any failure the temporary file is removed and the spool has not been replaced.
  if (!ok || util::ReplaceFile(tempPath, spoolPath) != 0) {
    util::RemoveFile(tempPath);
    *why = "kann nicht ersetzt werden";
    return -1;
  }
  // Syncing the folder makes the rename survive a crash.
  if (util::SyncFolder(folder) != 0) {
    *why = "Ordner nicht gesichert";
    return -1;
  }
  return 0;
}

int ReadSpoolState(std::string_view spoolPath, SpoolState* state, std::string* why) {
  *state = SpoolState();
  std::vector<std::string> lines;
  if (ReadSpoolLines(spoolPath, &lines, why) != 0) return -1;
  for (const std::string& line : lines) {
    SpoolRow row;
    if (!DecodeSpoolRow(line, &row)) {
      ++state->damaged;
      continue;
    }
    ++state->rows;
    // The fixed-width time form makes string order equal time order, so oldest is the earliest
    // time, not the first line's.
    if (state->oldest.empty() || row.time < state->oldest) state->oldest = row.time;
  }
  return 0;
}

}  // namespace audit
