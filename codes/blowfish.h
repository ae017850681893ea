// The Blowfish block cipher (64-bit blocks, 16 rounds), as the stored
// settings values use it. A block is a pair of 32-bit halves; how bytes map to
// the halves is the caller's choice.
#ifndef ZUBRINOX_CODES_BLOWFISH_H_
#define ZUBRINOX_CODES_BLOWFISH_H_

#include <cstddef>
#include <cstdint>

namespace codes {

// The key-dependent state of the cipher: the P-array followed by the four
// S-boxes (4,168 bytes). It holds key material: keep it on the stack of the
// operation that needs it and wipe it with CipherWipe before it goes.
struct CipherContext {
  uint32_t p[18];
  uint32_t s[4][256];
};

// Fills *context from the standard initial values (the hexadecimal digits of
// pi) and the key: the key bytes, taken as unsigned and repeated from the
// first as often as needed, are folded into the P-array, then P-array and
// S-boxes are replaced by successive encryptions of a zero block. Only the
// first 72 key bytes count; an empty key folds in nothing.
void CipherSetKey(CipherContext* context, const uint8_t* key, size_t keyLength);

// Encrypts the block (*left, *right) in place.
void CipherEncrypt(const CipherContext& context, uint32_t* left, uint32_t* right);

// Decrypts the block (*left, *right) in place; the inverse of CipherEncrypt.
void CipherDecrypt(const CipherContext& context, uint32_t* left, uint32_t* right);

// Overwrites the whole context with zeros in a way the compiler cannot drop
// as a dead store.
void CipherWipe(CipherContext* context);

}  // namespace codes

#endif  // ZUBRINOX_CODES_BLOWFISH_H_
