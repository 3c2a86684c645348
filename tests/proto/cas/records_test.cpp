// The four records of the host-based service: their item layout, round
// trips of both credential versions, and strict decoding (no unknown item,
// nothing after the end label, every required item present).
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "proto/cas/cas_messages.h"
#include "proto/cas/items_codec.h"
#include "proto/cas/records_codec.h"
#include "tests/proto/cas/support.h"

using namespace castest;

namespace {

class Records : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
};

sec_buffer_desc text(const char *s) { return {static_cast<kz_int32_t>(std::strlen(s) + 1), const_cast<char *>(s)}; }

Bytes bytes_of(const sec_buffer_desc &b) {
  const auto *p = static_cast<const unsigned char *>(b.value);
  return Bytes(p, p + b.length);
}

sec_buffer_desc view(const Bytes &b) { return {static_cast<kz_int32_t>(b.size()), const_cast<unsigned char *>(b.data())}; }

TEST_F(Records, RequestLayoutAndRoundTrip) {
  hba_request r{cas::kRequestMagic, 1, 0, text("root"), text("nodeB"), {0, nullptr}};
  sec_buffer_desc out{};
  ASSERT_EQ(hba_marshal_request(&r, &out), 0);
  Bytes want;
  int_item(want, 0xB0A1, 0x6C706172);
  int_item(want, 0xB0A2, 1);
  int_item(want, 0xB0A3, 0);
  text_item(want, 0xB0A4, "root");
  text_item(want, 0xB0A5, "nodeB");
  bytes_item(want, 0xB0A6, "");
  put16(want, 0xB0AF);
  EXPECT_EQ(hex(bytes_of(out)), hex(want));
  hba_request back{};
  ASSERT_EQ(hba_unmarshal_request(&out, &back), 0);
  EXPECT_EQ(back.hrq_magic, cas::kRequestMagic);
  EXPECT_STREQ(static_cast<char *>(back.hrq_target_name.value), "root");
  EXPECT_EQ(back.hrq_target_name.length, 5);
  EXPECT_STREQ(static_cast<char *>(back.hrq_target_host.value), "nodeB");
  EXPECT_EQ(back.hrq_data.value, nullptr);
  hba_release_request(&back);
  hba__free_buffer(&out);
}

TEST_F(Records, ReplyCarriesAKeyItemOnlyWithKeyBytes) {
  unsigned char kb[8] = {1, 1, 2, 2, 4, 4, 7, 7};
  hba_reply r{cas::kReplyMagic, 1, 1, 0, nullptr, {0x00010202, 8, kb}, {0, nullptr}, text("root@nodeA")};
  sec_buffer_desc out{};
  ASSERT_EQ(hba_marshal_reply(&r, &out), 0);
  hba_reply back{};
  ASSERT_EQ(hba_unmarshal_reply(&out, &back), 0);
  EXPECT_EQ(back.hrp_flags, 1u);
  ASSERT_EQ(back.hrp_key.hsk_length, 8);
  EXPECT_EQ(std::memcmp(back.hrp_key.hsk_key, kb, 8), 0);
  EXPECT_STREQ(static_cast<char *>(back.hrp_identity.value), "root@nodeA");
  EXPECT_EQ(back.hrp_identity.length, 11);
  ASSERT_NE(back.hrp_error, nullptr);  // the empty error item decodes to an empty object
  EXPECT_EQ(back.hrp_error->cu_error_id, 0);
  hba_release_reply(&back);
  hba__free_buffer(&out);

  r.hrp_key = hba_skey{};
  ASSERT_EQ(hba_marshal_reply(&r, &out), 0);
  Bytes b = bytes_of(out);
  bool key_tag = false;
  for (std::size_t i = 0; i + 1 < b.size(); i++) key_tag |= b[i] == 0xB0 && b[i + 1] == 0xB6;
  EXPECT_FALSE(key_tag) << hex(b);
  hba__free_buffer(&out);
}

