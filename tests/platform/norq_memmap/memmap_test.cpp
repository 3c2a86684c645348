// The mapped file of blocks: offsets that survive growth and reopening, free
// space joined and reused, the tail given back, and damage of its own
// structures found by the check (and never made worse by alloc or free).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/norq_memmap/c_memmap.h"

namespace {

using norq_base::CMemMap;

class MemMap : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/memmap_XXXXXX";
    dir_ = ::mkdtemp(t);
    path_ = dir_ + "/map";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Flips one byte of the file at `off`.
  void flip(std::uint32_t off) {
    int fd = ::open(path_.c_str(), O_RDWR);
    unsigned char c;
    ASSERT_EQ(::pread(fd, &c, 1, off), 1);
    c ^= 0x5A;
    ASSERT_EQ(::pwrite(fd, &c, 1, off), 1);
    ::close(fd);
  }
  std::string dir_, path_;
};

TEST_F(MemMap, BlocksKeepTheirOffsetsThroughGrowthAndReopening) {
  std::vector<std::uint32_t> offs;
  {
    CMemMap m(path_.c_str(), 20, 0, nullptr);
    EXPECT_FALSE(m.isCorrupted());
    std::memcpy(m.getHeader(), "HEADER-20-BYTES-HERE", 20);
    for (int i = 0; i < 200; ++i) {
      void* p = m.alloc(1000 + i, 1);
      ASSERT_NE(p, nullptr) << i;
      ASSERT_GE(m.getBlkSize(p), 1000u + i + CMemMap::getBlkHdrSize());
      std::memset(p, i & 0xFF, 1000 + i);
      offs.push_back(m.offset(p));
    }
    EXPECT_GT(m.getTotalSize(), 200u * 1000);
    EXPECT_EQ(m.getBlockCount(), 200u);
    EXPECT_FALSE(m.isCorrupted());
    m.sync();
  }
  CMemMap m(path_.c_str(), 20, 0, nullptr);
  EXPECT_FALSE(m.isCorrupted());
  EXPECT_EQ(std::memcmp(m.getHeader(), "HEADER-20-BYTES-HERE", 20), 0);
  EXPECT_EQ(m.getBlockCount(), 200u);
  for (int i = 0; i < 200; ++i) {
    auto* p = static_cast<unsigned char*>(m.getPtr(offs[i]));
    ASSERT_NE(m.getBlkSize(p), 0u);
    EXPECT_EQ(p[0], i & 0xFF);
    EXPECT_EQ(p[999 + i], i & 0xFF);
  }
  // Offsets that do not start a block's room are no blocks.
  EXPECT_EQ(m.getBlkSize(m.getPtr(offs[0] + 8)), 0u);
  EXPECT_EQ(m.getPtr(m.getTotalSize()), nullptr);
  EXPECT_EQ(m.getPtr(0), nullptr);
}

TEST_F(MemMap, FreedNeighboursJoinAndTheTailGoesBack) {
  CMemMap m(path_.c_str(), 20, 0, nullptr);
  std::vector<void*> ps;
  for (int i = 0; i < 3; ++i) ps.push_back(m.alloc(4000, 1));
  std::uint32_t free0 = m.getFreeSize();
  std::uint32_t first = m.offset(ps[0]);
  m.free(ps[1]);
  m.free(ps[0]);
  m.free(ps[2]);
  EXPECT_EQ(m.getBlockCount(), 0u);
  EXPECT_FALSE(m.isCorrupted());
  EXPECT_GT(m.getFreeSize(), free0 + 3 * 4000);
  // One joined block: a request for all three fits where the first was.
  void* big = m.alloc(3 * 4000, 0);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(m.offset(big), first);
  // Growth far past the start, then the free tail is given back.
  std::vector<void*> more;
  for (int i = 0; i < 100; ++i) more.push_back(m.alloc(10000, 1));
  std::uint32_t grown = m.getTotalSize();
  for (void* p : more) m.free(m.getPtr(m.offset(p)));
  m.compress(0);
  EXPECT_LT(m.getTotalSize(), grown);
  EXPECT_FALSE(m.isCorrupted());
  EXPECT_NE(m.getBlkSize(m.getPtr(first)), 0u);
  EXPECT_EQ(std::filesystem::file_size(path_), m.getTotalSize());
}

TEST_F(MemMap, NoGrowthWithoutLeaveAndNoneBeyondTheLimit) {
  CMemMap m(path_.c_str(), 20, 0, nullptr);
  std::uint32_t size = m.getTotalSize();
  EXPECT_EQ(m.alloc(size, 0), nullptr);
  m.setGrowthLimit(size + 8192);
  EXPECT_EQ(m.alloc(2 * size, 1), nullptr);
  EXPECT_NE(m.alloc(4096, 1), nullptr);
  EXPECT_LE(m.getTotalSize(), size + 8192);
}

TEST_F(MemMap, DamageOfItsOwnStructuresIsFoundAndLeftAlone) {
  std::uint32_t blockAt = 0;
  {
    CMemMap m(path_.c_str(), 20, 0, nullptr);
    void* a = m.alloc(100, 1);
    m.alloc(100, 1);
    blockAt = m.offset(a) - CMemMap::getBlkHdrSize();
  }
  struct Case {
    const char* what;
    std::uint32_t offset;
  } cases[] = {{"the header's counters", 20}, {"a block's size", blockAt + 4}, {"a block's tag", blockAt}};
  for (const Case& c : cases) {
    std::filesystem::copy_file(path_, path_ + ".good", std::filesystem::copy_options::overwrite_existing);
    flip(c.offset);
    {
      CMemMap m(path_.c_str(), 20, 0, nullptr);
      EXPECT_TRUE(m.isCorrupted()) << c.what;
      // The bytes stay readable for a rescue, and nothing is changed.
      EXPECT_NE(m.getPtr(blockAt + CMemMap::getBlkHdrSize()), nullptr) << c.what;
      EXPECT_EQ(m.alloc(10, 1), nullptr) << c.what;
    }
    std::filesystem::copy_file(path_ + ".good", path_, std::filesystem::copy_options::overwrite_existing);
  }
  // A file too short for any block holds nothing: it starts again empty.
  {
    int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(::write(fd, "junk", 4), 4);
    ::close(fd);
  }
  CMemMap m(path_.c_str(), 20, 0, nullptr);
  EXPECT_FALSE(m.isCorrupted());
  EXPECT_EQ(m.getBlockCount(), 0u);
}

}  // namespace
