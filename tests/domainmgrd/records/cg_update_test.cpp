// Guards what a list of communication groups writes into a domain's
// versioned update, as a peer decodes it: a new group is added with a handle
// of the domain, a removed one deleted, a changed one changed, and a group
// with any other mark (none, or two kinds at once) is not written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "domainmgrd/records/cg_records.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/netif_records.h"
#include "domainmgrd/records/resource_handles.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace {

using namespace dmg;
namespace fs = std::filesystem;

// Builds groups with chosen change marks, writes them into a versioned update and decodes the
// resulting bytes to see what was recorded. The fixture gives each of its tests a directory, the
// environment variables pointing there and a live RMRmcp object, which both the update and the
// handle maker need. Two further checks cover the parts a new group relies on or sits beside: how
// handles for new resources are composed, and what an empty value of each data type looks like.
// The latter needs no fixture.
class GroupUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("cgupd" + std::to_string(::getpid()));
    fs::create_directories(root_ / "cfg");
    ::setenv("KZ_TAV_VAR_DIR", root_.c_str(), 1);
    ::setenv("KZ_CFG_DIR", (root_ / "cfg").c_str(), 1);
    // Constructed last, once the directories and variables exist; TearDown goes the other way and
    // destroys it before taking them down.
    rmcp_ = std::make_unique<norq_rmf2v::RMRmcp>("TestCGUpd", 1, nullptr, 0, 1);
  }
  void TearDown() override {
    rmcp_.reset();
    ::unsetenv("KZ_TAV_VAR_DIR");
    ::unsetenv("KZ_CFG_DIR");
    // With an error code the removal does not throw, so leftovers cannot fail a test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  std::unique_ptr<norq_rmf2v::RMRmcp> rmcp_;
};

// A zero id4 leaves the handle at its default, as for CG2, which must get its handle during the
// update.
CGInfo marked(const char* name, std::uint32_t mark, std::uint32_t id4 = 0) {
  CGInfo g;
  g.name = name;
  g.flags = mark;
  if (id4) {
    g.rh.header = 7;
    g.rh.id4 = id4;
  }
  return g;
}

TEST_F(GroupUpdates, OnlyExactlyOneKindOfChangeIsWritten) {
  // The group class as an object of the update; what is recorded is read
  // back from the update's bytes, so its definition is not needed.
  static const RMVuObject objects[] = {{RM_VU_OBJ_CLASS, kObjCommunicationGroup, nullptr}};
  norq_rmf2v::RMVerUpd vu(objects, 1, rmcp_.get(), "cgupd", nullptr);
  kz_resource_handle_t domain{};
  domain.id1 = 0x0d0d0d0du;
  domain.id3 = 0x80000001u;  // a peer domain's handle
  // Set before the groups are written, because the handle of an added group takes its id1 from
  // this one.
  vu.setClusterRsrcId(&domain);
  // CG5 and CG6 carry two marks each. Testing single bits one after another would write them as an
  // add and a delete, so the marks have to be compared as a whole.
  std::vector<CGInfo> groups = {marked("CG1", 0, 1),           marked("CG2", kMarkAdd),
                                marked("CG3", kMarkDelete, 3), marked("CG4", kMarkChange, 4),
                                marked("CG5", kMarkAdd | kMarkChange), marked("CG6", kMarkDelete | kMarkChange, 6)};
  // The count covers written groups only: CG2, CG3 and CG4 out of six. The 7 must reappear in the
  // low 13 bits of the new handle's header.
  EXPECT_EQ(updateCGInfo(groups, &vu, 7, rmcp_.get()), 3u);

  unsigned char* buf = nullptr;
  unsigned len = 0;
  vu.getUpdates(&buf, &len);
  norq_rmf2v::RMVuChangeSet cs;
  ASSERT_TRUE(norq_rmf2v::rm_decode_change_set(buf, len, &cs));
  // The buffer from getUpdates belongs to the caller.
  std::free(buf);
  std::vector<std::string> written;
  for (const norq_rmf2v::RMVuChange& c : cs.changes) {
    EXPECT_EQ(c.objId, static_cast<std::uint32_t>(kObjCommunicationGroup));
    const rm_attribute_value* name = c.values.find(kCgName);
    // A change may come without a name, as a delete is identified by its handle, so a missing or
    // null value becomes an empty string.
    std::string n = name && name->rm_value.ptr_char ? name->rm_value.ptr_char : "";
    if (c.kind == norq_rmf2v::RMVuChange::kAdd) {
      written.push_back("add " + n);
      const rm_attribute_value* h = c.values.find(kCgResourceHandle);
      ASSERT_TRUE(h && h->rm_value.ptr_rsrc_handle) << "a new group without its handle";
      EXPECT_EQ(h->rm_value.ptr_rsrc_handle->id1, domain.id1) << "the new group's handle does not name its domain";
      EXPECT_EQ(h->rm_value.ptr_rsrc_handle->header & 0x1FFF, 7);
    } else if (c.kind == norq_rmf2v::RMVuChange::kChange) {
      written.push_back("change " + n);
      EXPECT_EQ(c.handle.id4, 4u);
    } else if (c.kind == norq_rmf2v::RMVuChange::kDelete) {
      written.push_back("delete " + std::to_string(c.handle.id4));
    }
  }
  // Comparing the whole list also fixes the order, which follows that of the groups.
  EXPECT_EQ(written, (std::vector<std::string>{"add CG2", "delete 3", "change CG4"}));
}