hba_hostidlist *one_entry(std::uint32_t type, const char *name) {
  auto *l = static_cast<hba_hostidlist *>(std::calloc(1, sizeof(hba_hostidlist)));
  l->hil_count = 1;
  l->hil_entries = static_cast<hba_hostid *>(std::calloc(1, sizeof(hba_hostid)));
  l->hil_entries[0] = {type, static_cast<std::int32_t>(std::strlen(name) + 1), strdup(name)};
  return l;
}

TEST_F(Records, CredentialsAndEncryptedDataOfBothVersions) {
  for (std::uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    hba_hostidlist *client = nullptr, *target = nullptr;
    hba_encdata ed{};
    ed.hed_magic = cas::kEncdataMagic;
    ed.hed_version = version;
    ed.hed_timestamp = 1700000000;
    ed.hed_client_user = text("alice");
    ed.hed_key_type = 0x00010202;
    unsigned char sealed[64] = {9};
    ed.hed_key = {64, sealed};
    if (version == 1) {
      ed.hed_client_host = text("nodeA");
      ed.hed_target = text("root@nodeB");
    } else {
      client = one_entry(2, "10.0.0.1");
      target = one_entry(2, "root@10.0.0.2");
      ed.hed_client_host = {12, client};
      ed.hed_target = {12, target};
    }
    sec_buffer_desc enc{};
    ASSERT_EQ(hba_marshal_encdata(&ed, &enc), 0);
    hba_creds cr{cas::kCredsMagic, version, version == 1 ? 0u : 2u, ed.hed_client_host, enc};
    sec_buffer_desc out{};
    ASSERT_EQ(hba_marshal_creds(&cr, &out), 0);

    hba_creds crb{};
    ASSERT_EQ(hba_unmarshal_creds(&out, &crb), 0);
    EXPECT_EQ(crb.hcr_version, version);
    hba_encdata edb{};
    ASSERT_EQ(hba_unmarshal_encdata(&crb.hcr_encdata, &edb), 0);
    EXPECT_EQ(edb.hed_timestamp, 1700000000u);
    EXPECT_STREQ(static_cast<char *>(edb.hed_client_user.value), "alice");
    EXPECT_EQ(edb.hed_key.length, 64);
    if (version == 1) {
      EXPECT_STREQ(static_cast<char *>(crb.hcr_client.value), "nodeA");
      EXPECT_STREQ(static_cast<char *>(edb.hed_target.value), "root@nodeB");
    } else {
      auto *l = static_cast<hba_hostidlist *>(crb.hcr_client.value);
      ASSERT_EQ(l->hil_count, 1u);
      EXPECT_STREQ(l->hil_entries[0].hid_name, "10.0.0.1");
      auto *t = static_cast<hba_hostidlist *>(edb.hed_target.value);
      EXPECT_STREQ(t->hil_entries[0].hid_name, "root@10.0.0.2");
    }
    hba_release_encdata(&edb);
    hba_release_creds(&crb);
    hba__free_buffer(&out);
    hba__free_buffer(&enc);
    cas__release_hostidlist(client, 1);
    cas__release_hostidlist(target, 1);
  }

  hba_creds v3{cas::kCredsMagic, 3, 0, {0, nullptr}, {0, nullptr}};
  sec_buffer_desc out{};
  EXPECT_EQ(hba_marshal_creds(&v3, &out), 23);
  EXPECT_EQ(last_msgnum(), cas::kMsgLibInternal);
}

// A well-formed credentials record, made by hand, with edits applied.
Bytes creds_bytes(bool with_encdata, bool client_first = false) {
  Bytes b;
  int_item(b, 0xB0C1, cas::kCredsMagic);
  if (client_first) text_item(b, 0xB0C4, "nodeA");
  int_item(b, 0xB0C2, 1);
  int_item(b, 0xB0C3, 0);
  if (!client_first) text_item(b, 0xB0C4, "nodeA");
  if (with_encdata) bytes_item(b, 0xB0C5, "sealed");
  put16(b, 0xB0CF);
  return b;
}

