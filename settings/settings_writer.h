// Changes the settings file (format in settings/settings_reader.h) for the
// settings tool. The file is rewritten through a temporary file beside it that
// replaces it in one step, so a failed write never leaves half a file behind.
#ifndef ZUBRINOX_SETTINGS_SETTINGS_WRITER_H_
#define ZUBRINOX_SETTINGS_SETTINGS_WRITER_H_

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

// Stores clearValue, encrypted, under key in the file at path, creating the
// file if it does not exist. The first record whose key equals key is
// replaced: a non-zero number is kept, and so is the descriptor line when the
// section is unchanged; a record numbered 0 gets the next free number.
// Without such a record, one with the next free number is appended. Every
// other record keeps its bytes; new lines take the line end of the file's
// first line. A blank unpaired last line is dropped, and a last line without
// line end gets one when a record is appended behind it. Returns a
// WriteStatus; on any status but kWritten the file is unchanged.
int WriteSetting(std::string_view path, std::string_view section, std::string_view key,
                 std::string_view clearValue);

}  // namespace settings

#endif  // ZUBRINOX_SETTINGS_SETTINGS_WRITER_H_
