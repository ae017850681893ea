// The audit spool: rows that could not be written to the database wait in a
// text file beside the settings file until a later run delivers them.
//
// Format: one row a line, ended by LF: seven fields separated by a tab. The
// first is the time the run wrote the row ("YYYY-MM-DD HH:MM:SS", the
// machine's local time), then user, transfer type, file, terminal and result
// text. In the fields a backslash is written "\\", a tab "\t", a line feed
// "\n", a carriage return "\r" and every other byte below 0x20 and 0x7F as
// "\xHH" (two upper-case hex digits); every other byte stands for itself.
// So a value may hold any byte, and the file holds no control character but
// tab and LF.
//
// Every change happens under the spool's lock (a lock file beside it): rows
// are appended durably (written and synced), and a delivery rewrites the
// file through a temporary file that replaces it, the folder synced after.
#ifndef ZUBRINOX_AUDIT_AUDIT_SPOOL_H_
#define ZUBRINOX_AUDIT_AUDIT_SPOOL_H_

#include <string>
#include <string_view>
#include <vector>

namespace audit {

// The spool's name, in the settings file's folder.
inline constexpr std::string_view kSpoolName = "zubrinox-audit.spool";

// One spooled row.
struct SpoolRow {
  std::string time;  // "YYYY-MM-DD HH:MM:SS"
  std::string user;
  std::string transferType;
  std::string file;
  std::string terminal;
  std::string resultText;

  bool operator==(const SpoolRow&) const = default;
};

// The spool file for the settings file at settingsPath: kSpoolName in the
// same folder.
std::string SpoolPathFor(std::string_view settingsPath);

// The lock file beside the spool at spoolPath.
std::string SpoolLockPath(std::string_view spoolPath);

// The row as one spool line, LF included.
std::string EncodeSpoolRow(const SpoolRow& row);

// Reads one spool line (with or without its LF) into *row. Returns true, or
// false for a line that is not in the format (a wrong number of fields, an
// unknown escape, a time not in its form).
bool DecodeSpoolRow(std::string_view line, SpoolRow* row);

// Appends the row to the spool at spoolPath durably. Takes the spool's lock,
// waiting at most waitMs for it; a run that cannot get it appends all the
// same (a row in the spool twice can only be delivered twice, a row missing
// is lost). Returns 0, or -1 with *why saying why the row is not in the
// spool.
int AppendSpoolRow(std::string_view spoolPath, const SpoolRow& row, int waitMs, std::string* why);

// The lines of the spool at spoolPath, each without its LF. A missing spool
// is an empty one. Returns 0, or -1 with *why saying why it cannot be read.
int ReadSpoolLines(std::string_view spoolPath, std::vector<std::string>* lines, std::string* why);

// Replaces the spool's content by lines (each written with an LF): through a
// temporary file beside it that is synced and moved over it, then the folder
// synced; no lines remove the spool. The caller holds the spool's lock.
// Returns 0, or -1 with *why saying why (the spool is then unchanged).
int RewriteSpool(std::string_view spoolPath, const std::vector<std::string>& lines,
                 std::string* why);

// What the spool at spoolPath holds, for the settings tool.
struct SpoolState {
  int rows = 0;        // readable rows waiting
  int damaged = 0;     // lines not in the format (kept, never delivered)
  std::string oldest;  // the first readable row's time, empty without one
};

// Reads the spool's state. Returns 0, or -1 with *why saying why it cannot
// be read.
int ReadSpoolState(std::string_view spoolPath, SpoolState* state, std::string* why);

}  // namespace audit

#endif  // ZUBRINOX_AUDIT_AUDIT_SPOOL_H_
