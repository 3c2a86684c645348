// hostkeymake as an administrator runs it: a new pair ends 0400 (private)
// and 0444 (public) and no key file is ever readable by others while it is
// written (every file created in the directory is watched as it appears);
// existing files are kept without -f and replaced with it; 512-bit pairs are
// refused; -d prints the public key, -i the methods, -r removes both files;
// option errors in one table.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hba_tree.h"

namespace {

using seccmdtest::HbaTree;
using seccmdtest::Result;

// Runs hostkeymake in a fresh HbaTree for each test and judges it by exit code, messages and the
// key files left on disk. For a new pair the end state is not enough, so ModeWatch follows the
// directory from a second thread while the command runs and hands over the modes it sampled once
// that thread has ended. The other tests compare file contents and modes before and after a
// command. A mode of ~0u from file_mode is what they expect for a file that does not exist.
constexpr const char *kUsage = "hostkeymake: Generates keys to be used with the DiZur cluster security";

// Watches a directory and records the mode of every file as it is created
// or renamed into place.
class ModeWatch {
 public:
  explicit ModeWatch(const std::string &dir) : dir_(dir) {
    // Non-blocking, so that a read with nothing queued returns at once and cannot hold up the join
    // in the destructor or in seen().
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is in place before the constructor returns, so events of a command started
    // afterwards queue up even if the thread has not run yet. IN_ATTRIB makes a chmod yield a
    // further sample.
    inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE);
    // Started in the body and not in the initializer list: seen_ is declared after thread_, and
    // the loop must not touch it before it is constructed.
    thread_ = std::thread([this] { loop(); });
  }
  ~ModeWatch() {
    stop_ = true;
    // The join comes before the close, so the loop never polls a closed descriptor. After seen()
    // the thread is no longer joinable and this step is skipped.
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  // (name, mode) of every event seen.
  std::vector<std::pair<std::string, unsigned>> seen() {
    // Calling this ends the watch. The list is read only after the join, which is why seen_ needs
    // no lock.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  void loop() {
    alignas(inotify_event) char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout bounds how long a stop request waits. A timeout or an error goes back to
      // the test of stop_.
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(fd_, buf, sizeof buf);
      // A failed read gives n = -1 and the body is not entered.
      for (ssize_t at = 0; at < n;) {
        auto *e = reinterpret_cast<inotify_event *>(buf + at);
        // Events about the directory itself carry no name and have len 0.
        if (e->len > 0) {
          struct stat st {};
          std::string name = e->name;
          // The mode is the one in force when stat runs, and a name that has already been renamed
          // or removed adds no entry.
          if (stat((dir_ + "/" + name).c_str(), &st) == 0) seen_.emplace_back(name, st.st_mode & 07777);
        }
        // Records vary in length: the 16-byte header is followed by len bytes of padded name, so a
        // record with len 16 moves the offset by 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }
  std::string dir_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::pair<std::string, unsigned>> seen_;
};

TEST(Hostkeymake, ANewPairIsNeverReadableByOthersAndEndsWithItsModes) {
  HbaTree t;
  std::vector<std::pair<std::string, unsigned>> events;
  {
    ModeWatch watch(t.dir());
    Result r = t.run("hostkeymake", {"-n"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Gives the watching thread several 20 ms rounds to drain the last events, since seen() stops
    // it without a final read.
    usleep(100000);
    events = watch.seen();
  }
  EXPECT_EQ(seccmdtest::file_mode(t.private_key()), 0400u);
  EXPECT_EQ(seccmdtest::file_mode(t.public_key()), 0444u);
  bool saw_private = false;
  for (const auto &[name, mode] : events) {
    if (name.rfind("kz_has.pkf", 0) == 0) continue;  // the public key is for everyone
    // The mask keeps the group and other bits: 0400 & 077 is 0, while 0440 & 077 is 040 and fails.
    EXPECT_EQ(mode & 077, 0u) << name << " had mode " << std::oct << mode << " while the key was written";
    saw_private = saw_private || name.rfind("kz_has.qkf", 0) == 0;
  }
  // Without this the loop above would also pass when no private file had been observed at all.
  EXPECT_TRUE(saw_private) << "the watch saw the private key's files";
  const std::string key = seccmdtest::read_file(t.private_key());
  ASSERT_GT(key.size(), 12u);
  EXPECT_EQ(key[12], 16) << "a private blob with factors";
  // The length is stored high byte first: 1024 is 0x0400, so the bytes are 4 and 0, and (4 << 8) |
  // 0 gives 1024. The casts keep bytes of 0x80 and above from being sign-extended.
  EXPECT_EQ(((static_cast<unsigned char>(key[13]) << 8) | static_cast<unsigned char>(key[14])), 1024)
      << "a 1024-bit modulus";
}

TEST(Hostkeymake, ExistingFilesAreKeptWithoutForceAndReplacedWithIt) {
  HbaTree t;
  ASSERT_EQ(t.run("hostkeymake", {"-n"}).exit_code, 0);
  const std::string priv = seccmdtest::read_file(t.private_key()), pub = seccmdtest::read_file(t.public_key());
  Result again = t.run("hostkeymake", {"-n"});
  EXPECT_EQ(again.exit_code, 4);
  EXPECT_NE(again.err.find("2650-966"), std::string::npos) << again.err;
  EXPECT_EQ(seccmdtest::read_file(t.private_key()), priv);
  EXPECT_EQ(seccmdtest::read_file(t.public_key()), pub);

  chmod(t.private_key().c_str(), 0644);  // a damaged mode is set right
  // The method is given in capitals here and in small letters elsewhere; both are accepted.
  Result forced = t.run("hostkeymake", {"-n", "-f", "-m", "RSA1024"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(seccmdtest::read_file(t.private_key()), priv);
  EXPECT_NE(seccmdtest::read_file(t.public_key()), pub);
  EXPECT_EQ(seccmdtest::file_mode(t.private_key()), 0400u);
  EXPECT_EQ(seccmdtest::file_mode(t.public_key()), 0444u);
  const std::vector<std::string> left = {t.private_key(), t.public_key()};
  // The trailing dot matches names that extend the key file's name, such as "kz_has.qkf.1", and
  // leaves the finished "kz_has.qkf" alone.
  for (const char *name : {"kz_has.qkf.", "kz_has.pkf."})
    for (const auto &e : std::filesystem::directory_iterator(t.dir()))
      EXPECT_NE(e.path().filename().string().rfind(name, 0), 0u) << "temporary file left: " << e.path();
}

TEST(Hostkeymake, WeakPairsAreRefusedEvenWhenConfigured) {
  HbaTree t;
  Result asked = t.run("hostkeymake", {"-n", "-m", "rsa512"});
  EXPECT_EQ(asked.exit_code, 4);
  EXPECT_NE(asked.err.find("2650-965"), std::string::npos);
  EXPECT_NE(asked.err.find("\t rsa512\n"), std::string::npos);
  EXPECT_NE(asked.err.find("give '-m rsa1024'"), std::string::npos) << asked.err;
  t.configure("HBA_KEYGEN_METHOD = RSA512\n");
  Result configured = t.run("hostkeymake", {"-n"});
  EXPECT_EQ(configured.exit_code, 4);
  EXPECT_NE(configured.err.find("configuration file:\n\t " + t.config() +
                                "\nSet 'HBA_KEYGEN_METHOD = RSA1024' there, or give '-m rsa1024'."),
            std::string::npos)
      << "the refusal says what to set instead: " << configured.err;
  EXPECT_EQ(seccmdtest::file_mode(t.private_key()), ~0u) << "no file was made";
  EXPECT_EQ(t.run("hostkeymake", {"-n", "-m", "rsa1024"}).exit_code, 0) << "the option overrides it";
  // Only what it makes is listed.
  Result methods = t.run("hostkeymake", {"-i"});
  // The configuration still names RSA512 at this point, yet the listing leaves it out and gives
  // rsa1024 as the default.
  EXPECT_EQ(methods.exit_code, 0);
  EXPECT_EQ(methods.out.find("rsa512"), std::string::npos) << methods.out;
  EXPECT_NE(methods.out.find("\t rsa1024           \t RSA key generation method, 1024-bit key\n"
                             "The default method used by this command is 'rsa1024'"),
            std::string::npos)
      << methods.out;
}

TEST(Hostkeymake, DisplayPrintsThePublicKeyAndRemoveTakesBothFiles) {
  HbaTree t;
  Result none = t.run("hostkeymake", {"-d"});
  EXPECT_EQ(none.exit_code, 21);
  EXPECT_NE(none.err.find("2650-979"), std::string::npos);
  ASSERT_EQ(t.run("hostkeymake", {"-n"}).exit_code, 0);
  Result d = t.run("hostkeymake", {"-d"});
  ASSERT_EQ(d.exit_code, 0) << d.err;
  // The first 12 bytes of the file are not part of what -d prints, so they are cut off before the
  // comparison.
  const std::string pub = seccmdtest::read_file(t.public_key()).substr(12);
  std::string hex;
  // The unsigned type matters: a byte 0x80 must print as "80", not as the start of a sign-extended
  // value.
  for (unsigned char c : pub) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  EXPECT_EQ(d.out, hex + "\n(generation method: rsa1024)\n");
  // Another public file named with -p.
  const std::string copy = t.file("copy.pkf");
  seccmdtest::write_file(copy, seccmdtest::read_file(t.public_key()), 0444);
  EXPECT_EQ(t.run("hostkeymake", {"-d", "-p", copy}).out, d.out);

  ASSERT_EQ(t.run("hostkeymake", {"-r"}).exit_code, 0);
  EXPECT_EQ(seccmdtest::file_mode(t.private_key()), ~0u);
  EXPECT_EQ(seccmdtest::file_mode(t.public_key()), ~0u);
  // The private file went with the previous -r, so this run fails on it and must leave the file
  // named by -p in place.
  Result again = t.run("hostkeymake", {"-r", "-p", copy});
  EXPECT_EQ(again.exit_code, 21) << "the private file is missing";
  EXPECT_NE(again.err.find("2650-927 hostkeymake Failure: Unable to remove the file " + t.private_key()),
            std::string::npos);
  EXPECT_NE(seccmdtest::file_mode(copy), ~0u) << "the public file stays when the private one cannot go";
}

TEST(Hostkeymake, OptionErrorsAreRefusedWithTheirMessageAndTheUsage) {
  HbaTree t;
  // The message names a conflicting pair in its own order, not the typed one: "-n -r" is reported
  // as "-r and -n". An empty value still counts as given, so "-m" with "" and then "-m rsa1024" is
  // a repeat. A missing value gives the same 2650-964 as an unknown option.
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{}, "2650-961"},
      {{"-f"}, "2650-961"},
      {{"-i", "-n"}, "\t -i and -n\n"},
      {{"-i", "-d"}, "\t -d and -i\n"},
      {{"-r", "-i"}, "\t -r and -i\n"},
      {{"-n", "-r"}, "\t -r and -n\n"},
      {{"-d", "-r"}, "\t -r and -d\n"},
      {{"-n", "-d"}, "\t -d and -n\n"},
      {{"-i", "-i"}, "2650-962 hostkeymake Failure: The following option was specified more\nthan once:\n\t -i\n"},
      {{"-d", "-q", "a", "-q", "b"}, "\t -q\n"},
      {{"-n", "-m", "", "-m", "rsa1024"}, "\t -m\n"},
      {{"-n", "-p", "", "-p", "b"}, "\t -p\n"},
      {{"-n", "-q", "", "-q", "b"}, "\t -q\n"},
      {{"-x"}, "2650-964"},
      {{"-n", "-m"}, "2650-964"},
      {{"-n", "-q", std::string(5000, 'q')}, "2650-925"},
  };
  for (const Case &c : cases) {
    Result r = t.run("hostkeymake", c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0] + "... " + std::to_string(c.args.size());
    EXPECT_EQ(r.exit_code, 4) << what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
    EXPECT_NE(r.err.find(kUsage), std::string::npos) << what;
  }
  // With -h first, the unknown option behind it is not reported, and the usage goes to standard
  // output instead of the error output.
  Result h = t.run("hostkeymake", {"-h", "-x"});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_EQ(h.out.find(kUsage), 0u);
  // An argument of 4096 characters fits the command's path buffers: it is
  // taken, and only the file it names fails.
  Result whole = t.run("hostkeymake", {"-d", "-q", std::string(4096, 'q')});
  EXPECT_EQ(whole.err.find("2650-925"), std::string::npos) << whole.err;
}

}  // namespace
