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
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/group_convert.h"
#include "proto/tav_client/group_header.h"

namespace {

using Records = std::vector<std::vector<std::uint8_t>>;

// Loads recorded answers from the seed files and splits them into records by their length words,
// skipping the leading byte that is no part of a record. The tests run these records through the
// definition readers as they are, with one thing broken, and after a trip through the other byte
// order. All offsets and counts are read in host order, so the helpers work on records that are
// not swapped. A file that cannot be opened gives an empty list, which the table-driven tests
// catch before decoding.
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
// Neither put nor get checks the offset, so the four bytes must lie inside the record.
void put(std::vector<std::uint8_t>& r, std::size_t off, std::uint32_t v) { std::memcpy(r.data() + off, &v, 4); }
std::uint32_t get(const std::vector<std::uint8_t>& r, std::size_t off) {
  std::uint32_t v;
  std::memcpy(&v, r.data() + off, 4);
  return v;
}

using Decoder = bool (*)(const Records&, void**, std::uint32_t*);

// Frees the result only when the reader succeeded, so callers need just the verdict.
bool decodes(Decoder d, const Records& r) {
  void* out = nullptr;
  std::uint32_t n = 0;
  bool ok = d(r, &out, &n);
  if (ok) mc_free_response(out);
  return ok;
}

TEST(QdefReaders, RealAnswersAreReadAndBrokenOnesRefused) {
  // Each change turns one property of a good answer into a contradiction. Some counts are chosen
  // large enough to test the arithmetic too: 0x20000000 varieties of 8 bytes make 2^32, which a
  // 32-bit product would turn into 0 and so appear to fit.
  struct Case {
    const char* what;
    const char* seed;
    Decoder d;
    std::function<void(Records&)> change;
  } cases[] = {
      {"a name offset past the record", "class_all", kzmc::decode_qdef_class, [](Records& r) { put(r[0], 60, static_cast<std::uint32_t>(r[0].size())); }},
      {"a text without its end", "class_all", kzmc::decode_qdef_class, [](Records& r) {
         // Overwrites everything from the first manager entry's text to the record's end, so no
         // zero byte is left to stop at.
         for (std::size_t i = get(r[0], 116); i < r[0].size(); ++i) r[0][i] = 'x';
       }},
      {"more managers than the record holds", "class_all", kzmc::decode_qdef_class, [](Records& r) { put(r[0], 112, 0x10000000); }},
      {"a value area past the record", "pattr", kzmc::decode_qdef_pattr,
       [](Records& r) {
         // Records whose word at 20 is 0xFFFFFFFF have no value area and stay as they are; in the
         // others the area's length is made huge.
         for (auto& x : r)
           if (get(x, 20) != 0xFFFFFFFFu) put(x, 24, 0x7FFFFFFF);
       }},
      {"a value anchor past its area", "pattr", kzmc::decode_qdef_pattr,
       [](Records& r) {
         // An anchor equal to the area's length points just past its last byte, the smallest
         // offset that is out of range.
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
    // The unchanged answer has to decode first; otherwise the refusal below could have a cause
    // other than the change.
    EXPECT_TRUE(decodes(k.d, r)) << "the daemon's own answer: " << k.seed;
    k.change(r);
    EXPECT_FALSE(decodes(k.d, r)) << k.what;
  }
}

// An answer that reports an error is still well formed: the reader returns true with one element,
// and the error's number, message and arguments are found in its mc_error.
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

// The daemon's answers as a peer of the other byte order would send them, and
// the client's conversion of them before it reads them.
TEST(QdefReaders, AnswersOfTheOtherByteOrderAreConvertedBeforeTheyAreRead) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // The 32-bit words of each record (by its own counts) that must read
  // byte-swapped in the other order; a 64-bit value slot is listed as {off, 0}.
  struct Case {
    const char* seed;
    Decoder d;
    // Gets the host-order record, since the ranges depend on counts and types that get could not
    // read once swapped.
    std::function<Ranges(const std::vector<std::uint8_t>&)> words;
  } cases[] = {
      {"class_all", kzmc::decode_qdef_class, [](const auto& r) { return Ranges{{0, 64}, {68, 116 + 12 * get(r, 112)}}; }},
      {"pattr", kzmc::decode_qdef_pattr,
       [](const auto& r) {
         // The value type decides how the slot at 96 is swapped. Types 4, 5 and 7 fill all 8 bytes
         // and are reversed as one value; swapping the two halves separately would leave them in
         // the wrong places.
         std::uint32_t t = get(r, 84);
         Ranges w{{0, 96}, {get(r, 88), get(r, 88) + 8 * get(r, 92)}};
         if (t == 4 || t == 5 || t == 7) w.push_back({96, 0});
         else w.push_back({96, 100});
         return w;
       }},
      {"dattr", kzmc::decode_qdef_dattr,
       [](const auto& r) {
         std::uint32_t t = get(r, 84);
         Ranges w{{0, 104}, {128, 152}, {get(r, 92), get(r, 92) + 8 * get(r, 96)}};
         // The three slots between 104 and 128 are left out of the fixed ranges because their
         // layout depends on the type. Types 2, 3 and 6 use only the first word; for the remaining
         // types no range is listed.
         for (std::size_t slot : {104, 112, 120})
           if (t == 4 || t == 5 || t == 7) w.push_back({slot, 0});
           else if (t >= 2 && t <= 6) w.push_back({slot, slot + 4});
         return w;
       }},
      {"actions", kzmc::decode_qdef_actions, [](const auto& r) { return Ranges{{0, 56}, {60, 64 + 40 * get(r, 60)}}; }},
      {"sd", kzmc::decode_qdef_sd, [](const auto& r) { return Ranges{{0, 76 + 20 * get(r, 72)}}; }},
      {"vv", kzmc::decode_qdef_vv,
       [](const auto& r) {
         Ranges w{{0, 80}};
         // Entries are 32 bytes long from offset 80, each with two 8-byte slots followed by four
         // words, the type among them. The second entry starts at 112 and has its type at 136.
         for (std::size_t k = 0; k < get(r, 76); ++k) {
           std::size_t e = 80 + 32 * k;
           std::uint32_t t = get(r, e + 24);
           w.push_back({e + 16, e + 32});
           if (t == 4 || t == 5 || t == 7) w.insert(w.end(), {{e, 0}, {e + 8, 0}});
           else if (t >= 2 && t <= 6) w.insert(w.end(), {{e, e + 4}, {e + 8, e + 12}});
           else w.push_back({e, e + 8});  // the anchor of a value in the value area
         }
         return w;
       }},
      {"error", kzmc::decode_qdef_class, [](const auto&) { return Ranges{{0, 56}}; }},
  };
  for (const Case& k : cases) {
    Records host = seed(k.seed);
    std::vector<std::uint8_t> g = tavp::build_group(tavp::kKindResponse, 0, 1, 0x14, host, kHostOrder);
    // Records and header are swapped in two separate steps, which together give the group as a
    // peer of the other order would send it.
    tavp::convert_response_records(g.data(), g.size(), kHostOrder);
    ASSERT_TRUE(tavp::swap_group_header(g.data(), g.size(), kHostOrder));
    tavp::GroupHeader h;
    // The header is in the other order by now, yet the offsets it yields are used below as plain
    // host numbers.
    ASSERT_TRUE(tavp::decode_group_header(g.data(), g.size(), h));
    for (std::size_t i = 0; i < host.size(); ++i) {
      const std::uint8_t* other = g.data() + h.offsets[i];
      for (auto [from, to] : k.words(host[i])) {
        // An end of 0 cannot belong to a real range, so it marks a 64-bit slot, compared as one
        // value.
        if (to == 0) {
          std::uint64_t before, after;
          std::memcpy(&before, host[i].data() + from, 8);
          std::memcpy(&after, other + from, 8);
          EXPECT_EQ(after, __builtin_bswap64(before)) << k.seed << " record " << i << " 64-bit value at " << from;
          continue;
        }
        // Stops at the record's end as well as the range's, so a range reaching too far reads
        // nothing outside the record.
        for (std::size_t off = from; off + 4 <= to && off + 4 <= host[i].size(); off += 4) {
          std::uint32_t after;
          std::memcpy(&after, other + off, 4);
          // A count of 2, for example, must now read 0x02000000.
          EXPECT_EQ(after, __builtin_bswap32(get(host[i], off))) << k.seed << " record " << i << " offset " << off;
        }
      }
    }
    // Converts the whole group in place, header included, as the records are split out of it in
    // host order next.
    ASSERT_TRUE(tavp::convert_response_group(g.data(), g.size())) << k.seed;
    std::vector<tavp::RecordRef> refs;
    ASSERT_TRUE(tavp::split_group(g.data(), g.size(), refs));
    Records back;
    for (const tavp::RecordRef& r : refs) back.emplace_back(g.begin() + r.offset, g.begin() + r.offset + r.length);
    // Compares whole records, so words that the ranges above leave out must come back unchanged
    // too.
    EXPECT_EQ(back, host) << k.seed << ": every field converted back";
    EXPECT_TRUE(decodes(k.d, back));
  }
}

}  // namespace
