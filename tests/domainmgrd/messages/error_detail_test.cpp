// An error packed into the 100 bytes of an error-log entry's detail: the
// header (id, catalog, set and number), then the inserts that fit, a text cut
// so that it ends with its NUL exactly at the end of the buffer, a number
// not packed once it would leave nothing after it, and a pointer ending the
// packing even where later inserts would fit. Never a byte past the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "domainmgrd/messages/dmg_errlog.h"

namespace {

struct Packed {
  std::vector<unsigned char> b;
  std::uint32_t word(unsigned at) const {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  }
  bool zeroFrom(unsigned at, unsigned upTo) const {
    for (unsigned i = at; i < upTo; ++i)
      if (b[i] != 0) return false;
    return true;
  }
};

// `size` bytes packed from `err`, with guard bytes after them.
Packed pack(cu_error_t* err, unsigned size) {
  Packed p;
  p.b.assign(size + 16, 0xAB);
  dmg::packErrorDetail(err, p.b.data(), size);
  cu_rel_error_1(err);
  for (unsigned i = size; i < size + 16; ++i) EXPECT_EQ(p.b[i], 0xAB) << "written past the buffer at " << i;
  p.b.resize(size);
  return p;
}

cu_error_t* error(const char* fmt, ...) {
  cu_error_t* e = nullptr;
  va_list ap;
  va_start(ap, fmt);
  cu_vpkg_error_1(&e, 22, "", "ZEQ.DomainMgr.cat", 1, 42, fmt, ap);
  va_end(ap);
  return e;
}

TEST(ErrorDetail, TheHeaderThenWhatFits) {
  Packed none = pack(error("no inserts"), 100);
  EXPECT_EQ(none.word(0), 22u);
  EXPECT_STREQ(reinterpret_cast<const char*>(none.b.data() + 4), "ZEQ.DomainMgr.cat");
  std::uint16_t set, num;
  std::memcpy(&set, none.b.data() + 24, 2);
  std::memcpy(&num, none.b.data() + 26, 2);
  EXPECT_EQ(set, 1);
  EXPECT_EQ(num, 42);
  EXPECT_TRUE(none.zeroFrom(28, 100));

  const std::string longText(200, 'x');
  Packed text = pack(error("%1$s %2$d", longText.c_str(), 7), 100);
  EXPECT_EQ(text.word(28), static_cast<std::uint32_t>(CU_ERROR_ARG_CHAR_STR));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.b.data() + 32)), std::string(67, 'x'));
  EXPECT_EQ(text.b[99], 0) << "the text ends with its NUL at the buffer's end";

  struct Case {
    const char* what;
    cu_error_t* err;
    unsigned size;
    unsigned packedUpTo;  // bytes after which all is zero
  } cases[] = {
      {"an int with exactly 8 bytes left", error("%1$d", 5), 36, 28},
      {"an int with 12 left", error("%1$d", 5), 40, 36},
      {"a long long with exactly 12 left", error("%1$lld", 5LL), 40, 28},
      {"a pointer first, an int after it", error("%1$p %2$d", static_cast<void*>(nullptr), 5), 100, 28},
      {"a buffer below the header", error("%1$d", 5), 20, 0},
  };
  for (Case& c : cases) {
    Packed p = pack(c.err, c.size);
    EXPECT_TRUE(p.zeroFrom(c.packedUpTo, c.size)) << c.what;
    if (c.packedUpTo > 28) {
      EXPECT_EQ(p.word(28), static_cast<std::uint32_t>(CU_ERROR_ARG_INT)) << c.what;
      EXPECT_EQ(p.word(32), 5u) << c.what;
    }
  }
}

}  // namespace
