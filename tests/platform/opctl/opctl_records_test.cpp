// Guards the controller's formats: argument and environment texts split
// without a shell, and the definition record, whose reader refuses damaged
// files instead of loading nonsense.
#include <gtest/gtest.h>

#include <functional>

#include "platform/opctl/def_record.h"
#include "platform/opctl/opctl.h"
#include "platform/opctl/text_words.h"

namespace {

// Quotes group characters without ending a word, so x"y z"w gives the one word "xy zw", and an
// empty pair of quotes gives an empty word. Characters such as $, ; and | stay ordinary text.
TEST(TextWords, SplitsLikeTheCallersExpect) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"-m /var/kz/abc/cfg/machine.lst -M \"\"", {"-m", "/var/kz/abc/cfg/machine.lst", "-M", ""}},
      {"a\t b", {"a", "b"}},
      {"\"two words\" 'single $x' x\"y z\"w", {"two words", "single $x", "xy zw"}},
      {"\"a \\\"q\\\" \\\\ b\"", {"a \"q\" \\ b"}},
      {"$(rm -rf /) ;|&", {"$(rm", "-rf", "/)", ";|&"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    std::string why;
    ASSERT_TRUE(opctl::split_words(c.text, &got, &why)) << c.text << ": " << why;
    EXPECT_EQ(got, c.words) << c.text;
  }
  std::vector<std::string> got;
  std::string why;
  // An unclosed quote of either kind fails the call; the rest of the text is not taken as a word.
  EXPECT_FALSE(opctl::split_words("-a \"open", &got, &why));
  EXPECT_FALSE(opctl::split_words("'open", &got, &why));
}

TEST(TextWords, EnvironmentWordsMustBeAssignments) {
  std::vector<std::string> got;
  std::string why;
  EXPECT_TRUE(opctl::split_environment("KZ_CLUSTER_NAME=dom1 A_1=\"x y\" EMPTY=", &got, &why)) << why;
  EXPECT_EQ(got, (std::vector<std::string>{"KZ_CLUSTER_NAME=dom1", "A_1=x y", "EMPTY="}));
  // The four cases lack an equals sign, have an empty name, begin the name with a digit and use a
  // hyphen in it. An empty value, as in EMPTY= above, is permitted.
  for (const char* bad : {"novalue", "=x", "1A=x", "A-B=x"}) {
    got.clear();
    EXPECT_FALSE(opctl::split_environment(bad, &got, &why)) << bad;
  }
}

opctl::SubsystemDef sample() {
  opctl::SubsystemDef d;
  d.name = "kzpulsar";
  d.group = "norq_rm";
  d.path = "/usr/sbin/norq/bin/pulsard";
  d.args = "-m x -M \"\"";
  d.env = "KZ_CLUSTER_NAME=dom";
  d.channel = OPCTL_CHAN_MSGQUEUE;
  d.msq_key = -559038737;
  d.msq_type = 7;
  d.sig_normal = 10;
  d.sig_forced = 12;
  return d;
}

TEST(DefinitionRecord, RoundTripsAndFixesItsLayout) {
  // Two records are needed to show that the second begins exactly one record length after the
  // first.
  std::vector<opctl::SubsystemDef> defs = {sample(), sample()};
  defs[1].name = "authsvc";
  defs[1].channel = OPCTL_CHAN_SIGNALS;
  defs[1].respawn = true;
  std::vector<uint8_t> image = opctl::encode_def_file(defs);
  // A 16-byte header is followed by 2400 bytes for each definition, here 4816 in all.
  ASSERT_EQ(image.size(), 16 + 2 * 2400u);
  // Little-endian fields at fixed offsets, whatever the host.
  EXPECT_EQ(image[8], 2);
  EXPECT_EQ(image[16 + 2372], 0xEF);  // -559038737 is 0xDEADBEEF
  EXPECT_EQ(image[16 + 2372 + 3], 0xDE);
  std::vector<opctl::SubsystemDef> back;
  std::string why;
  ASSERT_TRUE(opctl::decode_def_file(image, &back, &why)) << why;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].args, defs[0].args);
  EXPECT_EQ(back[0].msq_key, defs[0].msq_key);
  EXPECT_EQ(back[0].sig_forced, 12);
  EXPECT_EQ(back[1].channel, OPCTL_CHAN_SIGNALS);
  EXPECT_FALSE(back[0].respawn);
  EXPECT_TRUE(back[1].respawn);
  // The second record begins at 16 + 2400, and its respawn flag is the byte just before the key.
  EXPECT_EQ(image[16 + 2400 + 2371], 1);
}

TEST(DefinitionRecord, DamagedFilesAreRefused) {
  // Each case alters its own copy of this valid image, so a refusal comes from that one change.
  // The offsets add 16 for the header: the name fills the record's first 32 bytes and the path
  // begins at 64.
  std::vector<uint8_t> good = opctl::encode_def_file({sample()});
  std::string why;
  std::vector<opctl::SubsystemDef> out;
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
  } damages[] = {
      {"empty", [](std::vector<uint8_t>& v) { v.clear(); }},
      {"bad magic", [](std::vector<uint8_t>& v) { v[0] = 'X'; }},
      {"count too high", [](std::vector<uint8_t>& v) { v[8] = 2; }},
      {"cut short", [](std::vector<uint8_t>& v) { v.resize(v.size() - 1); }},
      {"unterminated name", [](std::vector<uint8_t>& v) { std::fill(v.begin() + 16, v.begin() + 48, 'a'); }},
      {"relative path", [](std::vector<uint8_t>& v) { v[16 + 64] = 'u'; }},
      {"bad channel", [](std::vector<uint8_t>& v) { v[16 + 2368] = 9; }},
      {"bad respawn flag", [](std::vector<uint8_t>& v) { v[16 + 2371] = 2; }},
      {"duplicate", [](std::vector<uint8_t>& v) {
         // The record is copied out first because inserting a vector's own range into itself is
         // not allowed. Raising the count to 2 keeps header and size in agreement, which leaves
         // the repeated name as the reason for refusal.
         std::vector<uint8_t> rec(v.begin() + 16, v.end());
         v.insert(v.end(), rec.begin(), rec.end());
         v[8] = 2;
       }},
  };
  for (auto& d : damages) {
    std::vector<uint8_t> v = good;
    d.apply(v);
    EXPECT_FALSE(opctl::decode_def_file(v, &out, &why)) << d.what;
  }
}

}  // namespace
