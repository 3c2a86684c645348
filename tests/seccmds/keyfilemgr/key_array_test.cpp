// The listing's read of a typed key file: the size call and one read; a file
// that grew between them is the read's failure, never a listing of nothing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "seccmds/keyfilemgr/key_array.h"

namespace {

// A file that grows by one key on each read until `grow` reads were made.
int g_keys = 1, g_grow = 0, g_reads = 0;

kz_int32_t growing_file(const char *, void *buffer, kz_int32_t *count, sec_key_t *keys) {
  ++g_reads;
  kz_int32_t needed = g_keys * static_cast<kz_int32_t>(sizeof(sec_key_desc));
  if (buffer == nullptr) {
    *count = needed;
    return 0;
  }
  if (g_grow > 0) {
    --g_grow;
    ++g_keys;
    needed += sizeof(sec_key_desc);
  }
  if (*count < needed) {
    *count = needed;
    return 6;
  }
  *count = g_keys;
  *keys = static_cast<sec_key_t>(buffer);
  return 0;
}

TEST(KeyArray, AFileThatGrowsBetweenTheTwoCallsIsTheReadsFailure) {
  struct Case {
    int grow;
    kz_int32_t rc;
    int reads;  // the size call and the reads into a buffer
    kz_int32_t keys;
  } cases[] = {{0, 0, 2, 1}, {1, 6, 2, 0}, {7, 6, 2, 0}};
  for (const Case &c : cases) {
    g_keys = 1;
    g_grow = c.grow;
    g_reads = 0;
    keyfilemgr::KeyArray all;
    EXPECT_EQ(keyfilemgr::read_key_array("f", growing_file, &all), c.rc) << "growing " << c.grow << " times";
    EXPECT_EQ(g_reads, c.reads) << "growing " << c.grow << " times";
    EXPECT_EQ(all.count, c.keys) << "growing " << c.grow << " times";
    EXPECT_EQ(all.buffer == nullptr, c.rc != 0);
    std::free(all.buffer);
  }
}

}  // namespace
