// The library's readers of answers and events: what a well-formed record gives,
// and that a record whose counts, offsets or values do not fit is refused.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_events.h"
#include "tests/platform/kz_mc/answers/answer_records.h"

namespace {

using answers::Bytes;

// Decodes records built in memory and checks the structures that come out, then overwrites one
// word of a good record and expects the reader to refuse it. The overwriting helper does not grow
// the record, so its offset must lie at least 4 bytes before the end. A decoded result is released
// with mc_free_response, and only after the reader has returned true.
void put(Bytes& b, std::size_t off, std::uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

TEST(McAnswers, AQueryAnswerGivesEachAttributeWithItsValue) {
  void* out = nullptr;
  std::uint32_t n = 0;
  ASSERT_TRUE(kzmc::decode_query({answers::query_answer(9), answers::query_answer(10)}, &out, &n));
  auto* r = static_cast<mc_query_rsp_t*>(out);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(r[1].mc_rsrc_hndl.id4, 10u);
  EXPECT_STREQ(r[0].mc_class_name, "ZEQ.TestScript");
  ASSERT_EQ(r[0].mc_attr_count, 2u);
  EXPECT_STREQ(r[0].mc_attrs[0].mc_at_name, "Port");
  EXPECT_EQ(r[0].mc_attrs[0].mc_at_value.val_int32, 80);
  EXPECT_STREQ(r[0].mc_attrs[1].mc_at_value.ptr_char, "hello");
  EXPECT_EQ(r[0].mc_peer_domain_name, nullptr);
  // One call releases the whole array of two answers with their texts, so r must not be used again
  // until it is set anew.
  mc_free_response(out);
  ASSERT_TRUE(kzmc::decode_query({answers::query_answer(9, true)}, &out, &n));
  r = static_cast<mc_query_rsp_t*>(out);
  EXPECT_STREQ(r[0].mc_peer_domain_name, "pd1");
  EXPECT_EQ(r[0].mc_attrs[0].mc_at_value.val_int32, 80) << "the peer domain's entry follows the attributes";
  mc_free_response(out);
}

TEST(McAnswers, RecordsThatDoNotHoldWhatTheyAnnounceAreRefused) {
  struct Case {
    const char* what;
    std::size_t off;
    std::uint32_t value;
  };
  // Each case breaks a single word, so a refusal points to that word's check. The 4000, for
  // instance, replaces the length 6 of the text "hello", whose data area is itself only 6 bytes
  // long.
  const Case cases[] = {
      {"more attributes than the record holds", tavp::kAnsQueryCount, 1000000},
      {"a class name outside the record", tavp::kAnsClassName, 0x7FFFFFF0},
      {"a text value outside the data area", tavp::kAnsQueryEntries + tavp::kAnsQueryEntry + 20, 4000},
      {"a data area outside the record", tavp::kOffRspRmdataLen, 0x10000},
      {"a type that is no value type", tavp::kAnsQueryEntries + 8, 99},
      {"a peer-domain entry outside the record", tavp::kOffRspPdEntry, 0x7FFFFFF0},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps the changes from adding up; it has a peer-domain entry so
    // that the last case has an offset to break.
    Bytes r = answers::query_answer(9, true);
    put(r, c.off, c.value);
    void* out = nullptr;
    std::uint32_t n = 0;
    EXPECT_FALSE(kzmc::decode_query({r}, &out, &n)) << c.what;
  }
}

TEST(McAnswers, AnEventCarriesItsRegistrationFlagsAndValue) {
  void* out = nullptr;
  ASSERT_TRUE(kzmc::decode_event(answers::event_record(), &out));
  auto* e = static_cast<mc_event_2_t*>(out);
  EXPECT_EQ(e->mc_registration_id, 1u);
  EXPECT_EQ(e->mc_event_flags, static_cast<std::uint32_t>(MC_EVENT_RE_ARM));
  ASSERT_EQ(e->mc_attr_count, 1u);
  EXPECT_DOUBLE_EQ(e->mc_attrs[0].mc_at_value.val_float64, 95.5);
  mc_free_response(out);
  Bytes bad = answers::event_record();
  // Three entries of 24 bytes need 72, while the one entry, its 20 bytes of texts and the padding
  // leave at most 51.
  put(bad, tavp::kEvCount, 3);
  EXPECT_FALSE(kzmc::decode_event(bad, &out)) << "more entries than the record holds";
}

}  // namespace
