// Guards libkz_mc's readers of definition answers against answers that do not
// hold together: every change below turns a real answer of the daemon (the
// fuzz seeds) into one the reader must refuse rather than follow.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_qdef.h"

namespace {

using Records = std::vector<std::vector<std::uint8_t>>;

Records seed(const char* name) {
  const char* src = std::getenv("HA_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/tests/platform/kz_mc/qdef/seeds/" + name, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Records r;
  for (std::size_t at = 1; at + 4 <= b.size();) {
    std::uint32_t len;
    std::memcpy(&len, b.data() + at, 4);
    r.emplace_back(b.begin() + at, b.begin() + at + len);
    at += len;
  }
  return r;
}
void put(std::vector<std::uint8_t>& r, std::size_t off, std::uint32_t v) { std::memcpy(r.data() + off, &v, 4); }
std::uint32_t get(const std::vector<std::uint8_t>& r, std::size_t off) {
  std::uint32_t v;
  std::memcpy(&v, r.data() + off, 4);
  return v;
}

using Decoder = bool (*)(const Records&, void**, std::uint32_t*);

bool decodes(Decoder d, const Records& r) {
  void* out = nullptr;
  std::uint32_t n = 0;
  bool ok = d(r, &out, &n);
  if (ok) mc_free_response(out);
  return ok;
}

TEST(QdefReaders, RealAnswersAreReadAndBrokenOnesRefused) {
  struct Case {
    const char* what;
    const char* seed;
    Decoder d;
    std::function<void(Records&)> change;
  } cases[] = {
      {"a name offset past the record", "class_all", kzmc::decode_qdef_class, [](Records& r) { put(r[0], 60, static_cast<std::uint32_t>(r[0].size())); }},
      {"a text without its end", "class_all", kzmc::decode_qdef_class, [](Records& r) {
         for (std::size_t i = get(r[0], 116); i < r[0].size(); ++i) r[0][i] = 'x';
       }},
      {"more managers than the record holds", "class_all", kzmc::decode_qdef_class, [](Records& r) { put(r[0], 112, 0x10000000); }},
      {"a value area past the record", "pattr", kzmc::decode_qdef_pattr,
       [](Records& r) {
         for (auto& x : r)
           if (get(x, 20) != 0xFFFFFFFFu) put(x, 24, 0x7FFFFFFF);
       }},
      {"a value anchor past its area", "pattr", kzmc::decode_qdef_pattr,
       [](Records& r) {
         for (auto& x : r)
           if (get(x, 20) != 0xFFFFFFFFu) put(x, 96, get(x, 24));
       }},
      {"an unknown value type", "pattr", kzmc::decode_qdef_pattr, [](Records& r) { put(r[0], 84, 99); }},
      {"more varieties than the record holds", "dattr", kzmc::decode_qdef_dattr, [](Records& r) { put(r[1], 96, 0x20000000); }},
      {"more actions than the record holds", "actions", kzmc::decode_qdef_actions, [](Records& r) { put(r[0], 60, 9999); }},
      {"more elements than the record holds", "sd", kzmc::decode_qdef_sd, [](Records& r) { put(r[0], 72, 0x08000000); }},
      {"more valid values than the record holds", "vv", kzmc::decode_qdef_vv, [](Records& r) { put(r[3], 76, 0x1000); }},
      {"an error message offset past the record", "error", kzmc::decode_qdef_class, [](Records& r) { put(r[0], 40, 0x7FFF0000); }},
      {"a record shorter than the common part", "error", kzmc::decode_qdef_class, [](Records& r) { r[0].resize(40); }},
  };
  for (const Case& k : cases) {
    Records r = seed(k.seed);
    ASSERT_FALSE(r.empty()) << k.seed;
    EXPECT_TRUE(decodes(k.d, r)) << "the daemon's own answer: " << k.seed;
    k.change(r);
    EXPECT_FALSE(decodes(k.d, r)) << k.what;
  }
}

TEST(QdefReaders, AnErrorElementKeepsItsMessageAndArguments) {
  Records r = seed("error");
  void* out = nullptr;
  std::uint32_t n = 0;
  ASSERT_TRUE(kzmc::decode_qdef_class(r, &out, &n));
  auto* e = static_cast<mc_qdef_rsrc_class_rsp_t*>(out);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(e->mc_error.mc_errnum, 0x30002u);
  EXPECT_STREQ(e->mc_error.mc_error_msg, "2610-301 The resource class name ZEQ.Nope is not defined.\n");
  ASSERT_EQ(e->mc_error.mc_arg_count, 1u);
  EXPECT_EQ(e->mc_error.mc_error_args[0].mc_arg_kind, 5u);
  EXPECT_STREQ(e->mc_error.mc_error_args[0].mc_arg_text, "ZEQ.Nope");
  mc_free_response(out);
}

}  // namespace
