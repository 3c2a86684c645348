// Guards the per-manager class database file: entries and names come back as written,
// the header carries the counts and offsets its readers rely on, and a damaged file
// is refused.
#include <gtest/gtest.h>

#include "proto/cdef/cdef_codec.h"
#include "proto/cdef/rm_cdb.h"

namespace {

using namespace kz::cdef;

TEST(RmCdb, RoundTripAndDamage) {
  RmCdb db;
  db.ts_sec = 1000;
  db.rm_key = 7;
  db.classes = {{200, "ZEQ.TestGlobal", 0x1234, 776, 0}, {201, "ZEQ.TestRsrc", 0xABCD, 3000, 1}};
  std::vector<std::uint8_t> b = encode_rm_cdb(db);
  ASSERT_EQ(b.size() % 4, 0u);
  EXPECT_EQ(b[24], 2) << "class count";
  EXPECT_EQ(b[28], 201) << "highest class id";
  EXPECT_EQ(b[32], 48 + 2 * 32) << "the name area follows the entries";
  EXPECT_EQ(b[42], 32) << "entry size";
  RmCdb back;
  ASSERT_TRUE(decode_rm_cdb(b.data(), b.size(), &back));
  EXPECT_EQ(back.classes, db.classes);
  EXPECT_EQ(back.rm_key, 7);

  for (std::size_t i = 0; i < b.size(); i += 3) {
    std::vector<std::uint8_t> d = b;
    d[i] ^= 0x40;
    EXPECT_FALSE(decode_rm_cdb(d.data(), d.size(), &back)) << "byte " << i;
  }
  EXPECT_FALSE(decode_rm_cdb(b.data(), b.size() - 4, &back));
}

}  // namespace
