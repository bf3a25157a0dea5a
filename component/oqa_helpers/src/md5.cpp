// MD5 after RFC 1321, with a block function unrolled for throughput.
#include "component/oqa_helpers/md5.h"

#include <cstring>

namespace md5 {
namespace {

// Computes MD5 digests piece by piece: Init sets the start values, Update takes data in pieces of
// any length, and Final pads the message and writes 16 bytes. Between calls the Context holds the
// chaining state, the message length in bits as two 32-bit halves, and up to 63 bytes that don't
// yet fill a block. How many bytes wait there is not stored but worked out from the bit count.
// After Final, a Context ignores further data until Init is called again.
constexpr std::uint8_t kPadding[64] = {0x80};

// n must lie between 1 and 31, because a shift by 32 is undefined; the steps below use 4 to 23.
// Rotl(0x80000001, 4) gives 0x00000018.
inline std::uint32_t Rotl(std::uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t LoadLe(const std::uint8_t* p) noexcept {
  std::uint32_t v;
  // memcpy allows any alignment, which is needed because Update passes the caller's data from
  // arbitrary offsets. The bytes 01 02 03 04 load as 0x04030201 on either byte order.
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void StoreLe(std::uint8_t* p, std::uint32_t v) noexcept {
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

// The round functions in forms with short dependency chains: G and I avoid the extra OR of the
// textbook forms, which lets the additions start before the whole function is known.
#define MD5_STEP_F(a, b, c, d, x, s, t)           \
  (a) += ((((c) ^ (d)) & (b)) ^ (d)) + (x) + (t); \
  (a) = Rotl((a), (s)) + (b)
// The two masked terms never share a set bit, one being taken under d and the other under its
// complement, so adding them equals OR. With b=1100, c=1010 and d=0110 they are 0100 and 1000,
// together 1100. Each step macro is two statements, so it can't be the body of an if without
// braces.
#define MD5_STEP_G(a, b, c, d, x, s, t)            \
  (a) += (x) + (t) + ((~(d)) & (c)) + ((d) & (b)); \
  (a) = Rotl((a), (s)) + (b)
#define MD5_STEP_H(a, b, c, d, x, s, t) \
  (a) += ((b) ^ (c) ^ (d)) + (x) + (t); \
  (a) = Rotl((a), (s)) + (b)
#define MD5_STEP_I(a, b, c, d, x, s, t)      \
  (a) += (((~(d)) | (b)) ^ (c)) + (x) + (t); \
  (a) = Rotl((a), (s)) + (b)

// Runs the compression over n consecutive blocks.
void TransformBlocks(std::uint32_t state[4], const std::uint8_t* data, std::size_t n) noexcept {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; n != 0; --n, data += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe(data + 4 * i);
    // The state before the block, needed again once the 64 steps have overwritten a to d.
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    // The roles of the four words shift by one at each step, so the new value lands in a, d, c and
    // b in turn. This round takes the message words in order.
    MD5_STEP_F(a, b, c, d, x[0], 7, 0xd76aa478u);
    MD5_STEP_F(d, a, b, c, x[1], 12, 0xe8c7b756u);
    MD5_STEP_F(c, d, a, b, x[2], 17, 0x242070dbu);
    MD5_STEP_F(b, c, d, a, x[3], 22, 0xc1bdceeeu);
    MD5_STEP_F(a, b, c, d, x[4], 7, 0xf57c0fafu);
    MD5_STEP_F(d, a, b, c, x[5], 12, 0x4787c62au);
    MD5_STEP_F(c, d, a, b, x[6], 17, 0xa8304613u);
    MD5_STEP_F(b, c, d, a, x[7], 22, 0xfd469501u);
    MD5_STEP_F(a, b, c, d, x[8], 7, 0x698098d8u);
    MD5_STEP_F(d, a, b, c, x[9], 12, 0x8b44f7afu);
    MD5_STEP_F(c, d, a, b, x[10], 17, 0xffff5bb1u);
    MD5_STEP_F(b, c, d, a, x[11], 22, 0x895cd7beu);
    MD5_STEP_F(a, b, c, d, x[12], 7, 0x6b901122u);
    MD5_STEP_F(d, a, b, c, x[13], 12, 0xfd987193u);
    MD5_STEP_F(c, d, a, b, x[14], 17, 0xa679438eu);
    MD5_STEP_F(b, c, d, a, x[15], 22, 0x49b40821u);

    // The word index starts at 1 and grows by 5 modulo 16: 1, 6, 11, 0, 5.
    MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562u);
    MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340u);
    MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51u);
    MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aau);
    MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105du);
    MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453u);
    MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681u);
    MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8u);
    MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6u);
    MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6u);
    MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87u);
    MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14edu);
    MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905u);
    MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8u);
    MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9u);
    MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8au);

    // The word index starts at 5 and grows by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP_H(a, b, c, d, x[5], 4, 0xfffa3942u);
    MD5_STEP_H(d, a, b, c, x[8], 11, 0x8771f681u);
    MD5_STEP_H(c, d, a, b, x[11], 16, 0x6d9d6122u);
    MD5_STEP_H(b, c, d, a, x[14], 23, 0xfde5380cu);
    MD5_STEP_H(a, b, c, d, x[1], 4, 0xa4beea44u);
    MD5_STEP_H(d, a, b, c, x[4], 11, 0x4bdecfa9u);
    MD5_STEP_H(c, d, a, b, x[7], 16, 0xf6bb4b60u);
    MD5_STEP_H(b, c, d, a, x[10], 23, 0xbebfbc70u);
    MD5_STEP_H(a, b, c, d, x[13], 4, 0x289b7ec6u);
    MD5_STEP_H(d, a, b, c, x[0], 11, 0xeaa127fau);
    MD5_STEP_H(c, d, a, b, x[3], 16, 0xd4ef3085u);
    MD5_STEP_H(b, c, d, a, x[6], 23, 0x04881d05u);
    MD5_STEP_H(a, b, c, d, x[9], 4, 0xd9d4d039u);
    MD5_STEP_H(d, a, b, c, x[12], 11, 0xe6db99e5u);
    MD5_STEP_H(c, d, a, b, x[15], 16, 0x1fa27cf8u);
    MD5_STEP_H(b, c, d, a, x[2], 23, 0xc4ac5665u);

    // The word index starts at 0 and grows by 7 modulo 16: 0, 7, 14, 5, 12.
    MD5_STEP_I(a, b, c, d, x[0], 6, 0xf4292244u);
    MD5_STEP_I(d, a, b, c, x[7], 10, 0x432aff97u);
    MD5_STEP_I(c, d, a, b, x[14], 15, 0xab9423a7u);
    MD5_STEP_I(b, c, d, a, x[5], 21, 0xfc93a039u);
    MD5_STEP_I(a, b, c, d, x[12], 6, 0x655b59c3u);
    MD5_STEP_I(d, a, b, c, x[3], 10, 0x8f0ccc92u);
    MD5_STEP_I(c, d, a, b, x[10], 15, 0xffeff47du);
    MD5_STEP_I(b, c, d, a, x[1], 21, 0x85845dd1u);
    MD5_STEP_I(a, b, c, d, x[8], 6, 0x6fa87e4fu);
    MD5_STEP_I(d, a, b, c, x[15], 10, 0xfe2ce6e0u);
    MD5_STEP_I(c, d, a, b, x[6], 15, 0xa3014314u);
    MD5_STEP_I(b, c, d, a, x[13], 21, 0x4e0811a1u);
    MD5_STEP_I(a, b, c, d, x[4], 6, 0xf7537e82u);
    MD5_STEP_I(d, a, b, c, x[11], 10, 0xbd3af235u);
    MD5_STEP_I(c, d, a, b, x[2], 15, 0x2ad7d2bbu);
    MD5_STEP_I(b, c, d, a, x[9], 21, 0xeb86d391u);

    // The sums, modulo 2^32, are the start of the next block, so the blocks must run in order.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

}  // namespace

