// Guards the signed request formats without the class: the framed byte
// string leaves no two different runs alike (the old concatenation does),
// each form is recognised and its signed run is exactly what it must cover,
// malformed requests are refused before anything is read, and the replay
// guard takes each nonce once within its window.
#include <gtest/gtest.h>

#include <functional>

#include "nodefleetd/nodeauth/signed_request.h"
#include "tests/nodefleetd/nodeauth/sd_builder.h"

namespace {

using namespace nodefleet;
using nodeauthtest::Bytes;
using nodeauthtest::Req;

// Gives the framed bytes as a string so that two runs can be compared with one expectation. The
// length is passed explicitly because the bytes may contain zeros, and the buffer is freed here
// once copied. A refusal becomes a fixed marker text.
std::string framed(const char* label, Req& r) {
  sec_buffer_s out{};
  auto& el = r.elements();
  if (DVX_COMMON::marshalFramedSD(label, el.data(), static_cast<int>(el.size()), out) != 0) return "<refused>";
  std::string s(static_cast<char*>(out.value), out.length);
  std::free(out.value);
  return s;
}

// The same for the old concatenation, which takes no label, so the action's name plays no part in
// its bytes.
std::string old_form(Req& r) {
  sec_buffer_s out{};
  auto& el = r.elements();
  if (DVX_COMMON::marshalSD(el.data(), static_cast<int>(el.size()), out) != 0) return "<refused>";
  std::string s(static_cast<char*>(out.value), out.length);
  std::free(out.value);
  return s;
}

TEST(FramedSignatures, DifferentRunsNeverShareABytestring) {
  struct Pair {
    const char* what;
    std::function<void(Req&)> a, b;
    // False only skips the comparison of the old forms; it does not assert that they differ. In
    // the first pair both runs concatenate to "node12.example", and in the second the number 5 is
    // written as the text "5".
    bool oldFormAlike;  // the fault of the old form
  } pairs[] = {
      {"a boundary moved between two texts", [](Req& r) { r.str("node1").str("2.example"); },
       [](Req& r) { r.str("node12").str(".example"); }, true},
      {"a number and its text", [](Req& r) { r.u64(5); }, [](Req& r) { r.str("5"); }, true},
      {"two elements swapped", [](Req& r) { r.str("a").str("b"); }, [](Req& r) { r.str("b").str("a"); }, false},
      {"a name list added", [](Req& r) { r.str("n"); }, [](Req& r) { r.str("n").names({"other"}); }, true},
      {"names regrouped in a list", [](Req& r) { r.names({"ab", "c"}); }, [](Req& r) { r.names({"a", "bc"}); }, true},
      {"an empty text and none", [](Req& r) { r.str("x").str(""); }, [](Req& r) { r.str("x"); }, true},
      {"int32 minus one and uint32 max", [](Req& r) { r.i32(-1); }, [](Req& r) { r.u32(0xFFFFFFFFu); }, false},
  };
  // Each pair gets new builders, so no element carries over from the row before. The framed
  // strings must differ in every row, whatever the flag says.
  for (auto& p : pairs) {
    Req a, b;
    p.a(a);
    p.b(b);
    EXPECT_NE(framed("setACL", a), framed("setACL", b)) << p.what;
    if (p.oldFormAlike) {
      EXPECT_EQ(old_form(a), old_form(b)) << p.what << ": the old form cannot tell them apart";
    }
  }
  // Same elements under two labels, so only the label can make the difference.
  Req one;
  one.str("n");
  EXPECT_NE(framed("setACL", one), framed("clearACL", one)) << "the action's name is part of the string";
  Req handle;
  // Req has no call for this type, so the element is pushed by hand with a zeroed value. Skipping
  // it silently would leave a signed string that says nothing about an element the request
  // carries.
  kz_sd_element_t e{};
  e.type = KZ_RSRC_HANDLE_PTR;
  handle.elements().push_back(e);
  EXPECT_EQ(framed("setACL", handle), "<refused>") << "a type the framing does not know is refused, never skipped";
}

TEST(FramedSignatures, AChangedByteOrKeyFailsTheCheck) {
  Bytes key(32, 7), other(32, 8);
  Req r;
  r.str("LPAR1").str("MTMS-1").bin({1, 2, 3}).str("node");
  Bytes sig = nodeauthtest::sign_framed(key, "setACL", r.elements());
  // An empty signature would make the refusals below succeed for the wrong reason, so the test
  // stops here if signing failed.
  ASSERT_FALSE(sig.empty());
  // Checks the one signature made above against a chosen key, label and run, so each call below
  // can change a single input.
  auto check = [&](const Bytes& k, const char* label, Req& q) {
    sec_buffer_s kb{static_cast<int>(k.size()), const_cast<unsigned char*>(k.data())};
    sec_buffer_s sb{static_cast<int>(sig.size()), sig.data()};
    auto& el = q.elements();
    return DVX_COMMON::verifyFramedSD(label, el.data(), static_cast<int>(el.size()), &kb, &sb);
  };
  // The unchanged case must pass first; otherwise a verifier that refuses everything would satisfy
  // the rest.
  EXPECT_EQ(check(key, "setACL", r), 0);
  EXPECT_NE(check(other, "setACL", r), 0);
  EXPECT_NE(check(key, "clearACL", r), 0);
  Req changed;
  // Only the last byte of the binary differs, 3 becoming 4, with lengths and types the same.
  changed.str("LPAR1").str("MTMS-1").bin({1, 2, 4}).str("node");
  EXPECT_NE(check(key, "setACL", changed), 0);
}

// setACL and clearACL: the forms, their lists and their signed runs.
TEST(SignedRequestForms, AclRequestsAreRecognisedAndCoverWhatTheyMust) {
  Bytes sig(20, 1), nonce(16, 9), pub(10, 3);
  // One row per request shape. Where status is not kDecodeOk the columns after it are fillers that
  // the loop never compares. The signature is element 0 and is not counted in signedCount: a base
  // setACL has five elements and signs four, a base clearACL has four and signs three.
  struct Case {
    const char* what;
    bool clear;
    std::function<void(Req&)> build;
    DecodeStatus status;
    SigForm form;
    unsigned signedCount;
    bool extended, extrasIgnored, hostList;
  } cases[] = {
      {"setACL, base fields only", false, [&](Req& r) { r.bin(sig).str("1").str("M").bin(pub).str("n"); }, kDecodeOk,
       SigForm::kOld, 4, false, false, false},
      {"setACL, old form with an empty list", false,
       [&](Req& r) { r.bin(sig).str("1").str("M").bin(pub).str("n").names({}); }, kDecodeOk, SigForm::kOld, 4, true,
       false, false},
      {"setACL, old form with names: not trusted", false,
       [&](Req& r) { r.bin(sig).str("1").str("M").bin(pub).str("n").names({"root-of-all"}); }, kDecodeOk,
       SigForm::kOld, 4, true, true, false},
      {"setACL, a text where a list may be is ignored", false,
       [&](Req& r) { r.bin(sig).str("1").str("M").bin(pub).str("n").str("x"); }, kDecodeOk, SigForm::kOld, 4, false,
       false, false},
      {"setACL, fresh", false,
       [&](Req& r) {
         // Ten elements, of which nine are signed: the lists, the number 2, the timestamp and the
         // nonce are covered too. The first list becomes hostList; the second is empty, so
         // tokenList stays null. The rows below that spoil the nonce or the lists must be refused,
         // not read as the old form with extras ignored.
         r.bin(sig).str("1").str("M").bin(pub).str("n").names({"a", "b"}).names({}).u32(2).u64(100).bin(nonce);
       },
       kDecodeOk, SigForm::kFresh, 9, true, false, true},
      {"setACL, fresh with a short nonce", false,
       [&](Req& r) { r.bin(sig).str("1").str("M").bin(pub).str("n").names({}).names({}).u32(2).u64(100).bin({1}); },
       kDecodeBadType, SigForm::kOld, 0, false, false, false},
      {"setACL, fresh without its lists", false,
       [&](Req& r) { r.bin(sig).str("1").str("M").bin(pub).str("n").str("x").str("y").u32(2).u64(100).bin(nonce); },
       kDecodeBadType, SigForm::kOld, 0, false, false, false},
      {"setACL, four elements", false, [&](Req& r) { r.bin(sig).str("1").str("M").bin(pub); }, kDecodeTooFew,
       SigForm::kOld, 0, false, false, false},
      {"setACL, a number for the host name", false, [&](Req& r) { r.bin(sig).str("1").str("M").bin(pub).u32(7); },
       kDecodeBadType, SigForm::kOld, 0, false, false, false},
      {"setACL, an empty host name: left to the ACL edit", false,
       [&](Req& r) { r.bin(sig).str("1").str("M").bin(pub).str(""); }, kDecodeOk, SigForm::kOld, 4, false, false,
       false},
      {"setACL, more names than a list takes", false,
       [&](Req& r) {
         // The list is well formed and of the right type, so the expected status is a bad value,
         // not a bad type.
         r.bin(sig).str("1").str("M").bin(pub).str("n").names(std::vector<std::string>(65, "x")).names({}).u32(2).u64(
             1).bin(nonce);
       },
       kDecodeBadValue, SigForm::kOld, 0, false, false, false},
      {"clearACL, base fields", true, [&](Req& r) { r.bin(sig).str("1").str("M").str("n"); }, kDecodeOk, SigForm::kOld,
       3, false, false, false},
      {"clearACL, three elements", true, [&](Req& r) { r.bin(sig).str("1").str("M"); }, kDecodeTooFew, SigForm::kOld,
       0, false, false, false},
      {"clearACL, fresh", true,
       [&](Req& r) { r.bin(sig).str("1").str("M").str("n").names({"a"}).names({}).u32(2).u64(5).bin(nonce); },
       kDecodeOk, SigForm::kFresh, 8, true, false, true},
  };
  for (auto& c : cases) {
    Req r;
    c.build(r);
    AclRequest out;
    EXPECT_EQ(decode_acl_request(r.get(), c.clear, &out), c.status) << c.what;
    // A refused request has no decoded fields worth comparing.
    if (c.status != kDecodeOk) continue;
    EXPECT_EQ(out.form, c.form) << c.what;
    EXPECT_EQ(out.signedRun.size(), c.signedCount) << c.what;
    EXPECT_EQ(out.extended, c.extended) << c.what;
    EXPECT_EQ(out.extrasIgnored, c.extrasIgnored) << c.what;
    EXPECT_EQ(out.hostList != nullptr, c.hostList) << c.what;
    // Holds for every accepted row, because the fresh ones send their second list empty and the
    // old ones may not use theirs.
    EXPECT_EQ(out.tokenList, nullptr) << c.what << ": an old form's lists and empty lists are never used";
  }
  // A null request is reported like one with too few elements, so callers need no check of their
  // own.
  AclRequest none;
  EXPECT_EQ(decode_acl_request(nullptr, false, &none), kDecodeTooFew);
}

TEST(SignedRequestForms, ManagementRequestsKeepOnlyWhatTheirFormVouchesFor) {
  Bytes sig(20, 1), nonce(16, 9), pub(10, 3);
  // The six leading elements, with the signature at index 1 after the version. What the blocks
  // below append are pairs of an int32 id and its value.
  auto base = [&](Req& r, std::uint32_t version) { r.u32(version).bin(sig).str("node").u64(0x42).str("M").bin(pub); };
  {
    Req r;
    base(r, 0);
    // Five pairs, of which one ends up as an attribute: 1001 goes to names1001, 2 and 60 are
    // dropped, and the second 44 does not add another entry.
    r.i32(1001).names({"a", "b"}).i32(44).names({"10.0.0.1"}).i32(2).str("evil").i32(60).str("x").i32(44).names({"2"});
    MgmtRequest m;
    ASSERT_EQ(decode_mgmt_request(r.get(), &m), kDecodeOk);
    EXPECT_EQ(m.form, SigForm::kUnsigned);
    ASSERT_NE(m.names1001, nullptr);
    EXPECT_EQ(m.names1001->count, 2u);
    ASSERT_EQ(m.attributes.size(), 1u) << "id 2 comes from the request, 60 is no attribute, the first 44 wins";
    EXPECT_EQ(m.attributes[0].first, 44);
  }
  {
    Req r;
    // 513 is 0x201, and the expected answerForm, 1, equals its low byte; 1026 below is 0x402 and
    // gives 2.
    base(r, 513);
    r.i32(1001).names({"a"});
    MgmtRequest m;
    ASSERT_EQ(decode_mgmt_request(r.get(), &m), kDecodeOk);
    EXPECT_EQ(m.form, SigForm::kOld);
    EXPECT_EQ(m.answerForm, 1);
    EXPECT_EQ(m.names1001, nullptr) << "names an old signature does not cover are not used";
    EXPECT_TRUE(m.extrasIgnored);
    // Six base elements less the version and the signature leave four, so the appended pair adds
    // nothing to the signed run.
    EXPECT_EQ(m.signedRun.size(), 4u);
  }
  {
    Req r;
    base(r, 1026);
    r.i32(kPairTimestamp).u64(77).i32(kPairNonce).bin(nonce).i32(1000).names({"n2"});
    MgmtRequest m;
    ASSERT_EQ(decode_mgmt_request(r.get(), &m), kDecodeOk);
    EXPECT_EQ(m.form, SigForm::kFresh);
    EXPECT_EQ(m.answerForm, 2);
    EXPECT_EQ(m.timestamp, 77u);
    ASSERT_NE(m.names1000, nullptr);
    // Twelve elements here, so eleven are signed, the version among them, unlike in the old form.
    EXPECT_EQ(m.signedRun.size(), r.elements().size() - 1) << "everything but the signature";
  }
  // Requests that must be refused, each with the status that names the reason. The fresh rows show
  // that a missing or mistyped nonce is an error and does not turn the request into an older form.
  struct Bad {
    const char* what;
    std::function<void(Req&)> build;
    DecodeStatus status;
  } bad[] = {
      {"five elements", [&](Req& r) { r.u32(0).bin(sig).str("n").u64(1).str("M"); }, kDecodeTooFew},
      {"a text for the node id", [&](Req& r) { r.u32(0).bin(sig).str("n").str("1").str("M").bin(pub); },
       kDecodeBadType},
      {"node id 0", [&](Req& r) { r.u32(0).bin(sig).str("n").u64(0).str("M").bin(pub); }, kDecodeBadValue},
      {"version 2", [&](Req& r) { base(r, 2); }, kDecodeVersion},
      {"version 515", [&](Req& r) { base(r, 515); }, kDecodeVersion},
      {"fresh without a nonce", [&](Req& r) { base(r, 1024); r.i32(kPairTimestamp).u64(1); }, kDecodeBadType},
      {"fresh with a text nonce", [&](Req& r) { base(r, 1024); r.i32(kPairTimestamp).u64(1).i32(kPairNonce).str("n"); },
       kDecodeBadType},
  };
  for (auto& b : bad) {
    Req r;
    b.build(r);
    MgmtRequest m;
    EXPECT_EQ(decode_mgmt_request(r.get(), &m), b.status) << b.what;
  }
}

TEST(ReplayGuard, EachNonceIsTakenOnceAndOnlyWhileFresh) {
  // One guard serves the whole test, so the order of the calls matters: each result depends on the
  // nonces taken before it.
  ReplayGuard g;
  Bytes n1(16, 1), n2(16, 2);
  Req r;
  // Both nonces live in one builder, which must outlive the pointers taken from it below.
  r.bin(n1).bin(n2);
  const kz_binary_t* a = r.elements()[0].value.ptr_binary;
  const kz_binary_t* b = r.elements()[1].value.ptr_binary;
  const std::int64_t now = 1'800'000'000;
  EXPECT_TRUE(g.accept("setACL", "M", now, a, now));
  // Only the clock has moved, by one, so the remembered nonce is what refuses it.
  EXPECT_FALSE(g.accept("setACL", "M", now, a, now + 1)) << "a replay";
  EXPECT_TRUE(g.accept("setACL", "M2", now, a, now)) << "another frame's nonce space";
  EXPECT_TRUE(g.accept("clearACL", "M", now, a, now)) << "another action's";
  // Nonce b has not been taken yet, so the timestamp alone decides this call and the next, each
  // one step outside the window.
  EXPECT_FALSE(g.accept("setACL", "M", now - ReplayGuard::kWindow - 1, b, now)) << "stale";
  EXPECT_FALSE(g.accept("setACL", "M", now + ReplayGuard::kWindow + 1, b, now)) << "from the future";
  // Exactly kWindow old is still accepted, so the limit is inclusive. That b passes now also shows
  // that the two refusals above did not record it.
  EXPECT_TRUE(g.accept("setACL", "M", now - ReplayGuard::kWindow, b, now));
  EXPECT_FALSE(g.accept("setACL", "M", now - ReplayGuard::kWindow, b, now + ReplayGuard::kWindow))
      << "still remembered while its timestamp is in the window";
}

}  // namespace
