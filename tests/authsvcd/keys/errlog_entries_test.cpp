// Guards the error-log entries of the key set-up as an administrator reads
// them: the description names the file whole, however long its path, and the
// error the daemon sets for the failure carries the entry's first-failure id.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "authsvcd/keys/key_setup.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_ffdc/errlog_entry.h"

namespace {

class KeySetupEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/authsvcd_entries_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    setenv("KZ_FFDC_ERRLOG", (dir / "errlog").c_str(), 1);
    unsetenv("KZ_FFDC_DISABLE");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The entries written so far, in order.
  std::vector<kz::ffdc::ErrlogEntry> Entries() const {
    std::vector<kz::ffdc::ErrlogEntry> out;
    std::ifstream in(dir / "errlog");
    for (std::string line; std::getline(in, line);)
      if (auto e = kz::ffdc::decode_entry(line)) out.push_back(*e);
    return out;
  }

  std::filesystem::path dir;
};

// The public key is there, the private key missing (under a path of 600
// characters): the daemon refuses to make a new pair over a public key that
// others may have, and says so in one entry.
TEST_F(KeySetupEntries, MissingPrivateKeyEntryNamesTheWholePathAndTheErrorPointsToIt) {
  std::filesystem::path priv = dir;
  for (char c : {'a', 'b', 'c'}) priv /= std::string(200, c);
  priv /= "kz_has.qkf";
  const std::filesystem::path pub = dir / "kz_has.pkf";
  std::ofstream(pub) << "public";
  ::chmod(pub.c_str(), 0444);
  const std::string ptmp = (dir / "kz_has.qkf.tmp").string(), utmp = (dir / "kz_has.pkf.tmp").string();

  cu_set_no_error_1();
  EXPECT_EQ(cas__test_hba_keyfiles(priv.c_str(), pub.c_str(), ptmp.c_str(), utmp.c_str()), 21);

  std::vector<kz::ffdc::ErrlogEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string expected = "authsvcd Daemon Configuration Failure, key file " + priv.string() +
                               " not present - recreate public and private key files for this system, verify "
                               "that the file was not intentionally removed, monitor the file for removal attempts";
  EXPECT_EQ(entries[0].text, expected) << "the description was cut";

  cu_error_t* e = nullptr;
  ASSERT_EQ(cu_get_error_1(&e), 0);
  EXPECT_EQ(e->cu_error_id, 21);
  EXPECT_EQ(std::string(e->cu_ffdc_id), entries[0].id) << "the error does not point to the entry it was logged as";
  cu_rel_error_1(e);
}

// The public temporary file cannot be made: the creation fails, the key files
// are gone, and the private temporary file stays where the next creation, which
// removes both temporary files first, will find it.
TEST_F(KeySetupEntries, AFailedCreationRemovesTheKeyFilesNotTheTemporaryOnes) {
  const std::filesystem::path priv = dir / "kz_has.qkf", pub = dir / "kz_has.pkf";
  const std::filesystem::path ptmp = dir / "kz_has.qkf.tmp", utmp = dir / "kz_has.pkf.tmp";
  std::filesystem::create_directory(utmp);  // not removable as a file, not creatable
  std::ofstream(priv) << "old private";
  cas__hba_key_generation_method = cas::kKeyTypeRsa512;

  EXPECT_NE(cas__create_init_hba_keyfiles(priv.c_str(), pub.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(priv)) << "the private key file was left";
  EXPECT_FALSE(std::filesystem::exists(pub));
  EXPECT_TRUE(std::filesystem::exists(ptmp)) << "the private temporary file was removed";
}

}  // namespace
