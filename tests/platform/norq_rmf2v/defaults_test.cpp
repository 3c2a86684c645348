// Guards the default class and resource operations a class keeps when it
// gives its definitions: define with its required and not-allowed sets,
// enumerate (with the daemon's location clause), validate, get and set with
// the read-only, type and id checks (the rest of a failed set not processed),
// class attributes, undefine with its notification, and the registry keeping
// the resources across a restart of the manager.
#include "tests/platform/norq_rmf2v/framework_fixture.h"

#include <cstring>
#include <map>

namespace rmtest {
namespace {

// The response carries the offset of an error, not the error itself, so error_code_at turns it
// into a code. A response that can't be read is recorded with EXPECT because an ASSERT can't be
// used in a function that returns a value.
std::vector<kz_resource_handle_t> enumerate(FakeDaemon& d, const char* sel, std::uint32_t* code = nullptr) {
  Bytes rsp = d.classCommand(kGadget, rmp::make_enumerate(sel), nullptr);
  std::uint32_t err = 0;
  std::vector<kz_resource_handle_t> hs;
  EXPECT_TRUE(rmp::read_handles_rsp(view_of(rsp), &err, &hs));
  if (code) *code = error_code_at(rsp, err);
  return hs;
}

// Compares the handles as raw bytes, so a difference in any field, header included, makes them
// unequal.
bool same(const kz_resource_handle_t& a, const kz_resource_handle_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The table shows the rules of the test class: attribute 0 must be given, 3 may not be given at
// define, 0 is a string, 42 is unknown, and naming an attribute twice is a bad value.
TEST_F(Framework, DefineChecksItsSetsAndMakesNodeLocalHandles) {
  struct Case {
    std::vector<rmp::ValueOut> values;
    int error;
  } cases[] = {
      {{{2, KZ_UINT32, u32_value(1)}}, RM_CERR_REQUIRED_MISSING},
      {{{0, KZ_CHAR_PTR, text_value("x")}, {3, KZ_CHAR_PTR, text_value("s")}}, RM_CERR_INVALID_FOR_DEFINE},
      {{{0, KZ_UINT32, u32_value(1)}}, RM_CERR_WRONG_TYPE},
      {{{0, KZ_CHAR_PTR, text_value("x")}, {42, KZ_UINT32, u32_value(1)}}, RM_CERR_NO_ATTRIBUTE},
      {{{0, KZ_CHAR_PTR, text_value("x")}, {0, KZ_CHAR_PTR, text_value("y")}}, RM_CERR_BAD_VALUE},
  };
  for (auto& c : cases) {
    Bytes rsp = daemon->classCommand(kGadget, rmp::make_define(c.values, nullptr), nullptr);
    kz_resource_handle_t h{};
    std::uint32_t err = 0;
    ASSERT_TRUE(rmp::read_define_rsp(view_of(rsp), &h, &err));
    EXPECT_EQ(error_code_at(rsp, err), static_cast<std::uint32_t>(c.error));
  }
  // Checked after the refusals and before the first good define, so anything found here was left
  // by a refused one.
  EXPECT_TRUE(enumerate(*daemon, nullptr).empty()) << "a refused define left a resource";
  // Starts at 1 so that the check for 0 passes only if define wrote the code.
  std::uint32_t e = 1;
  kz_resource_handle_t h = define("g1", 3, &e);
  EXPECT_EQ(e, 0u);
  // The low 13 bits of the header hold the class id, and bit 0x4000 is tested apart from them.
  EXPECT_EQ(h.header & 0x1FFF, kGadget);
  EXPECT_EQ(h.header & 0x4000, 0x4000) << "a node-local handle carries the node id";
  // The same value as the node_id that TestRoot writes to node_identity.
  EXPECT_EQ(h.id1, 0xa1u);
  EXPECT_EQ(h.id3 & 0x80000000u, 0u);
}

TEST_F(Framework, EnumerateSelectValidateGetAndSet) {
  kz_resource_handle_t g1 = define("g1", 3), g2 = define("g2", 8);
  EXPECT_EQ(enumerate(*daemon, nullptr).size(), 2u);
  // Sizes are 3 and 8, so the second term lets through g1 alone; the location clause has to hold
  // for this node as well or nothing would be returned.
  auto sel = enumerate(*daemon, "(loc |< {__NodeID}) && (Size == 3)");
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_TRUE(same(sel[0], g1));
  std::uint32_t code = 0;
  EXPECT_TRUE(enumerate(*daemon, "Size ==", &code).empty());
  EXPECT_NE(code, 0u) << "a bad selection must fail the request";

  kz_resource_handle_t bogus = g1;
  // Flipping one bit keeps the class and the form of the handle but names a resource that was not
  // defined, so the error is about existence and not about format.
  bogus.id4 ^= 1;
  Bytes rsp = daemon->classCommand(kGadget, rmp::make_validate_handles({g1, bogus}), nullptr);
  std::vector<rmp::ValidateRspEntry> ve;
  ASSERT_TRUE(rmp::read_validate_rsp(view_of(rsp), &ve));
  ASSERT_EQ(ve.size(), 2u);
  // Entries are matched to handles by position: 0 is g1, 1 is the bogus handle. One bad handle
  // doesn't spoil the answer for the other.
  EXPECT_EQ(error_code_at(rsp, ve[0].err), 0u);
  EXPECT_EQ(error_code_at(rsp, ve[1].err), static_cast<std::uint32_t>(RM_CERR_NO_RESOURCE));

  std::vector<std::uint32_t> berr;
  auto tags = daemon->bindResources(kGadget, {g1, g2, bogus}, &berr);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_NE(tags[0], tags[1]);
  EXPECT_EQ(rmp::tag_class(tags[0]), kGadget);
  // berr runs parallel to the handles passed in, so index 2 is the bogus one.
  EXPECT_EQ(berr[2], static_cast<std::uint32_t>(RM_CERR_NO_RESOURCE));

  // The lambda returns nothing so that ASSERT_TRUE may be used in it. The response goes to the
  // caller's r because the error offsets in the entries are resolved against those bytes later.
  auto get = [&](std::uint64_t tag, std::vector<std::int32_t> ids, std::vector<rmp::ValueRspEntry>* out, Bytes* r) {
    *r = daemon->resourceCommand(tag, rmp::make_get_attrs(ids), nullptr);
    rmp::View area;
    ASSERT_TRUE(rmp::read_value_rsp(view_of(*r), out, &area));
  };
  std::vector<rmp::ValueRspEntry> vals;
  Bytes r;
  get(tags[0], {0, 1, 2, 9}, &vals, &r);
  // The unknown id 9 still gets an entry, which carries its error, so four ids give four entries.
  ASSERT_EQ(vals.size(), 4u);
  // Keyed by attribute id so that the checks below don't depend on the order of the entries.
  std::map<int, rmp::ValueRspEntry> by;
  for (auto& v : vals) by[v.id] = v;
  EXPECT_EQ(by[2].w1, 3u);
  EXPECT_EQ(by[2].type, static_cast<std::uint32_t>(KZ_UINT32));
  EXPECT_EQ(by[1].type, static_cast<std::uint32_t>(KZ_RSRC_HANDLE_PTR));
  EXPECT_EQ(error_code_at(r, by[9].err), static_cast<std::uint32_t>(RM_CERR_NO_ATTRIBUTE));

  struct SetCase {
    std::vector<rmp::ValueOut> values;
    std::vector<int> errors;
  } sets[] = {
      {{{0, KZ_CHAR_PTR, text_value("n")}, {3, KZ_CHAR_PTR, text_value("s")}},
       {RM_CERR_NOT_PROCESSED, RM_CERR_NOT_SETTABLE}},
      {{{2, KZ_INT32, u32_value(4)}}, {RM_CERR_WRONG_TYPE}},
      {{{2, KZ_UINT32, u32_value(7)}}, {0}},
  };
  // The cases run in order on g1. In the first, attribute 0 comes before the read-only 3 and is
  // still reported as not processed, so a request is checked as a whole before a value is stored.
  // The second has the right attribute with a signed type, and the third succeeds and leaves 7
  // behind.
  for (auto& s : sets) {
    Bytes sr = daemon->resourceCommand(tags[0], rmp::make_set(s.values), nullptr);
    std::vector<rmp::IndexEntry> ie;
    ASSERT_TRUE(rmp::read_index_entries(view_of(sr), &ie));
    ASSERT_EQ(ie.size(), s.errors.size());
    for (size_t i = 0; i < ie.size(); ++i) EXPECT_EQ(error_code_at(sr, ie[i].err), static_cast<std::uint32_t>(s.errors[i])) << i;
  }
  {
    // Reads back what the three sets left: the size went from 3 to 7 by the last one, while the
    // name must not have become the "n" of the refused first one.
    r = daemon->resourceCommand(tags[0], rmp::make_get_attrs({0, 2}), nullptr);
    rmp::View a;
    ASSERT_TRUE(rmp::read_value_rsp(view_of(r), &vals, &a));
    ASSERT_EQ(vals.size(), 2u);
    EXPECT_EQ(vals[1].w1, 7u);
    // A string value is an offset into the response's area, so the text is looked up there, while
    // a number sits in w1 itself.
    const char* name = a.text(vals[0].slot().off());
  ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "g1") << "a set that failed changed another attribute";
  }

  // Class attributes: the default row, then a change.
  Bytes cr = daemon->classCommand(kGadget, rmp::make_get_attrs({0}), nullptr);
  rmp::View area;
  ASSERT_TRUE(rmp::read_value_rsp(view_of(cr), &vals, &area));
  ASSERT_EQ(vals.size(), 1u);
  EXPECT_EQ(vals[0].w1, 5u);
  // The response is not looked at; the read that follows proves the change from 5 to 8.
  daemon->classCommand(kGadget, rmp::make_set({{0, KZ_UINT32, u32_value(8)}}), nullptr);
  cr = daemon->classCommand(kGadget, rmp::make_get_attrs({0}), nullptr);
  ASSERT_TRUE(rmp::read_value_rsp(view_of(cr), &vals, &area));
  EXPECT_EQ(vals[0].w1, 8u);
}

TEST_F(Framework, UndefineNotifiesOnceAndResourcesSurviveARestart) {
  kz_resource_handle_t g1 = define("g1", 3), g2 = define("g2", 4);
  // Both are bound first, so the undefine below hits a resource the daemon holds.
  daemon->bindResources(kGadget, {g1, g2});
  Bytes rsp = daemon->classCommand(kGadget, rmp::make_undefine(g2), nullptr);
  kz_resource_handle_t h{};
  std::uint32_t err = 0;
  ASSERT_TRUE(rmp::read_define_rsp(view_of(rsp), &h, &err));
  EXPECT_EQ(error_code_at(rsp, err), 0u);
  EXPECT_TRUE(same(h, g2));
  Bytes n;
  // The notification may arrive before or after the response to the undefine. Either order works,
  // since classCommand sets aside notifications it meets and waitNotification searches those
  // first.
  ASSERT_TRUE(daemon->waitNotification(rmp::kNotRsrcsUndefined, &n, 2000));
  std::vector<kz_resource_handle_t> gone;
  ASSERT_TRUE(rmp::read_rsrcs_undefined(view_of(n), &gone));
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_TRUE(same(gone[0], g2));
  // A second undefine of the same handle is refused and not notified again.
  rsp = daemon->classCommand(kGadget, rmp::make_undefine(g2), nullptr);
  ASSERT_TRUE(rmp::read_define_rsp(view_of(rsp), &h, &err));
  EXPECT_EQ(error_code_at(rsp, err), static_cast<std::uint32_t>(RM_CERR_NO_RESOURCE));
  // Proving that nothing comes means waiting out the full limit, so it is kept short at 300 ms.
  EXPECT_FALSE(daemon->waitNotification(rmp::kNotRsrcsUndefined, &n, 300));

  // g2 is gone by now, so the restarted manager must list g1 alone, with a handle equal byte for
  // byte to the one from before.
  stopManager();
  startManager();
  auto hs = enumerate(*daemon, nullptr);
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_TRUE(same(hs[0], g1));
  // Enumerating shows that the handle was kept; binding shows that the resource behind it can be
  // served, as a refused bind would give tag 0.
  auto tags = daemon->bindResources(kGadget, {g1});
  EXPECT_NE(tags[0], 0u) << "a stored resource was not rebuilt at the restart";
}

// The daemon holds a removed resource bound until it unbinds it: the index
// is not given to a resource defined meanwhile, and the unbind of the old
// index leaves the new resource bound.
TEST_F(Framework, ARemovedResourcesIndexStaysTheDaemonsUntilItUnbindsIt) {
  kz_resource_handle_t g1 = define("g1", 3), g2 = define("g2", 4);
  auto tags = daemon->bindResources(kGadget, {g1, g2});
  ASSERT_EQ(tags.size(), 2u);
  // Only undefined, not unbound: the daemon's hold on g2's index is still in place when g3 is
  // bound.
  daemon->classCommand(kGadget, rmp::make_undefine(g2), nullptr);
  kz_resource_handle_t g3 = define("g3", 5);
  auto t3 = daemon->bindResources(kGadget, {g3});
  ASSERT_EQ(t3.size(), 1u);
  ASSERT_NE(t3[0], 0u);
  EXPECT_NE(rmp::tag_index(t3[0]), rmp::tag_index(tags[1])) << "the removed resource's index was given again";
  EXPECT_NE(rmp::tag_index(t3[0]), rmp::tag_index(tags[0]));

  // An unbind names the bare index, not the full tag, so it would hit whichever resource sits
  // under that index. Had g3 been given g2's index, this would unbind g3.
  Bytes rsp = daemon->classCommand(kGadget, rmp::make_unbind_rcp({rmp::tag_index(tags[1])}), nullptr);
  std::vector<rmp::IndexEntry> ie;
  ASSERT_TRUE(rmp::read_index_entries(view_of(rsp), &ie));
  ASSERT_EQ(ie.size(), 1u);
  EXPECT_EQ(error_code_at(rsp, ie[0].err), 0u);
  // g3 is still served under its index; the freed one is given to the next.
  std::vector<rmp::ValueRspEntry> vals;
  rmp::View area;
  Bytes r = daemon->resourceCommand(t3[0], rmp::make_get_attrs({2}), nullptr);
  ASSERT_TRUE(rmp::read_value_rsp(view_of(r), &vals, &area));
  ASSERT_EQ(vals.size(), 1u);
  EXPECT_EQ(error_code_at(r, vals[0].err), 0u) << "the unbind of the old index took the new resource's";
  // 5 is the size g3 was defined with, so the tag leads to g3 and not to another resource.
  EXPECT_EQ(vals[0].w1, 5u);
  kz_resource_handle_t g4 = define("g4", 6);
  auto t4 = daemon->bindResources(kGadget, {g4});
  ASSERT_EQ(t4.size(), 1u);
  // The unbind released the index, so g4 must get the one g2 had. This also shows that indexes are
  // reused and that the earlier difference was due to the daemon's hold.
  EXPECT_EQ(rmp::tag_index(t4[0]), rmp::tag_index(tags[1]));
}

}  // namespace
}  // namespace rmtest
