/*
 * Two independent encoders live here. The first turns bytes into a bit stream, choosing for each
 * position between a literal and the longest earlier match. The second lays out menu nodes in S
 * and their texts in T, where nodes name each other by offset, so a tree is built from the leaves
 * up: choices before their field, items before their menu. Offsets are 16 bits wide, which bounds
 * both arrays to 64 KiB.
 */
#include "tests/bios/support/setup_packer.h"

namespace biostest {

namespace {

// Bits fill each byte from its top bit down. A byte is opened only when a bit needs it, so used is
// 8 both before the first bit and after a full byte.
struct Bits {
  std::vector<std::uint8_t> out;
  int used = 8;  // bits used in the last byte
  void put(unsigned v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      if ((v >> i) & 1) out.back() |= static_cast<std::uint8_t>(0x80 >> used);
      ++used;
    }
  }
};

// Writes n-1 zeros, a one, then the n bits below the top bit of len, n being the position of that
// top bit. Length 5 gives n = 2 and extra = 1, so the bits are 0 1 01. len must be at least 2, or
// extra wraps below zero.
void length_code(Bits& b, unsigned len) {
  int n = 1;
  while ((1u << (n + 1)) <= len) ++n;
  b.put(0, n - 1);
  b.put(1, 1);
  unsigned extra = len - (1u << n);
  if (n <= 8) {
    b.put(extra, n);
  } else {
    // The two writes give the same bits as one put of n bits would.
    b.put(extra >> 8, n - 8);
    b.put(extra & 0xFF, 8);
  }
}

}  // namespace

std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& data, bool backrefs) {
  Bits b;
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t best = 0, dist = 0;
    if (backrefs) {
      // A far distance has 3 + 8 = 11 bits, hence the limit of 2047. A match may run into the
      // bytes it produces: five equal bytes become one literal and a match of distance 1, length
      // 4.
      for (std::size_t d = 1; d <= 2047 && d <= i; ++d) {
        std::size_t n = 0;
        while (i + n < data.size() && n < 60000 && data[i + n] == data[i + n - d]) ++n;
        // The strict comparison keeps the nearest of equally long matches, which may then fit the
        // 7-bit form.
        if (n > best) best = n, dist = d;
      }
    }
    // Length 2 is the shortest that length_code can write.
    if (best >= 2) {
      b.put(1, 1);
      if (dist < 128) {
        b.put(1, 1);
        b.put(static_cast<unsigned>(dist), 7);
      } else {
        b.put(0, 1);
        b.put(static_cast<unsigned>(dist >> 8), 3);
        b.put(static_cast<unsigned>(dist & 0xFF), 8);
      }
      length_code(b, static_cast<unsigned>(best));
      i += best;
    } else {
      b.put(0, 1);
      b.put(data[i], 8);
      ++i;
    }
  }
  // The stream ends when its last bit is read: leave spare bits.
  if (b.used == 8) b.out.push_back(0);
  // Empty input never opens a byte, so used is still 8 and the result is a single zero byte.
  return b.out;
}

// The 16 leading zero bytes keep offset 0 free of items, so a zero can close the offset lists.
SetupTree::SetupTree() : S(16, 0), T(16, 0) {}

void SetupTree::set16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
  v[at] = static_cast<std::uint8_t>(x);
  v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}

std::uint16_t SetupTree::append16(std::vector<std::uint8_t>& v, const std::vector<std::uint16_t>& xs) {
  std::uint16_t at = static_cast<std::uint16_t>(v.size());
  for (std::uint16_t x : xs) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
  }
  return at;
}

// In a new tree "AB" lies at 16 to 18 with its zero, the pointer to it at 19, and 19 is returned.
std::uint16_t SetupTree::text(const std::string& s) {
  std::uint16_t at = static_cast<std::uint16_t>(T.size());
  T.insert(T.end(), s.begin(), s.end());
  T.push_back(0);
  return append16(T, {at});
}

std::uint16_t SetupTree::node(std::uint8_t type, std::size_t size) {
  std::uint16_t at = static_cast<std::uint16_t>(S.size());
  S.resize(S.size() + size, 0);
  S[at] = type;
  return at;
}

std::uint16_t SetupTree::choice(const std::string& name, std::uint8_t value) {
  std::uint16_t ref = text(name);
  std::uint16_t at = static_cast<std::uint16_t>(S.size());
  S.resize(S.size() + 6, 0);
  set16(S, at, ref);
  S[at + 4u] = value;
  return at;
}

// The list of choice offsets, closed by a zero word, goes into S before the node that points to
// it.
std::uint16_t SetupTree::choice_field(std::uint16_t key, const std::vector<std::uint16_t>& choices) {
  std::vector<std::uint16_t> list = choices;
  list.push_back(0);
  std::uint16_t l = append16(S, list);
  std::uint16_t at = node(12, 12);
  set16(S, at + 5u, l);
  set16(S, at + 9u, key);
  return at;
}

std::uint16_t SetupTree::bracket(std::uint16_t inner) {
  std::uint16_t at = node(9, 8);
  set16(S, at + 5u, inner);
  return at;
}

// T receives the lines, a zero-ended list of their offsets, and a word holding the list's offset;
// the node stores the offset of that last word, one step further away than a plain list.
std::uint16_t SetupTree::help(const std::string& title, const std::vector<std::string>& lines) {
  std::vector<std::uint16_t> offs;
  for (const std::string& l : lines) {
    offs.push_back(static_cast<std::uint16_t>(T.size()));
    T.insert(T.end(), l.begin(), l.end());
    T.push_back(0);
  }
  offs.push_back(0);
  std::uint16_t list = append16(T, offs);
  std::uint16_t list_ref = append16(T, {list});
  std::uint16_t title_ref = text(title);
  std::uint16_t at = node(1, 10);
  set16(S, at + 5u, title_ref);
  set16(S, at + 7u, list_ref);
  return at;
}

std::uint16_t SetupTree::two_part(const std::string& description, std::uint16_t h, std::uint16_t value) {
  std::uint16_t ref = text(description);
  std::uint16_t at = node(6, 16);
  set16(S, at + 9u, h);
  set16(S, at + 11u, ref);
  set16(S, at + 13u, value);
  return at;
}

std::uint16_t SetupTree::submenu(std::uint16_t m) {
  std::uint16_t at = node(5, 16);
  set16(S, at + 13u, m);
  return at;
}

// Each list entry takes three bytes, the item's offset and a zero, and three zero bytes close the
// list. With no items just the closing entry is written.
std::uint16_t SetupTree::menu(const std::vector<std::uint16_t>& items) {
  std::uint16_t list = static_cast<std::uint16_t>(S.size());
  for (std::uint16_t it : items) {
    S.push_back(static_cast<std::uint8_t>(it));
    S.push_back(static_cast<std::uint8_t>(it >> 8));
    S.push_back(0);
  }
  S.insert(S.end(), {0, 0, 0});
  std::uint16_t at = node(0, 10);
  set16(S, at + 7u, list);
  return at;
}

std::uint16_t SetupTree::other(std::uint8_t type) { return node(type, 16); }

}  // namespace biostest
