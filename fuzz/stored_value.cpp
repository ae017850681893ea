// Fuzzes the stored-value cipher: decryption of arbitrary text, encryption of
// arbitrary clear text, and hex decoding into a buffer of exactly the size
// asked for (so that the address sanitizer sees any byte written beyond it).
//
// Input: one control byte, then the text. Bits 0-1 of the control byte choose
// the key: the program's own, an empty one, one of 56 bytes (the longest
// Blowfish takes in full) or one of 80 (longer than it uses).
//
// Besides the sanitizers it checks against decryption and encryption done
// here with the cipher itself: DecryptStoredValue gives the whole blocks'
// clear bytes up to their first NUL, encrypting those bytes again gives the
// text back exactly when the text is in the stored form (upper-case hex of
// NUL-terminated, NUL-padded whole blocks), EncryptStoredValue refuses exactly
// the texts with a NUL byte and otherwise gives the cipher's blocks of the
// text, and DecryptStoredValue(EncryptStoredValue(c)) gives c back.
//
// A key schedule costs as much as encrypting 4 KiB: the checks here use
// schedules made once per key, so that only the three calls under test make
// their own.
#include "codes/stored_value.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codes/blowfish.h"
#include "fuzz/fuzz_check.h"

namespace {

std::string_view Key(unsigned choice) {
  static const std::string kLong56(56, 'K');
  static const std::string kLong80 =
      "0123456789abcdefghijklmnopqrstuvwxyz" + std::string(44, '\xA5');
  switch (choice & 3) {
    case 0:
      return codes::kStoredValueKey;
    case 1:
      return {};
    case 2:
      return kLong56;
    default:
      return kLong80;
  }
}

// The key schedule of Key(choice), made once per key.
const codes::CipherContext& Schedule(unsigned choice) {
  static const std::array<codes::CipherContext, 4> schedules = [] {
    std::array<codes::CipherContext, 4> all;
    for (unsigned i = 0; i < all.size(); ++i) {
      std::string_view key = Key(i);
      codes::CipherSetKey(&all[i], reinterpret_cast<const uint8_t*>(key.data()), key.size());
    }
    return all;
  }();
  return schedules[choice & 3];
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Decrypts the whole blocks of hex with the cipher directly: the clear bytes
// of every block, padding included.
std::string DecryptBlocks(std::string_view hex, const codes::CipherContext& context) {
  std::string bytes;
  for (size_t at = 0; at + 16 <= hex.size(); at += 16) {
    uint8_t b[8];
    util::FuzzRequire(codes::HexToBytes(hex.substr(at, 16), 16, b) == 8,
                      "a block did not decode whole");
    uint32_t left = 0;
    uint32_t right = 0;
    for (int i = 3; i >= 0; --i) {
      left = (left << 8) | b[i];
      right = (right << 8) | b[4 + i];
    }
    codes::CipherDecrypt(context, &left, &right);
    for (int i = 0; i < 4; ++i) {
      bytes += static_cast<char>(left >> (8 * i));
    }
    for (int i = 0; i < 4; ++i) {
      bytes += static_cast<char>(right >> (8 * i));
    }
  }
  return bytes;
}

// Encrypts clear with the cipher directly: the text, its terminating NUL and
// NUL padding to whole blocks, each block's halves little-endian, as
// upper-case hex.
std::string EncryptBlocks(std::string_view clear, const codes::CipherContext& context) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string padded(clear);
  padded.resize((clear.size() / 8 + 1) * 8, '\0');
  std::string hex;
  for (size_t at = 0; at < padded.size(); at += 8) {
    uint32_t left = 0;
    uint32_t right = 0;
    for (int i = 3; i >= 0; --i) {
      left = (left << 8) | static_cast<uint8_t>(padded[at + i]);
      right = (right << 8) | static_cast<uint8_t>(padded[at + 4 + i]);
    }
    codes::CipherEncrypt(context, &left, &right);
    for (uint32_t half : {left, right}) {
      for (int i = 0; i < 4; ++i) {
        uint8_t byte = static_cast<uint8_t>(half >> (8 * i));
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
      }
    }
  }
  return hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  const std::string_view key = Key(input[0]);
  const codes::CipherContext& schedule = Schedule(input[0]);
  const std::string_view text(reinterpret_cast<const char*>(input) + 1, size - 1);

  // Hex decoding writes digitCount / 2 bytes, never more than the text has.
  for (size_t digits : {text.size(), text.size() + 3, size_t{input[0]}}) {
    std::vector<uint8_t> out(std::min(digits, text.size()) / 2);
    util::FuzzRequire(codes::HexToBytes(text, digits, out.data()) == out.size(),
                      "wrong decoded count");
  }

  // Decryption of arbitrary text.
  std::string clear;
  util::FuzzRequire(codes::DecryptStoredValue(text, &clear, key) == 1,
                    "decryption reported failure");
  const std::string blocks = DecryptBlocks(text, schedule);
  util::FuzzRequire(clear == blocks.substr(0, blocks.find('\0')),
                    "decryption differs from the cipher's");

  // Encryption of what came out: the same text exactly when the text was in
  // the stored form.
  const std::string again = EncryptBlocks(clear, schedule);
  bool storedForm = text.size() % 16 == 0 && blocks.size() == (clear.size() / 8 + 1) * 8 &&
                    blocks.find_first_not_of('\0', clear.size()) == std::string::npos;
  for (char c : text) storedForm = storedForm && IsUpperHex(c);
  util::FuzzRequire((again == text) == storedForm, "round trip through the clear value broke");

  // Encryption of arbitrary clear text: refused exactly when it holds a NUL,
  // otherwise the cipher's blocks, reading back.
  std::string hex;
  const bool hasNul = text.find('\0') != std::string_view::npos;
  const int status = codes::EncryptStoredValue(text, &hex, key);
  util::FuzzRequire(status == (hasNul ? -1 : 0), hasNul ? "a clear value with a NUL was accepted"
                                                        : "a clear value without NUL was refused");
  if (hasNul) return 0;
  util::FuzzRequire(hex == EncryptBlocks(text, schedule), "encryption differs from the cipher's");
  util::FuzzRequire(hex.size() == (text.size() / 8 + 1) * 16, "wrong stored length");
  for (char c : hex) util::FuzzRequire(IsUpperHex(c), "stored value not in upper-case hex");
  std::string back;
  util::FuzzRequire(codes::DecryptStoredValue(hex, &back, key) == 1, "decryption reported failure");
  util::FuzzRequire(back == text, "a clear value did not read back");
  return 0;
}
