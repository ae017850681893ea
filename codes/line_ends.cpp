#include "codes/line_ends.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define ZUBRINOX_LINE_ENDS_SHUFFLE 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace codes {
namespace {

// One call of memchr and memcpy per line, on any processor.
size_t ExpandByLines(const char* in, size_t count, char* out) {
  char* o = out;
  const char* end = in + count;
  for (const char* p = in; p < end;) {
    const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
    const char* lf = found != nullptr ? static_cast<const char*>(found) : end;
    std::memcpy(o, p, static_cast<size_t>(lf - p));
    o += lf - p;
    if (lf == end) break;
    *o++ = '\r';
    *o++ = '\n';
    p = lf + 1;
  }
  return static_cast<size_t>(o - out);
}

#if ZUBRINOX_LINE_ENDS_SHUFFLE

// For each pattern of LFs among 8 bytes (bit t: byte t is an LF), the byte
// shuffle that spreads the 8 bytes out with a CR in front of each LF. Source
// index 8 is a CR; unused places take 0x80, which gives zero.
struct Spread {
  std::array<std::array<uint8_t, 16>, 256> shuffle;
  std::array<uint8_t, 256> length;
};

constexpr Spread BuildSpread() {
  Spread spread{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned t = 0; t < 8; ++t) {
      if (((mask >> t) & 1u) != 0) spread.shuffle[mask][at++] = 8;
      spread.shuffle[mask][at++] = static_cast<uint8_t>(t);
    }
    spread.length[mask] = static_cast<uint8_t>(at);
    while (at < 16) spread.shuffle[mask][at++] = 0x80;
  }
  return spread;
}

alignas(16) constexpr Spread kSpread = BuildSpread();

#if defined(__i386__)
// 32-bit Windows may enter with the stack aligned to 4 bytes only.
#define ZUBRINOX_SHUFFLE_TARGET __attribute__((target("ssse3"), force_align_arg_pointer))
#else
#define ZUBRINOX_SHUFFLE_TARGET __attribute__((target("ssse3")))
#endif

// Writes the 8 bytes in the low half of `eight` spread out (the high half
// holds 8 CRs); returns the new end of the output.
ZUBRINOX_SHUFFLE_TARGET inline char* SpreadEight(__m128i eight, unsigned mask, char* o) {
  __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread.shuffle[mask].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(eight, control));
  return o + kSpread.length[mask];
}

// 16 bytes at a time, spread out 8 at a time by one byte shuffle each,
// without a branch on the data: as fast for text with short lines as for
// binary data. Every store of 16 bytes begins at most twice as far into the
// output as the input consumed, so it stays within the 2 * count bytes of
// room.
ZUBRINOX_SHUFFLE_TARGET size_t ExpandByShuffles(const char* in, size_t count, char* out) {
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i crHigh = _mm_set_epi64x(0x0D0D0D0D0D0D0D0DLL, 0);
  char* o = out;
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf)));
    o = SpreadEight(_mm_or_si128(_mm_move_epi64(block), crHigh), mask & 0xFFu, o);
    o = SpreadEight(_mm_or_si128(_mm_srli_si128(block, 8), crHigh), mask >> 8, o);
  }
  return static_cast<size_t>(o - out) + ExpandByLines(in + i, count - i, o);
}

#if defined(__x86_64__)
#define ZUBRINOX_LINE_ENDS_EXPAND 1

// 32 bytes at a time with one byte expansion: the 32 bytes are laid out in
// order at the places a 64-bit pattern marks, with a CR at each place it
// leaves out. Each input byte t owns two slots: 2t for a CR, present only
// when the byte is an LF, and 2t+1 for the byte itself. Depositing the LF
// bits at the even slots and setting every odd slot marks the slots present;
// gathering the odd-slot pattern from those gives, in output order, 1 where
// an input byte goes and 0 where a CR goes.
#define ZUBRINOX_EXPANSION_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,popcnt")))

ZUBRINOX_EXPANSION_TARGET size_t ExpandByExpansion(const char* in, size_t count, char* out) {
  constexpr uint64_t kEven = 0x5555555555555555ULL;
  constexpr uint64_t kOdd = 0xAAAAAAAAAAAAAAAAULL;
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m512i cr = _mm512_set1_epi8('\r');
  char* o = out;
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    uint32_t lfs = _mm256_cmpeq_epi8_mask(block, lf);
    uint64_t places = _pext_u64(kOdd, _pdep_u64(lfs, kEven) | kOdd);
    __m512i spread = _mm512_mask_expand_epi8(cr, places, _mm512_castsi256_si512(block));
    _mm512_storeu_si512(o, spread);
    o += 32 + _mm_popcnt_u32(lfs);
  }
  return static_cast<size_t>(o - out) + ExpandByShuffles(in + i, count - i, o);
}

bool ExpansionAvailable() {
  return __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}
#endif

bool ShuffleAvailable() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_SSSE3) != 0;
}

#endif

}  // namespace

size_t ExpandLineEnds(const char* in, size_t count, char* out) {
#if ZUBRINOX_LINE_ENDS_EXPAND
  // Asked once per process: the processor does not change under it.
  static const bool expansion = ExpansionAvailable();
  if (expansion) return ExpandByExpansion(in, count, out);
#endif
#if ZUBRINOX_LINE_ENDS_SHUFFLE
  static const bool shuffle = ShuffleAvailable();
  if (shuffle) return ExpandByShuffles(in, count, out);
#endif
  return ExpandByLines(in, count, out);
}

}  // namespace codes
