// Guards what the library takes as a domain key file: the key's text form, and
// the file's kind, owner and mode, since whoever reads the key can speak for
// every node of the domain. A refusal names the file and never the key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kz_prm/auth/domain_key.h"

namespace kzprm {
namespace {

// Writes key files into a temporary directory, loads them with DomainKey::load and checks the key
// or the reason for refusing it. The cases cut, join and respell this one 32-byte key, so two
// files can hold the same key in different text or differ in one known bit. The tests of file
// kind, mode and owner use it unchanged, which leaves the file itself as the cause of a refusal.
const std::string k32 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class KeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/kz_prm_key.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& text, mode_t mode = 0600) {
    std::string path = dir_ + "/key" + std::to_string(++count_);
    std::ofstream(path) << text;
    // chmod sets the mode exactly, where creation would be cut by the umask: under 022 a wanted
    // 0620 would become 0600. It comes after the write because a 0400 file could not be opened for
    // writing by an ordinary user.
    chmod(path.c_str(), mode);
    return path;
  }
  std::string dir_;
  int count_ = 0;
};

TEST_F(KeyFile, TextFormsTakenAndRefused) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    const char* why;  // part of the refusal
  };
  // The split case still adds up to 64 digits, 20 + 4 + 40, with AABB in place of the same digits
  // in lower case.
  const Case cases[] = {
      {"32 bytes on one line", k32 + "\n", true, ""},
      {"split, upper case, with comments", "# made by start.sh\n" + k32.substr(0, 20) + " \n" +
                                               "AABB" + k32.substr(24) + "  # the rest\n",
       true, ""},
      {"64 bytes", k32 + k32, true, ""},
      {"31 bytes", k32.substr(2), false, "fewer than 32 bytes"},
      {"65 bytes", k32 + k32 + "00", false, "more than 64 bytes"},
      {"odd digit count", k32 + "0", false, "odd number"},
      {"not hex", k32.substr(0, 62) + "zz", false, "not a hexadecimal digit"},
      {"empty", "", false, "fewer than 32 bytes"},
  };
  for (const Case& c : cases) {
    std::string why;
    std::string path = write(c.text);
    auto key = DomainKey::load(path, &why);
    EXPECT_EQ(key.has_value(), c.ok) << c.name << ": " << why;
    if (!c.ok) {
      EXPECT_NE(why.find(path), std::string::npos) << c.name << ": the refusal does not name the file: " << why;
      EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
      EXPECT_EQ(why.find("aabbcc"), std::string::npos) << c.name << ": key text in the refusal: " << why;
    }
  }
}

TEST_F(KeyFile, TheSameKeyGivesTheSameIdAndMacWhateverItsLayout) {
  std::string why;
  auto a = DomainKey::load(write(k32), &why);
  auto b = DomainKey::load(write("# copy\n" + k32.substr(0, 32) + "\n" + k32.substr(32) + "\n"), &why);
  // The last byte goes from ff to fe.
  auto c = DomainKey::load(write(k32.substr(0, 62) + "fe"), &why);
  ASSERT_TRUE(a && b && c) << why;
  EXPECT_EQ(a->id(), b->id());
  EXPECT_NE(a->id(), c->id()) << "keys one bit apart share an id";
  const uint8_t data[] = {1, 2, 3, 4, 5};
  uint8_t mac[wire::kMacSize];
  // Made over 2 + 3 bytes and checked below over all 5 at once.
  a->mac({std::span<const uint8_t>(data, 2), std::span<const uint8_t>(data + 2, 3)}, mac);
  EXPECT_TRUE(b->verify(data, std::span<const uint8_t>(mac, sizeof mac))) << "a mac made in parts must check whole";
  EXPECT_FALSE(c->verify(data, std::span<const uint8_t>(mac, sizeof mac))) << "another key checked the mac";
  EXPECT_FALSE(a->verify(data, std::span<const uint8_t>(mac, sizeof mac - 1))) << "a short mac checked";
}

TEST_F(KeyFile, OnlyAPrivateRegularFileOfOurs) {
  std::string why;
  for (mode_t mode : {0640, 0604, 0620, 0660}) {
    std::string path = write(k32, mode);
    EXPECT_FALSE(DomainKey::load(path, &why)) << std::oct << mode << " was taken";
    EXPECT_NE(why.find("make it 0600"), std::string::npos) << why;
  }
  // Stricter than 0600 is taken too: the rule is no access for group or others, not one exact
  // mode.
  EXPECT_TRUE(DomainKey::load(write(k32, 0400), &why)) << why;

  std::string target = write(k32);
  std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(DomainKey::load(link, &why)) << "a symbolic link was followed";
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;

  EXPECT_FALSE(DomainKey::load(dir_, &why)) << "a directory was taken";
  EXPECT_FALSE(DomainKey::load(dir_ + "/missing", &why));
  EXPECT_NE(why.find("cannot be read"), std::string::npos) << why;

  // Giving a file away takes root, so other users skip this part. The mode stays 0600, which
  // leaves the owner as the reason.
  if (geteuid() == 0) {
    std::string foreign = write(k32);
    ASSERT_EQ(chown(foreign.c_str(), 4242, 4242), 0);
    EXPECT_FALSE(DomainKey::load(foreign, &why)) << "a file of another user was taken";
    EXPECT_NE(why.find("uid 4242"), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace kzprm
