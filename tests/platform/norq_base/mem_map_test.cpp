// Guards the mapped file of blocks: blocks are handed out, freed and reused,
// an allocation that may grow the file moves the map but keeps every offset
// and its data, the caller's header and the blocks survive reopening, free
// space at the end is given back, and a damaged block header is reported
// instead of being followed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/norq_base/c_exception.h"
#include "platform/norq_base/c_mem_map.h"

namespace {

class MemMap : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/norq_memmap_XXXXXX";
    dir = ::mkdtemp(t);
    path = dir + "/log";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir, path;
};

TEST_F(MemMap, AllocFreeGrowReopen) {
  std::vector<std::uint32_t> offs;
  {
    norq_base::CMemMap m(path.c_str(), 20);
    std::memcpy(m.getHeader(), "application header!", 20);
    void* a = m.alloc(100, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_GE(m.getBlkSize(a), 100u + norq_base::CMemMap::getBlkHdrSize());
    std::uint32_t oa = m.offset(a);
    m.free(a);
    EXPECT_EQ(m.offset(m.alloc(80, 0)), oa) << "a freed block was not reused";
    EXPECT_EQ(m.alloc(1 << 20, 0), nullptr) << "no room without growing";
    unsigned before = m.getTotalSize();
    for (int i = 0; i < 200; ++i) {
      void* p = m.alloc(4000, 1);
      ASSERT_NE(p, nullptr);
      std::memset(p, i, 4000);
      offs.push_back(m.offset(p));
    }
    EXPECT_GT(m.getTotalSize(), before);
    for (int i = 0; i < 200; ++i)
      ASSERT_EQ(static_cast<unsigned char*>(m.getPtr(offs[i]))[3999], static_cast<unsigned char>(i)) << i;
    EXPECT_EQ(m.getBlockCount(), 201u);
    EXPECT_FALSE(m.isCorrupted());
    for (int i = 100; i < 200; ++i) m.free(m.getPtr(offs[i]));
    unsigned total = m.getTotalSize();
    EXPECT_GT(m.compress(0), 0u);
    EXPECT_LT(m.getTotalSize(), total);
    EXPECT_FALSE(m.isCorrupted());
    m.sync();
  }
  norq_base::CMemMap m(path.c_str(), 20);
  EXPECT_EQ(std::memcmp(m.getHeader(), "application header!", 20), 0);
  EXPECT_EQ(m.getBlockCount(), 101u);
  EXPECT_EQ(static_cast<unsigned char*>(m.getPtr(offs[42]))[0], 42);
  EXPECT_FALSE(m.isCorrupted());
  EXPECT_THROW(norq_base::CMemMap other(path.c_str(), 24), norq_base::CException) << "another header size";
}

TEST_F(MemMap, DamageIsReportedNotFollowed) {
  norq_base::CMemMap m(path.c_str(), 20);
  void* a = m.alloc(64, 0);
  void* b = m.alloc(64, 0);
  m.free(a);
  ASSERT_FALSE(m.isCorrupted());
  // The free block's size word now points far outside the file.
  std::uint8_t* hdr = static_cast<std::uint8_t*>(a) - 8;
  std::uint32_t huge = 0x7FFFFFF0;
  std::memcpy(hdr, &huge, 4);
  EXPECT_TRUE(m.isCorrupted());
  EXPECT_EQ(m.alloc(32, 0), nullptr) << "allocation followed a damaged free list";
  m.free(b);  // still a valid block: fine
  m.free(static_cast<std::uint8_t*>(b) + 3);  // not a block: ignored
}

}  // namespace
