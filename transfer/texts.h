// The tool's own texts that hold letters beyond ASCII, in one table. The
// source spells them in UTF-8, which the Linux console and database expect;
// the Windows build stores them in its code page 1252 (one byte a letter:
// E4 for ä, F6 for ö, FC for ü), as programs on that platform write their
// console and database texts. The conversion happens at compile time.
#ifndef ZUBRINOX_TRANSFER_TEXTS_H_
#define ZUBRINOX_TRANSFER_TEXTS_H_

#include <cstddef>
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

 private:
  char bytes_[N] = {};
  size_t size_ = 0;
};

namespace texts {

// A delete flag other than 0 or 1 on the command line (verbose only).
inline constexpr PlatformText kBadDeleteFlag = "falsches LöschFlag !!!\n";

inline constexpr PlatformText kLengthOrCrcMismatch =
    "ERROR: Längenangabe oder CRC stimmt nicht überein!";
inline constexpr PlatformText kOutOfMemory = "Nicht genügend Speicher";
// A download list past its bounds (link/download_all.h).
inline constexpr PlatformText kListTooManyEntries = "DNLLIST.TXT zu lang: mehr als 100000 Einträge";
inline constexpr PlatformText kListNameTooLong = "DNLLIST.TXT: Zeile länger als 4096 Bytes";

}  // namespace texts
}  // namespace transfer

#endif  // ZUBRINOX_TRANSFER_TEXTS_H_
