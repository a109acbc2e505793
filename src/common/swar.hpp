// Eight bytes at a time: where the first byte of a text that needs a closer
// look stands. Large diffs are nearly all plain printable ASCII, and a byte
// loop over them was the phases' main cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace critix::swar {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;

// High bit set in each byte of x that is below n (n <= 128).
inline uint64_t below(uint64_t x, uint8_t n) { return (x - kOnes * n) & ~x & kHighs; }
// High bit set in each byte of x equal to v.
inline uint64_t equal(uint64_t x, uint8_t v) { return below(x ^ (kOnes * v), 1); }

// The first index in [from, to) whose byte fails plain(byte), or `to`.
// hits(word) marks (with high bits) a word of eight bytes that may hold such
// a byte: such a word is then tried byte by byte.
template <typename Hits, typename Plain>
size_t skip_plain(const unsigned char* data, size_t from, size_t to, Hits hits, Plain plain) {
  size_t i = from;
  while (i < to) {
    if (i + 8 <= to) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (hits(word) == 0) {
        i += 8;
        continue;
      }
    }
    const size_t end = i + 8 < to ? i + 8 : to;
    for (; i < end; ++i)
      if (!plain(data[i])) return i;
  }
  return to;
}

}  // namespace critix::swar
