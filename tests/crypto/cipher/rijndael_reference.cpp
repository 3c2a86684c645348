/*
 * Encrypts one block by working through the Rijndael steps byte by byte, without lookup tables. A
 * product in GF(2^8) underlies the S-box, the round constants and the column mixing. The key is
 * first expanded into one word per state column for each round key, and the rounds then change a
 * state of four rows in place. Nothing is kept between calls, and key and block must each have 16,
 * 24 or 32 bytes.
 */
#include "rijndael_reference.h"

#include <algorithm>

namespace ha::crypto::test {
namespace {

unsigned char mul(unsigned char a, unsigned char b) {
  unsigned char r = 0;
  for (; b; b >>= 1) {
    if (b & 1) r ^= a;
    // Doubling that overflows the byte is reduced with 0x1b, so mul(0x80, 2) gives 0x1b.
    a = static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
  }
  return r;
}

// Zero has no inverse and keeps 0, so it maps to 0x63. For 1 the inverse is 1, the loop sets bits
// 0 to 4, and 0x63 ^ 0x1f gives 0x7c.
unsigned char sbox(unsigned char x) {
  unsigned char inv = 0;
  if (x != 0)
    for (int c = 1; c < 256; ++c)
      if (mul(x, static_cast<unsigned char>(c)) == 1) inv = static_cast<unsigned char>(c);
  unsigned char s = 0x63;
  for (int i = 0; i < 8; ++i) {
    int bit = 0;
    for (int k : {0, 4, 5, 6, 7}) bit ^= (inv >> ((i + k) % 8)) & 1;
    s ^= static_cast<unsigned char>(bit << i);
  }
  return s;
}

}  // namespace

Bytes rijndaelEncryptReference(const Bytes &key, const Bytes &block) {
  const int nk = static_cast<int>(key.size()) / 4, nb = static_cast<int>(block.size()) / 4;
  const int nr = std::max(nk, nb) + 6;
  // state[r][c]
  std::vector<std::vector<unsigned char>> st(4, std::vector<unsigned char>(nb));
  for (int c = 0; c < nb; ++c)
    for (int r = 0; r < 4; ++r) st[r][c] = block[4 * c + r];

  std::vector<Bytes> w;  // words of 4 bytes
  for (int i = 0; i < nk; ++i) w.push_back(Bytes(key.begin() + 4 * i, key.begin() + 4 * i + 4));
  unsigned char rcon = 1;
  for (int i = nk; i < nb * (nr + 1); ++i) {
    Bytes t = w[i - 1];
    if (i % nk == 0) {
      std::rotate(t.begin(), t.begin() + 1, t.end());
      for (auto &b : t) b = sbox(b);
      t[0] ^= rcon;
      rcon = mul(rcon, 2);
    } else if (nk > 6 && i % nk == 4) {
      for (auto &b : t) b = sbox(b);
    }
    for (int k = 0; k < 4; ++k) t[k] ^= w[i - nk][k];
    w.push_back(t);
  }
  auto addKey = [&](int round) {
    for (int c = 0; c < nb; ++c)
      for (int r = 0; r < 4; ++r) st[r][c] ^= w[round * nb + c][r];
  };
  // Only blocks of eight columns shift rows 2 and 3 further, by 3 and 4.
  const int shift[4] = {0, 1, nb == 8 ? 3 : 2, nb == 8 ? 4 : 3};
  addKey(0);
  for (int round = 1; round <= nr; ++round) {
    for (auto &row : st)
      for (auto &b : row) b = sbox(b);
    for (int r = 1; r < 4; ++r) std::rotate(st[r].begin(), st[r].begin() + shift[r], st[r].end());
    if (round != nr)
      for (int c = 0; c < nb; ++c) {
        // The old column is copied first because all four new bytes depend on it.
        const unsigned char a0 = st[0][c], a1 = st[1][c], a2 = st[2][c], a3 = st[3][c];
        st[0][c] = mul(a0, 2) ^ mul(a1, 3) ^ a2 ^ a3;
        st[1][c] = a0 ^ mul(a1, 2) ^ mul(a2, 3) ^ a3;
        st[2][c] = a0 ^ a1 ^ mul(a2, 2) ^ mul(a3, 3);
        st[3][c] = mul(a0, 3) ^ a1 ^ a2 ^ mul(a3, 2);
      }
    addKey(round);
  }
  Bytes out(block.size());
  for (int c = 0; c < nb; ++c)
    for (int r = 0; r < 4; ++r) out[4 * c + r] = st[r][c];
  return out;
}

}  // namespace ha::crypto::test