void Transform(std::uint32_t state[4], const std::uint8_t block[64]) noexcept {
  TransformBlocks(state, block, 1);
}

// Must run before the first Update, and makes a finalized Context usable again. The count has to
// start at zero because the buffer's fill level is derived from it.
void Init(Context& context) noexcept {
  context.state[0] = 0x67452301u;
  context.state[1] = 0xefcdab89u;
  context.state[2] = 0x98badcfeu;
  context.state[3] = 0x10325476u;
  context.count[0] = 0;
  context.count[1] = 0;
  std::memset(context.buffer, 0, sizeof(context.buffer));
  std::memset(context.digest, 0, sizeof(context.digest));
  context.finalized = false;
}

void Update(Context& context, const void* data, std::size_t length) noexcept {
  // Data after Final is dropped, so the stored digest stays valid for repeated calls of Final.
  if (context.finalized || data == nullptr || length == 0) return;
  const auto* input = static_cast<const std::uint8_t*>(data);
  // Must be read before the count is raised below. After 100 bytes the count is 800 bits, and 100
  // & 63 gives 36 waiting bytes.
  const std::size_t used = (context.count[0] >> 3) & 63u;

  // Joining the halves carries an overflow of the low one into the high one: 0xfffffff8 plus one
  // byte gives low 0 and high + 1.
  const std::uint64_t bits =
      (static_cast<std::uint64_t>(context.count[1]) << 32 | context.count[0]) +
      (static_cast<std::uint64_t>(length) << 3);
  context.count[0] = static_cast<std::uint32_t>(bits);
  context.count[1] = static_cast<std::uint32_t>(bits >> 32);

  std::size_t offset = 0;
  if (used != 0) {
    const std::size_t room = 64 - used;
    // Data that exactly fills the block goes on to be transformed, so the buffer never holds a
    // full 64 bytes between calls.
    if (length < room) {
      std::memcpy(context.buffer + used, input, length);
      return;
    }
    std::memcpy(context.buffer + used, input, room);
    TransformBlocks(context.state, context.buffer, 1);
    offset = room;
  }
  // Whole blocks straight from the caller's data, no copy.
  const std::size_t blocks = (length - offset) / 64;
  if (blocks != 0) {
    TransformBlocks(context.state, input + offset, blocks);
    offset += blocks * 64;
  }
  // The buffer is free by now, so the tail goes to its start. With 36 bytes waiting and 200
  // arriving, 28 complete the block, 128 go as two whole blocks and 44 are kept.
  if (offset < length) std::memcpy(context.buffer, input + offset, length - offset);
}

