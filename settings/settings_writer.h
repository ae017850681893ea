// Changes the settings file (format in settings/settings_reader.h) for the
// settings tool. The file is rewritten through a temporary file beside it that
// replaces it in one step, so a failed write never leaves half a file behind.
#ifndef ZUBRINOX_SETTINGS_SETTINGS_WRITER_H_
#define ZUBRINOX_SETTINGS_SETTINGS_WRITER_H_

#include <string>
#include <string_view>

namespace settings {

// Results of WriteSetting.
enum WriteStatus : int {
  kWritten = 0,
  kInvalidSection = 1,  // empty, or holds ';' or a control character
  kInvalidKey = 2,      // empty, or holds ';' or a control character
  kInvalidValue = 3,    // holds a NUL byte, which the stored form cannot carry
  kUnpairedLine = 4,    // the file ends in a non-blank line that belongs to no record
  kReadFailed = 5,      // the file exists but cannot be read
  kWriteFailed = 6,     // the new file could not be written or put in place
  kRecordTooLong = 7,   // a line of the record would pass the reader's bound
};

// What WriteSetting tells beside its status.
struct WriteDetail {
  // Whether a file stood at path when the call began (after any status but
  // kWritten this is still so). Not looked at (false) when the section, key
  // or value is refused.
  bool existed = false;
  // After kReadFailed or kWriteFailed: why, in the system's words where it
  // gives a reason.
  std::string why;
};

// Stores clearValue, encrypted, under key in the file at path, creating the
// file if it does not exist. The first record whose key equals key is
// replaced: a non-zero number is kept, and so is the descriptor line when the
// section is unchanged; a record numbered 0 gets the next free number.
// Without such a record, one with the next free number is appended. Every
// other record keeps its bytes; new lines take the line end of the file's
// first line. A blank unpaired last line is dropped, and a last line without
// line end gets one when a record is appended behind it. A new file may be
// read and written by its owner only (POSIX: 0600, whatever the umask); an
// existing one keeps its permission bits, and its owner and group where the
// process may set them. The temporary file is its owner's
// alone from the moment it exists, so no value is ever open to others on the
// way. Returns a WriteStatus; on any status but kWritten the file is
// unchanged (or still absent). *detail, when given, is filled in.
int WriteSetting(std::string_view path, std::string_view section, std::string_view key,
                 std::string_view clearValue, WriteDetail* detail = nullptr);

}  // namespace settings

#endif  // ZUBRINOX_SETTINGS_SETTINGS_WRITER_H_
