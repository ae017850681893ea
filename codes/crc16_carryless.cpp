// CRC-16 by folding with carry-less multiplication.
//
// Bit order: the stream's first bit (bit 0 of byte 0) is the highest power.
// A 16-byte register loaded from the stream is the polynomial
// A = H x^64 + L, where the low 64-bit lane H holds bytes 0..7 and the high
// lane L bytes 8..15, each lane with its bit i standing for x^(63-i). The
// carry-less product of two such lanes comes out as a 128-bit register whose
// bit k stands for x^(127-k), which is the product times x.
//
// Moving a register D bits further along the stream multiplies it by x^D:
// A x^D = H x^(D+64) + L x^D, and modulo the CRC polynomial P that is
// H (x^(D+63) mod P) x + L (x^(D-1) mod P) x: two carry-less products of a
// lane with a 16-bit constant, whose sum stays below x^80. What remains at
// the end is a 16-byte register congruent to the stream so far, whose CRC the
// table computes.
#include "codes/crc16_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#define ZUBRINOX_CRC16_CARRYLESS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace codes {
namespace crc16_internal {

#if ZUBRINOX_CRC16_CARRYLESS
namespace {

// x^e mod P for P = x^16 + x^15 + x^2 + 1, in the usual order (bit d is x^d).
constexpr uint16_t PowerModP(int e) {
  uint32_t r = 1;
  for (int i = 0; i < e; ++i) {
    r <<= 1;
    if ((r & 0x10000u) != 0) r ^= 0x18005u;
  }
  return static_cast<uint16_t>(r);
}

// A polynomial below x^16 as a lane: x^d goes to bit 63 - d.
constexpr uint64_t AsLane(uint16_t polynomial) {
  uint64_t lane = 0;
  for (int d = 0; d < 16; ++d) {
    if (((polynomial >> d) & 1u) != 0) lane |= uint64_t{1} << (63 - d);
  }
  return lane;
}

// The two constants that move a register `bits` further: for the low lane
// and for the high lane.
struct FoldConstants {
  uint64_t low;
  uint64_t high;
};

constexpr FoldConstants ConstantsFor(int bits) {
  return {AsLane(PowerModP(bits + 63)), AsLane(PowerModP(bits - 1))};
}

constexpr FoldConstants kFold128 = ConstantsFor(128);
constexpr FoldConstants kFold256 = ConstantsFor(256);
constexpr FoldConstants kFold384 = ConstantsFor(384);
constexpr FoldConstants kFold512 = ConstantsFor(512);
constexpr FoldConstants kFold1024 = ConstantsFor(1024);
constexpr FoldConstants kFold1536 = ConstantsFor(1536);
constexpr FoldConstants kFold2048 = ConstantsFor(2048);

#if defined(__i386__)
// 32-bit Windows may enter with the stack aligned to 4 bytes only.
#define ZUBRINOX_CARRYLESS_TARGET __attribute__((target("sse2,pclmul"), force_align_arg_pointer))
#else
#define ZUBRINOX_CARRYLESS_TARGET __attribute__((target("sse2,pclmul")))
#endif

ZUBRINOX_CARRYLESS_TARGET inline __m128i Constants(const FoldConstants& c) {
  return _mm_set_epi64x(static_cast<long long>(c.high), static_cast<long long>(c.low));
}

// Returns the register moved along by the constants' distance.
ZUBRINOX_CARRYLESS_TARGET inline __m128i Fold(__m128i value, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(value, constants, 0x00),
                       _mm_clmulepi64_si128(value, constants, 0x11));
}

ZUBRINOX_CARRYLESS_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Moves four consecutive registers onto the last of them; returns the sum.
ZUBRINOX_CARRYLESS_TARGET inline __m128i Combine(__m128i a0, __m128i a1, __m128i a2, __m128i a3) {
  return _mm_xor_si128(_mm_xor_si128(Fold(a0, Constants(kFold384)), Fold(a1, Constants(kFold256))),
                       _mm_xor_si128(Fold(a2, Constants(kFold128)), a3));
}

// Moves `sum` over the remaining 16-byte groups, then lets the table finish.
ZUBRINOX_CARRYLESS_TARGET inline uint16_t Finish(__m128i sum, const uint8_t* p, size_t length) {
  const __m128i by128 = Constants(kFold128);
  while (length >= 16) {
    sum = _mm_xor_si128(Fold(sum, by128), Load(p));
    p += 16;
    length -= 16;
  }
  alignas(16) uint8_t folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), sum);
  return TableCrc16(p, length, TableCrc16(folded, sizeof folded, 0));
}

}  // namespace