// Can be called again and then gives the same digest. A null out is allowed; the digest is still
// kept in the Context.
void Final(Context& context, std::uint8_t out[16]) noexcept {
  if (context.finalized) {
    if (out) std::memcpy(out, context.digest, 16);
    return;
  }
  std::uint8_t length_bytes[8];
  // The length is saved before the padding, because Update counts the padding bytes too.
  StoreLe(length_bytes, context.count[0]);
  StoreLe(length_bytes + 4, context.count[1]);
  const std::size_t used = (context.count[0] >> 3) & 63u;
  // Fills up to byte 56 of a block, leaving 8 for the length. At least one byte is added, since
  // the 0x80 marker is required: 55 used bytes give 1, 56 give 64 and 63 give 57, so kPadding is
  // long enough.
  const std::size_t pad = used < 56 ? 56 - used : 120 - used;
  Update(context, kPadding, pad);
  Update(context, length_bytes, 8);
  // The 8 length bytes completed the last block, so the state is final here.
  for (int i = 0; i < 4; ++i) StoreLe(context.digest + 4 * i, context.state[i]);
  if (out) std::memcpy(out, context.digest, 16);
  std::memset(context.buffer, 0, sizeof(context.buffer));
  // Set only now, because Update would have ignored the padding and the length otherwise.
  context.finalized = true;
}

}  // namespace md5