// A newer peer's credentials: items of tags this side does not know, each a
// 32-bit item counting the further bytes that belong to it, are passed over
// inside the record's bytes; what follows the end label is not read.
TEST_F(Records, CredentialsOfANewerPeerReadAndBrokenOnesDoNot) {
  auto with = [](auto add, bool end = true) {
    Bytes b = creds_bytes(true);
    b.resize(b.size() - 2);
    add(b);
    if (end) put16(b, 0xB0CF);
    return b;
  };
  Bytes trailing = creds_bytes(true);
  trailing.insert(trailing.end(), {0, 1, 2});
  Bytes first_unknown;  // an unknown item before every known one
  int_item(first_unknown, 0xB0C9, 2);
  first_unknown.insert(first_unknown.end(), {7, 7});
  Bytes rest = creds_bytes(true);
  first_unknown.insert(first_unknown.end(), rest.begin(), rest.end());
  struct Good {
    const char *what;
    Bytes bytes;
  } good[] = {
      {"bytes after the end label", trailing},
      {"an unassigned tag of the range", with([](Bytes &b) { int_item(b, 0xB0C6, 0); })},
      {"a tag above the range, with bytes of its own",
       with([](Bytes &b) {
         int_item(b, 0xB0D7, 3);
         b.insert(b.end(), {1, 2, 3});
       })},
      {"the same unknown tag twice", with([](Bytes &b) {
         int_item(b, 0xB0C6, 0);
         int_item(b, 0xB0C6, 0);
       })},
      {"an unknown item first", first_unknown},
      {"no end label", with([](Bytes &) {}, false)},
  };
  for (const Good &t : good) {
    hba_creds cr{};
    sec_buffer_desc in = view(t.bytes);
    ASSERT_EQ(hba_unmarshal_creds(&in, &cr), 0) << t.what;
    EXPECT_STREQ(static_cast<const char *>(cr.hcr_client.value), "nodeA") << t.what;
    EXPECT_EQ(cr.hcr_encdata.length, 6) << t.what;
    hba_release_creds(&cr);
  }

  Bytes below;
  int_item(below, 0xB0B1, 1);
  put16(below, 0xB0CF);
  struct Bad {
    const char *what;
    Bytes bytes;
    int msg;
  } bad[] = {
      {"missing 0xB0C5", creds_bytes(false), cas::kMsgMissingField},
      {"client host before the version", creds_bytes(true, true), cas::kMsgBadData},
      {"a repeated item", with([](Bytes &b) { int_item(b, 0xB0C3, 1); }), cas::kMsgRepeatedField},
      {"a tag below the record's range", below, cas::kMsgBadData},
      {"an unknown item that is no 32-bit item", with([](Bytes &b) { text_item(b, 0xB0C6, "newer"); }),
       cas::kMsgBadData},
      {"an unknown item counting bytes past the end", with([](Bytes &b) { int_item(b, 0xB0C6, 3); }),
       cas::kMsgBadData},
  };
  for (const Bad &t : bad) {
    hba_creds cr{};
    sec_buffer_desc in = view(t.bytes);
    EXPECT_EQ(hba_unmarshal_creds(&in, &cr), 4) << t.what;
    EXPECT_EQ(last_msgnum(), t.msg) << t.what;
    EXPECT_EQ(cr.hcr_client.value, nullptr) << t.what;
  }
}

TEST_F(Records, EncryptedDataNeedsEveryItem) {
  Bytes b;
  int_item(b, 0xB0E1, cas::kEncdataMagic);
  int_item(b, 0xB0E2, 1);
  int_item(b, 0xB0E3, 5);
  text_item(b, 0xB0E4, "nodeA");
  text_item(b, 0xB0E5, "alice");
  text_item(b, 0xB0EA, "root@nodeB");
  bytes_item(b, 0xB0E6, "");
  int_item(b, 0xB0E7, 0);
  bytes_item(b, 0xB0E8, "");
  put16(b, 0xB0EF);  // 0xB0E9 missing
  hba_encdata ed{};
  sec_buffer_desc in = view(b);
  EXPECT_EQ(hba_unmarshal_encdata(&in, &ed), 4);
  EXPECT_EQ(last_msgnum(), cas::kMsgMissingField);
}

}  // namespace