bool CarrylessAvailable() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_PCLMUL) != 0 && (edx & bit_SSE2) != 0;
}

ZUBRINOX_CARRYLESS_TARGET uint16_t CarrylessCrc16(const uint8_t* p, size_t length, uint16_t start) {
  if (length < 64) return TableCrc16(p, length, start);
  // The running CRC enters as the first two bytes' share of the register.
  __m128i a0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(start));
  __m128i a1 = Load(p + 16);
  __m128i a2 = Load(p + 32);
  __m128i a3 = Load(p + 48);
  p += 64;
  length -= 64;
  // Four registers side by side, each moved 512 bits at a time.
  const __m128i by512 = Constants(kFold512);
  while (length >= 64) {
    a0 = _mm_xor_si128(Fold(a0, by512), Load(p));
    a1 = _mm_xor_si128(Fold(a1, by512), Load(p + 16));
    a2 = _mm_xor_si128(Fold(a2, by512), Load(p + 32));
    a3 = _mm_xor_si128(Fold(a3, by512), Load(p + 48));
    p += 64;
    length -= 64;
  }
  return Finish(Combine(a0, a1, a2, a3), p, length);
}

#if defined(__x86_64__)

#define ZUBRINOX_WIDE_TARGET __attribute__((target("sse2,pclmul,avx2,avx512f,avx512vl,vpclmulqdq")))

namespace {

ZUBRINOX_WIDE_TARGET inline __m512i WideConstants(const FoldConstants& c) {
  long long low = static_cast<long long>(c.low);
  long long high = static_cast<long long>(c.high);
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

// Moves each of the four registers in `value` along by the constants'
// distance.
ZUBRINOX_WIDE_TARGET inline __m512i WideFold(__m512i value, __m512i constants) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(value, constants, 0x00),
                          _mm512_clmulepi64_epi128(value, constants, 0x11));
}

ZUBRINOX_WIDE_TARGET inline __m512i WideLoad(const uint8_t* p) { return _mm512_loadu_si512(p); }

}  // namespace

bool WideCarrylessAvailable() {
  return __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512vl");
}

// Sixteen registers of 16 bytes in four wide ones, each moved 2048 bits at a
// time; then they fold into one as in CarrylessCrc16.
ZUBRINOX_WIDE_TARGET uint16_t WideCarrylessCrc16(const uint8_t* p, size_t length, uint16_t start) {
  if (length < 256) return CarrylessCrc16(p, length, start);
  __m512i a0 = _mm512_xor_si512(WideLoad(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, start));
  __m512i a1 = WideLoad(p + 64);
  __m512i a2 = WideLoad(p + 128);
  __m512i a3 = WideLoad(p + 192);
  p += 256;
  length -= 256;
  const __m512i by2048 = WideConstants(kFold2048);
  while (length >= 256) {
    a0 = _mm512_xor_si512(WideFold(a0, by2048), WideLoad(p));
    a1 = _mm512_xor_si512(WideFold(a1, by2048), WideLoad(p + 64));
    a2 = _mm512_xor_si512(WideFold(a2, by2048), WideLoad(p + 128));
    a3 = _mm512_xor_si512(WideFold(a3, by2048), WideLoad(p + 192));
    p += 256;
    length -= 256;
  }
  // The last 64 bytes' four registers, with the earlier ones moved onto them.
  __m512i last = _mm512_xor_si512(_mm512_xor_si512(WideFold(a0, WideConstants(kFold1536)),
                                                   WideFold(a1, WideConstants(kFold1024))),
                                  _mm512_xor_si512(WideFold(a2, WideConstants(kFold512)), a3));
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, last);
  return Finish(Combine(lanes[0], lanes[1], lanes[2], lanes[3]), p, length);
}

#else

bool WideCarrylessAvailable() { return false; }

uint16_t WideCarrylessCrc16(const uint8_t* bytes, size_t length, uint16_t start) {
  return CarrylessCrc16(bytes, length, start);
}

#endif

#else

bool CarrylessAvailable() { return false; }

uint16_t CarrylessCrc16(const uint8_t* bytes, size_t length, uint16_t start) {
  return TableCrc16(bytes, length, start);
}

bool WideCarrylessAvailable() { return false; }

uint16_t WideCarrylessCrc16(const uint8_t* bytes, size_t length, uint16_t start) {
  return TableCrc16(bytes, length, start);
}

#endif

}  // namespace crc16_internal
}  // namespace codes
