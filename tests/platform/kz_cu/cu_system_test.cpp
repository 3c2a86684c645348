// Guards the system-facing calls: code-set conversion on one shared handle from many
// threads at once with its failure codes, process records (running, zombie, gone) and
// argument lists, and host look-up of this machine's own names.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_host.h"
#include "platform/kz_cu/cu_iconv.h"
#include "platform/kz_cu/cu_proc.h"

namespace {

TEST(CuIconv, SharedHandleConvertsCorrectlyFromManyThreads) {
  cu_iconv_t to_utf8 = 0;
  ASSERT_EQ(cu_iconv_open_1("ISO-8859-1", CU_ICONV_TO_UTF8, &to_utf8), 0);
  const std::string latin1 = "Gr\xfc\xdf" "e \xe0 tous";
  const std::string utf8 = "Grüße à tous";
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::size_t inlen = latin1.size() + 1, outlen = 0;  // length with the NUL
        char* out = nullptr;
        if (cu_iconv_str_1(to_utf8, 0, latin1.c_str(), &inlen, &out, &outlen) != 0 || outlen != utf8.size() + 1 ||
            std::strcmp(out, utf8.c_str()) != 0)
          ++bad[t];
        std::free(out);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t << " got wrong conversions on the shared handle";

  // A length of 0 means "up to the NUL".
  std::size_t inlen = 0, outlen = 0;
  char* out = nullptr;
  ASSERT_EQ(cu_iconv_str_1(to_utf8, 0, "abc", &inlen, &out, &outlen), 0);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(outlen, 4u);
  std::free(out);
  EXPECT_EQ(cu_iconv_close_1(to_utf8), 0);
  EXPECT_EQ(cu_iconv_close_1(to_utf8), CU_ERR_INVALID);
}

TEST(CuIconv, FailureCodes) {
  cu_iconv_t h = 0;
  EXPECT_EQ(cu_iconv_open_1("NO-SUCH-CODESET-42", 0, &h), CU_ERR_NOT_SUPPORTED);
  EXPECT_EQ(cu_iconv_open_1("ASCII", 0, nullptr), CU_ERR_INVALID);
  ASSERT_EQ(cu_iconv_open_1("ASCII", CU_ICONV_FROM_UTF8, &h), 0);
  std::size_t inlen = 0, outlen = 0;
  char* out = nullptr;
  EXPECT_EQ(cu_iconv_str_1(h, 0, "Grüße", &inlen, &out, &outlen), CU_ERR_UNTRANSLATABLE);
  EXPECT_EQ(out, nullptr);
  inlen = 2;
  EXPECT_EQ(cu_iconv_str_1(h, 0, "\xc3", &inlen, &out, &outlen), CU_ERR_UNTRANSLATABLE) << "a cut sequence";
  EXPECT_EQ(cu_iconv_str_1(h + 1000, 0, "x", &inlen, &out, &outlen), CU_ERR_INVALID);
  cu_iconv_close_1(h);
}

TEST(CuProc, RunningZombieAndGoneProcesses) {
  cu_proc_info_t me;
  ASSERT_EQ(cu_get_proc_info_1(&me, getpid()), 1);
  EXPECT_EQ(me.pi_pid, getpid());
  EXPECT_EQ(me.pi_ppid, getppid());
  EXPECT_EQ(me.pi_uid, getuid());
  EXPECT_NE(me.pi_state, 'Z');
  EXPECT_LT(std::labs(static_cast<long>(time(nullptr) - me.pi_start)), 3600L);
  EXPECT_LT(std::strlen(me.pi_comm), sizeof me.pi_comm);

  pid_t child = fork();
  if (child == 0) _exit(0);
  cu_proc_info_t z;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(cu_get_proc_info_1(&z, child), 1);
    if (z.pi_state == 'Z') break;
    usleep(10000);
  }
  EXPECT_EQ(z.pi_state, 'Z') << "an exited, unreaped child must read as a zombie";
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(cu_get_proc_info_1(&z, child), 0);
  EXPECT_EQ(z.pi_state, ' ');

  cu_proc_info_t* all = nullptr;
  int n = cu_get_procs_1(&all);
  ASSERT_GT(n, 0);
  bool found = false;
  for (int i = 0; i < n; ++i) found |= all[i].pi_pid == getpid();
  EXPECT_TRUE(found);
  std::free(all);
}

TEST(CuProc, ArgumentsWithRetryOnSmallBuffer) {
  char small[4];
  errno = 0;
  EXPECT_EQ(cu_get_proc_args_1(getpid(), small, sizeof small), -1);
  EXPECT_EQ(errno, EFAULT);
  std::vector<char> buf(1 << 16);
  ASSERT_EQ(cu_get_proc_args_1(getpid(), buf.data(), buf.size()), 0);
  std::string first(buf.data());
  EXPECT_NE(first.find("kz_cu_test"), std::string::npos) << first;
  // Walk to the empty string that ends the list.
  std::size_t off = 0;
  int args = 0;
  while (buf[off]) {
    off += std::strlen(&buf[off]) + 1;
    ++args;
  }
  EXPECT_GE(args, 1);
}

TEST(CuHost, LooksUpLocalNames) {
  struct hostent* h = nullptr;
  ASSERT_EQ(cu_gethostbyname_1("localhost", &h), 0);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->h_addr_list[0], nullptr);
  EXPECT_EQ(cu_gethostbyname_1("no-such-host.invalid", &h), 0);
  EXPECT_EQ(h, nullptr) << "an unknown name gives no entry and no failure";
  in_addr lo{};
  lo.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(cu_gethostbyaddr_1(&lo, 4, AF_INET, &h), 0);
  EXPECT_EQ(cu_gethostbyaddr_1(&lo, 5, AF_INET, &h), CU_ERR_INVALID);
}

}  // namespace
