// Every text the tool shows a user, in one table: its result lines, its
// console lines and the words of its audit row. The source spells them in
// UTF-8, which the Linux console and database expect; the Windows build
// stores them in its code page 1252 (one byte a letter: E4 for ä, F6 for ö,
// FC for ü), as programs on that platform write their console and database
// texts. The conversion happens at compile time; a letter outside
// U+00A0..U+00FF does not compile.
//
// An entry is the wording alone: a number, a name or a line end that follows
// it is added where it is printed, in a printf format the compiler checks
// ("%s%d\n" with the entry's c_str()).
#ifndef ZUBRINOX_TRANSFER_TEXTS_H_
#define ZUBRINOX_TRANSFER_TEXTS_H_

#include <cstddef>
#include <string>
#include <string_view>

// The build says which encoding the platform's texts use (CMake sets it).
#ifndef ZUBRINOX_SINGLE_BYTE_TEXTS
#define ZUBRINOX_SINGLE_BYTE_TEXTS 0
#endif

namespace transfer {

inline constexpr bool kSingleByteTexts = ZUBRINOX_SINGLE_BYTE_TEXTS != 0;

// A text in the platform's encoding, made from its UTF-8 spelling. Only
// ASCII and the letters of U+00A0..U+00FF may appear (code page 1252 holds
// them at the same place); anything else does not compile.
template <size_t N>
class PlatformText {
 public:
  consteval PlatformText(const char (&utf8)[N]) {  // NOLINT: converts on purpose
    for (size_t i = 0; i + 1 < N; ++i) {
      auto c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {
        bytes_[size_++] = utf8[i];
        continue;
      }
      if ((c != 0xC2 && c != 0xC3) || i + 2 >= N) throw "not a letter of U+00A0..U+00FF";
      auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next < 0x80 || next > 0xBF || (c == 0xC2 && next < 0xA0)) throw "not a UTF-8 letter";
      if (kSingleByteTexts) {
        bytes_[size_++] = static_cast<char>(c == 0xC3 ? next + 0x40 : next);
      } else {
        bytes_[size_++] = utf8[i];
        bytes_[size_++] = utf8[i + 1];
      }
      ++i;
    }
  }

  constexpr std::string_view view() const { return std::string_view(bytes_, size_); }
  // The text with a zero byte after it, for printf's "%s".
  constexpr const char* c_str() const { return bytes_; }

 private:
  char bytes_[N] = {};
  size_t size_ = 0;
};

namespace texts {

// ---- Result lines: the run's last line on the console, and the result
// column of its audit row. One that ends in ": " or a space is followed by a
// number or a name.

// No socket could be made; followed by the system's error number.
inline constexpr PlatformText kSocketNotCreated =
    "Socket konnte nicht erzeugt werden! Socketerror: ";
// The terminal's name does not resolve to an address.
inline constexpr PlatformText kTerminalUnknown = "Terminalname unbekannt! Error: ";
inline constexpr PlatformText kSocketOpenFailed = "Fehler Socket-Open! Error: ";
inline constexpr PlatformText kSocketReadFailed = "Fehler Socket-Read! Error: ";
inline constexpr PlatformText kSocketWriteFailed = "Fehler Socket-Write! Error: ";
// A run asked to stop; followed by the request's name ("SIGTERM").
inline constexpr PlatformText kStoppedBySignal = "Transfer gestoppt durch Signal ";
// Stands in for a refusing reply whose text is empty.
inline constexpr PlatformText kNoReply = "999 keine Antwort";
// A download's server file cannot be opened (also a verbose line).
inline constexpr PlatformText kSourceNotFound = "Quelldatei auf Server nicht gefunden";
// A download's server file ends before the size the terminal was told.
inline constexpr PlatformText kSourceUnreadable = "Quelldatei auf Server nicht lesbar";
// An upload's server file cannot be written or put in place (also a
// verbose line).
inline constexpr PlatformText kDestinationNotCreated =
    "Zieldatei auf Server kann nicht erzeugt werden";
// An upload whose length or CRC does not match its data (also a verbose
// line).
inline constexpr PlatformText kLengthOrCrcMismatch =
    "ERROR: Längenangabe oder CRC stimmt nicht überein!";
inline constexpr PlatformText kOutOfMemory = "Nicht genügend Speicher";
// A saved upload: kSavedBefore, the server file's path, kSavedAfter.
inline constexpr PlatformText kSavedBefore = "Datei \"";
inline constexpr PlatformText kSavedAfter = "\" erfolgreich gespeichert";
// Download-all without its list (also a verbose line), and a list past its
// bounds (transfer/download_all.h).
inline constexpr PlatformText kListMissing = "DNLLIST.TXT Datei auf Server nicht gefunden";
inline constexpr PlatformText kListTooManyEntries = "DNLLIST.TXT zu lang: mehr als 100000 Einträge";
inline constexpr PlatformText kListNameTooLong = "DNLLIST.TXT: Zeile länger als 4096 Bytes";

// ---- Console lines: verbose only, unless said otherwise. One that ends in
// ": ", "- " or a space is followed by a number, a time or a text.

// A command line the run refuses.
inline constexpr PlatformText kTerminalNameTooLong = "Terminalname zu lang !!!";
// A delete flag other than 0 or 1.
inline constexpr PlatformText kBadDeleteFlag = "falsches LöschFlag !!!";
// The run's start and end; followed by the time.
inline constexpr PlatformText kTransferStart = "Start Transfer - ";
inline constexpr PlatformText kTransferEnd = "Ende Transfer - ";
// Before the script of steps is made.
inline constexpr PlatformText kBuildingScript = "Befehlsfolge festlegen.";
// A command sent, and a reply received.
inline constexpr PlatformText kSentToTerminal = "An Terminal gesendet: ";
inline constexpr PlatformText kTerminalReply = "Terminalantwort: ";
// Stands for the login name and password in a command shown.
inline constexpr PlatformText kHiddenLogin = "**********";
// A download's progress; followed by the bytes sent so far.
inline constexpr PlatformText kBytesSent = "Bytes uebertragen: ";
// The terminal's name does not resolve (printed whether verbose or not).
inline constexpr PlatformText kTerminalNotFound = "Terminalname nicht gefunden!";
// Followed by the error number: a failed send (printed whether verbose or
// not, unless the run was asked to stop), receive or connect.
inline constexpr PlatformText kWriteError = "Write Error: ";
inline constexpr PlatformText kReadError = "Read-Error: ";
inline constexpr PlatformText kOpenError = "Open-Error: ";
// A payload that failed; followed by its status.
inline constexpr PlatformText kUploadFailed = "Fehler beim Upload: ";
inline constexpr PlatformText kDownloadFailed = "Fehler beim Download: ";

// ---- Audit row

// The file column of a download-all that went well, after its directory.
inline constexpr PlatformText kAllDataFiles = "Alle Dta-Dateien";

// Returns a text of the table followed by a number in decimal, as the
// result lines that end in an error number are made.
template <size_t N>
std::string WithNumber(const PlatformText<N>& text, long long number) {
  return std::string(text.view()) + std::to_string(number);
}

}  // namespace texts
}  // namespace transfer

#endif  // ZUBRINOX_TRANSFER_TEXTS_H_