// The domain's id1 is expected only when the domain handle is a peer domain's and the resource is
// not fixed to a node; the fixed case uses the same peer handle and must still not carry it.
TEST_F(GroupUpdates, NewHandlesOfAPeerDomainCarryItsIdOthersTheFrameworks) {
  kz_resource_handle_t peer{}, older{};
  peer.id1 = 0x11112222u;
  peer.id3 = 0x80000000u;
  older.id1 = 0x33334444u;
  struct Case {
    const char* what;
    const kz_resource_handle_t* cluster;
    std::uint32_t fixed;
    bool domainsId;
  } cases[] = {
      {"a peer domain's resource", &peer, 0, true},
      {"a resource fixed to its node", &peer, 1, false},
      {"a domain made before peer-domain handles", &older, 0, false},
      {"no domain", nullptr, 0, false},
  };
  for (const Case& c : cases) {
    kz_resource_handle_t a{}, b{};
    ASSERT_EQ(makeOneResourceHandle(rmcp_.get(), 9, c.cluster, 3, c.fixed, &a), 0) << c.what;
    // A second handle from identical arguments, both starting zeroed, shows that every call yields
    // a different one.
    ASSERT_EQ(makeOneResourceHandle(rmcp_.get(), 9, c.cluster, 3, c.fixed, &b), 0) << c.what;
    EXPECT_EQ(a.header & 0x1FFF, 9) << c.what;
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0) << c.what << ": two new handles are the same";
    EXPECT_EQ(a.id1 == peer.id1 && b.id1 == peer.id1, c.domainsId) << c.what;
    // Bit 0x4000 of the header is set exactly for fixed resources.
    EXPECT_EQ((a.header & 0x4000) != 0, c.fixed != 0) << c.what;
  }
}

TEST(EmptyValues, ThePointerTypesShareTheLibrarysEmptiesOthersAreZero) {
  for (int t = 0; t < KZ_TYPE_COUNT; ++t) {
    kz_value_t v;
    // Filled with a non-zero pattern so that bytes left untouched show up: clearing only four
    // bytes for a 32-bit type would leave 0xA5A5A5A5 in the rest of val_uint64.
    std::memset(&v, 0xA5, sizeof v);
    initialize_empty_kz_value(static_cast<kz_data_type_t>(t), &v);
    void* expect = nullptr;
    switch (t) {
      case KZ_CHAR_PTR: expect = cu_ptr_empty_char_1; break;
      case KZ_BINARY_PTR: expect = cu_ptr_empty_binary_1; break;
      case KZ_RSRC_HANDLE_PTR: expect = cu_ptr_invld_rsrc_hndl_1; break;
      case KZ_SD_PTR: expect = cu_ptr_empty_sd_1; break;
      case KZ_SBS_PTR: expect = cu_ptr_empty_sbs_1; break;
      default:
        if (cu_dtc_table_1[t] & CU_DTC_ARRAY) expect = cu_ptr_empty_array_1;
    }
    if (expect) {
      // Compares addresses, not contents, so a separately allocated empty value would fail.
      EXPECT_EQ(v.ptr, expect) << "type " << t;
    } else {
      EXPECT_EQ(v.val_uint64, 0u) << "type " << t << " is not all zero";
    }
  }
}

}  // namespace
