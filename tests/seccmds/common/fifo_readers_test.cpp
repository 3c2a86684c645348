// Every file reader of the security and ACL libraries and of the security
// commands, given a FIFO (or a link to one) where its file belongs, refuses it
// at once: none waits for a writer that never comes. Each reader runs in a
// child of its own with an alarm, so one that blocks fails its case instead
// of hanging the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "hostauth/file/file_utils.h"
#include "platform/kz_acl/acl_file.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cu/cu_file.h"
#include "platform/kz_mss/key_file_store.h"
#include "platform/kz_skc/skc.h"
#include "seccmds/common/krb5/k5_library.h"
#include "seccmds/common/secret_input.h"

namespace {

namespace fs = std::filesystem;

// What a reader did with the FIFO.
enum Outcome { kRefused = 0, kAccepted = 1, kBlocked = 2, kCrashed = 3 };

const char* name_of(int o) {
  switch (o) {
    case kRefused: return "refused";
    case kAccepted: return "accepted";
    case kBlocked: return "blocked";
    default: return "crashed";
  }
}

// Runs `reader` (true: it took the file) in a child that an alarm ends.
int in_child(const std::function<bool()>& reader) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(5);
    ::_exit(reader() ? kAccepted : kRefused);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGALRM ? kBlocked : kCrashed;
  return WIFEXITED(status) ? WEXITSTATUS(status) : kCrashed;
}

class FifoReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "fifo-readers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir_ = t;
    fifo_ = (dir_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    link_ = (dir_ / "link").string();
    fs::create_symlink(fifo_, link_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string fifo_, link_;
};

TEST_F(FifoReaders, EveryReaderRefusesAFifoAtOnce) {
  const fs::path dir = dir_;
  struct Case {
    const char* reader;
    std::function<bool(const std::string& path)> read;
  } cases[] = {
      {"ACL file (libkz_acl)",
       [](const std::string& p) {
         sec_buffer_s acl{};
         return sec_read_acl_file(p.c_str(), nullptr, nullptr, 0, &acl, nullptr) == 0;
       }},
      {"trusted host list and key files, whole (hostauth)",
       [](const std::string& p) {
         sec_buffer_desc buf{};
         return sec__read_file_to_memory(p.c_str(), -1, &buf) == 0;
       }},
      {"trusted host list and map files, opened (hostauth, libkz_idm)",
       [](const std::string& p) {
         int fd = -1;
         return sec__open_file(p.c_str(), 0, &fd) == 0;
       }},
      {"typed key file (libkz_mss)",
       [](const std::string& p) {
         mss::KeyFileImage image;
         return mss::read_key_file(p.c_str(), &image, "test") == 0;
       }},
      {"session key cache file (libkz_skc)",
       [](const std::string& p) {
         std::int32_t v = 0, rc = 0, n = 0;
         std::uint32_t type = 0, flags = 0;
         return sec__skc_read_keycache_header(p.c_str(), &v, &rc, &type, &n, &flags) == 0;
       }},
      {"authentication daemon configuration (libkz_cas)",
       [](const std::string& p) {
         ::setenv("KZ_CAS_CONFIG", p.c_str(), 1);
         char* buf = nullptr;
         std::size_t len = 0;
         return casd__read_cfg_file(&buf, &len) == 0;
       }},
      {"secret given as @file (security commands)",
       [](const std::string& p) {
         seccmd::Secret s;
         std::string where;
         return seccmd::read_secret_arg(("@" + p).c_str(), 64, &s, &where) == seccmd::SecretRead::kOk;
       }},
      {"Kerberos set-up configuration (krbprincadd, ticketfetch)",
       [dir](const std::string& p) {
         fs::create_directories(dir / "root/etc/opt/dvx");
         fs::path conf = dir / "root/etc/opt/dvx/dvxkrb5.conf";
         fs::remove(conf);
         fs::create_symlink(p, conf);
         ::setenv("KZ_KRB5_SETUP_ROOT", (dir / "root").c_str(), 1);
         FILE* log = std::tmpfile();
         return k5::secLoadKRB5Lib(log) == 0;
       }},
      {"Kerberos work and record files, credentials of hbacred (stream reader)",
       [](const std::string& p) { return cu_fopen_regular_1(p.c_str()) != nullptr; }},
  };
  for (const Case& c : cases)
    for (const std::string& path : {fifo_, link_}) {
      int got = in_child([&] { return c.read(path); });
      EXPECT_EQ(got, kRefused) << c.reader << " given " << (path == fifo_ ? "a FIFO" : "a link to a FIFO") << ": "
                               << name_of(got);
    }
  // A regular file still reads.
  std::ofstream(dir_ / "plain") << "text\n";
  EXPECT_EQ(in_child([&] { return cu_fopen_regular_1((dir_ / "plain").c_str()) != nullptr; }), kAccepted);
}

}  // namespace
