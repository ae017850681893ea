#include "codes/stored_value.h"

#include "codes/blowfish.h"
#include "codes/byte_order.h"

namespace codes {
namespace {

constexpr size_t kBlockBytes = 8;
constexpr size_t kBlockDigits = 2 * kBlockBytes;

// The digit value of a stored-value character: 'A'-'F' count 10-15, every
// other character its code minus '0' (the stored values are never checked).
inline unsigned DigitValue(char c) {
  unsigned code = static_cast<unsigned char>(c);
  return c >= 'A' && c <= 'F' ? code - 0x37 : code - 0x30;
}

// A key schedule on the caller's stack, wiped when the call ends on any path.
class ScopedCipher {
 public:
  explicit ScopedCipher(std::string_view key) {
    CipherSetKey(&context_, reinterpret_cast<const uint8_t*>(key.data()), key.size());
  }
  ~ScopedCipher() { CipherWipe(&context_); }
  ScopedCipher(const ScopedCipher&) = delete;
  ScopedCipher& operator=(const ScopedCipher&) = delete;

  const CipherContext& context() const { return context_; }

 private:
  CipherContext context_;
};

}  // namespace

size_t HexToBytes(std::string_view text, size_t digitCount, uint8_t* out) {
  if (digitCount > text.size()) digitCount = text.size();
  size_t count = digitCount / 2;
  for (size_t i = 0; i < count; ++i) {
    unsigned high = DigitValue(text[2 * i]);
    unsigned low = DigitValue(text[2 * i + 1]);
    out[i] = static_cast<uint8_t>((high * 16 + low) & 0xFF);
  }
  return count;
}

namespace {

void DecryptWith(const CipherContext& context, std::string_view hex, std::string* clear) {
  std::string bytes;
  // Only whole blocks count; the digits of a trailing partial block are
  // ignored rather than completed from whatever follows the text.
  const size_t blocks = hex.size() / kBlockDigits;
  bytes.reserve(blocks * kBlockBytes);
  for (size_t block = 0; block < blocks; ++block) {
    uint8_t b[kBlockBytes];
    HexToBytes(hex.substr(block * kBlockDigits, kBlockDigits), kBlockDigits, b);
    uint32_t left = LoadLittle32(b);
    uint32_t right = LoadLittle32(b + 4);
    CipherDecrypt(context, &left, &right);
    StoreLittle32(left, b);
    StoreLittle32(right, b + 4);
    bytes.append(reinterpret_cast<const char*>(b), kBlockBytes);
  }
  // The clear value ends at the first NUL (the terminator or the padding).
  size_t end = bytes.find('\0');
  if (end != std::string::npos) bytes.resize(end);
  *clear = std::move(bytes);
}

}  // namespace

int DecryptStoredValue(std::string_view hex, std::string* clear, std::string_view key) {
  ScopedCipher cipher(key);
  DecryptWith(cipher.context(), hex, clear);
  return 1;
}

void DecryptStoredValues(const std::vector<std::string>& hexes, std::vector<std::string>* clears,
                         std::string_view key) {
  ScopedCipher cipher(key);
  clears->resize(hexes.size());
  for (size_t i = 0; i < hexes.size(); ++i) DecryptWith(cipher.context(), hexes[i], &(*clears)[i]);
}

int EncryptStoredValue(std::string_view clear, std::string* hex, std::string_view key) {
  if (clear.find('\0') != std::string_view::npos) return -1;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  ScopedCipher cipher(key);
  // The terminating NUL always fits: a text of a whole number of blocks gets
  // a block of NUL bytes of its own.
  const size_t blocks = clear.size() / kBlockBytes + 1;
  std::string text;
  text.reserve(blocks * kBlockDigits);
  for (size_t block = 0; block < blocks; ++block) {
    uint8_t b[kBlockBytes] = {};
    for (size_t i = 0; i < kBlockBytes; ++i) {
      size_t at = block * kBlockBytes + i;
      if (at < clear.size()) b[i] = static_cast<uint8_t>(clear[at]);
    }
    uint32_t left = LoadLittle32(b);
    uint32_t right = LoadLittle32(b + 4);
    CipherEncrypt(cipher.context(), &left, &right);
    StoreLittle32(left, b);
    StoreLittle32(right, b + 4);
    for (uint8_t byte : b) {
      text.push_back(kDigits[byte >> 4]);
      text.push_back(kDigits[byte & 0xF]);
    }
  }
  *hex = std::move(text);
  return 0;
}

}  // namespace codes
