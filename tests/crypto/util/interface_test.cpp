// Guards the library-wide conventions: the release text, the interface as C
// callers see it, and an error word that belongs to each thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "crypto/nibo.h"

extern "C" int c_caller_md5_first_byte(void);
extern "C" int c_caller_set_errno(int value);

namespace {

TEST(Interface, ReleaseText) { EXPECT_STREQ(NiBO_RELEASE, "NiBO 1.01 (Nov00B)"); }

TEST(Interface, CallableFromC) {
  EXPECT_EQ(c_caller_md5_first_byte(), 0x90) << "MD5 of \"abc\" starts with 90";
  EXPECT_EQ(c_caller_set_errno(-4), -4);
  EXPECT_EQ(NiBO_errno, -4) << "C and C++ see one error word on a thread";
}

TEST(Interface, ErrorWordBelongsToEachThread) {
  // Two threads fail in different ways over and over; each must only ever
  // see its own code.
  std::atomic<bool> mixed{false};
  auto worker = [&](int code) {
    for (int i = 0; i < 20000; ++i) {
      if (code == -5) {
        NiBO_aesKey(nullptr, 1, nullptr, 16);
      } else {
        bn_t *zero = bn_new(nullptr, 1);
        bn_random(zero, nullptr, nullptr);
        bn_free(zero);
      }
      if (NiBO_errno != code) mixed = true;
    }
  };
  NiBO_errno = 0;
  std::thread a(worker, -5), b(worker, -4);
  a.join();
  b.join();
  EXPECT_FALSE(mixed) << "a thread saw another thread's error";
  EXPECT_EQ(NiBO_errno, 0) << "the main thread's word was not touched";
}

}  // namespace
