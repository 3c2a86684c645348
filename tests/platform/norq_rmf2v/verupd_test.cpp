// Guards the versioned change set between nodes: its bytes decode to what was
// encoded (every value type) and nothing else decodes, a proposal applied and
// committed on two nodes leaves the same rows, files and versions on both and
// builds the resources of the linked classes, a node whose class refuses makes
// the apply fail and an abort undo what was applied, a node brought up to date
// from another's versions ends with the same configuration (resources removed
// there go here too), and the local form commits at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"
#include "tests/platform/norq_rmf2v/fake_daemon.h"

namespace {

using namespace norq_rmf2v;
namespace fs = std::filesystem;

const kz_value_t kOne = [] {
  kz_value_t v{};
  v.val_uint32 = 1;
  return v;
}();
const RMPersAttrDefs kClassAttrs[] = {{"Mode", KZ_UINT32, nullptr, nullptr, 0, 0x0b, {2}}};
const RMPersAttrDefs kRsrcAttrs[] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, {2}},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}},
    {"Weight", KZ_UINT32, nullptr, nullptr, 0, 0x0b, {2}},
    {"Variety", KZ_UINT32, nullptr, &kOne, 1, 0x32, {2}},
};
const RMClassDef kDef = {"ZEQ.TestVu", 0, {0x02, 0}, {0x01, 0}, {0x03, 0}, kClassAttrs, 1, kRsrcAttrs, 4,
                         nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
const RMVuObject kObjects[] = {{RM_VU_OBJ_CLASS, 3, &kDef}, {RM_VU_OBJ_FILE, 6, "/tmp/unused/%1$s/machines"}};

// A linked class of one node that counts its callbacks and may refuse; each
// callback also runs `reader` when one is set.
class Linked : public RMRccp {
 public:
  Linked(RMRmcp* r, RMVerUpd* vu) : RMRccp("ZEQ.TestVu", RM_OBJECT_BASIC, r) { setVerUpd(vu); }
  int applied = 0, committed = 0, aborted = 0, deleted = 0;
  bool refuse = false;
  std::function<void(const char*)> reader;
  void newResourceApplied(const kz_resource_handle_t*, const rm_attribute_value*, unsigned,
                          kz_structured_data_t*) override {
    if (refuse) throw std::runtime_error("this node refuses");
    ++applied;
    if (reader) reader("applied");
  }
  void newResourceCommitted(const kz_resource_handle_t*, const rm_attribute_value*, unsigned,
                            kz_structured_data_t*) override {
    ++committed;
    if (reader) reader("committed");
  }
  void newResourceAborted(const kz_resource_handle_t*, const rm_attribute_value*, unsigned,
                          kz_structured_data_t*) override {
    ++aborted;
    if (reader) reader("aborted");
  }
  void delResourceCommitted(const kz_resource_handle_t*, kz_structured_data_t*) override { ++deleted; }
  unsigned rcps() {
    unsigned n = 0;
    enumerateRcps([](void* t, RMRcp*, int) -> int { return ++*static_cast<unsigned*>(t), 1; }, &n);
    return n;
  }
};

kz_resource_handle_t handle(std::uint32_t n) {
  kz_resource_handle_t h{};
  h.header = 0x4000 | 9;
  h.id1 = 0xa1;
  h.id3 = n;
  h.id4 = n * 7;
  return h;
}

class VerUpd : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::make_unique<rmtest::TestRoot>();
    rmcp = std::make_unique<RMRmcp>("TestVU", 1, nullptr, 0, 1);
    a = std::make_unique<RMVerUpd>(kObjects, 2, rmcp.get(), "nodeA", nullptr);
    b = std::make_unique<RMVerUpd>(kObjects, 2, rmcp.get(), "nodeB", nullptr);
    la = new Linked(rmcp.get(), a.get());
    lb = new Linked(rmcp.get(), b.get());
  }
  void TearDown() override {
    delete la;
    delete lb;
    a.reset();
    b.reset();
    rmcp.reset();
    root.reset();
  }
  void add(RMVerUpd* vu, std::uint32_t n, const char* name, std::uint32_t weight) {
    kz_resource_handle_t h = handle(n);
    rm_attribute_value v[3] = {{0, KZ_CHAR_PTR, {}}, {1, KZ_RSRC_HANDLE_PTR, {}}, {2, KZ_UINT32, {}}};
    v[0].rm_value.ptr_char = const_cast<char*>(name);
    v[1].rm_value.ptr_rsrc_handle = &h;
    v[2].rm_value.val_uint32 = weight;
    vu->addResource(3, &h, v, 3, nullptr);
  }
  // Proposes what `from` recorded: apply everywhere, then commit everywhere.
  void propose(RMVerUpd* from, std::vector<RMVerUpd*> nodes) {
    unsigned char* buf = nullptr;
    unsigned len = 0;
    from->getUpdates(&buf, &len);
    from->clearUpdates();
    for (auto* n : nodes) n->applyUpdates(buf, len);
    for (auto* n : nodes) n->commitUpdates(buf, len);
    std::free(buf);
  }
  std::vector<std::string> names(RMVerUpd* vu) {
    norq_rmf::RMTable* t = vu->getTree()->openServerTable("/ZEQ/TestVu/Resources", SR_MODE_READ);
    std::vector<std::string> out;
    for (unsigned i = 0; i < t->getRowCount(); ++i) {
      kz_value_t n{};
      t->getFieldsByIndexV(i, 1, "Name", &n);
      out.emplace_back(n.ptr_char ? n.ptr_char : "");
      std::free(n.ptr);
    }
    vu->getTree()->closeTable(t);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::unique_ptr<rmtest::TestRoot> root;
  std::unique_ptr<RMRmcp> rmcp;
  std::unique_ptr<RMVerUpd> a, b;
  Linked *la = nullptr, *lb = nullptr;
};

TEST(ChangeSet, RoundTripsEveryValueTypeAndRejectsDamage) {
  RMVuChangeSet cs;
  cs.baseVersion = 4;
  cs.newVersion = 5;
  cs.activeVersion = 0x02040100;
  cs.objectVersions = {{3, 9}, {6, 2}};
  RMVuChange c;
  c.kind = RMVuChange::kAdd;
  c.objId = 3;
  c.handle = handle(1);
  kz_value_t t{}, bin{}, h{}, sd{}, arr{}, nul{};
  t.ptr_char = const_cast<char*>("héllo");
  auto* b = static_cast<kz_binary_t*>(std::malloc(KZ_BINARY_SIZE(3)));
  b->length = 3;
  std::memcpy(b->data, "\0\1\2", 3);
  bin.ptr_binary = b;
  kz_resource_handle_t hh = handle(2);
  h.ptr_rsrc_handle = &hh;
  auto* s = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(2)));
  s->count = 2;
  s->elements[0].type = KZ_INT64;
  s->elements[0].value.val_int64 = -5;
  s->elements[1].type = KZ_CHAR_PTR;
  s->elements[1].value.ptr_char = const_cast<char*>("x");
  sd.ptr_sd = s;
  auto* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(2)));
  a->count = 2;
  a->elements[0].ptr_char = const_cast<char*>("p");
  a->elements[1].ptr_char = nullptr;
  arr.ptr_array = a;
  kz_value_t f{};
  f.val_float64 = 2.5;
  c.values.add(0, KZ_CHAR_PTR, t);
  c.values.add(1, KZ_BINARY_PTR, bin);
  c.values.add(2, KZ_RSRC_HANDLE_PTR, h);
  c.values.add(3, KZ_SD_PTR, sd);
  c.values.add(4, KZ_CHAR_PTR_ARRAY, arr);
  c.values.add(5, KZ_FLOAT64, f);
  c.values.add(6, KZ_CHAR_PTR, nul);
  std::free(b);
  std::free(s);
  std::free(a);
  cs.changes.push_back(c);
  RMVuChange file;
  file.kind = RMVuChange::kFile;
  file.objId = 6;
  file.file = {'1', ' ', 'n'};
  cs.changes.push_back(file);
  RMVuChange del;
  del.kind = RMVuChange::kDelete;
  del.objId = 3;
  del.handle = handle(3);
  cs.changes.push_back(del);

  auto bytes = rm_encode_change_set(cs);
  RMVuChangeSet back;
  ASSERT_TRUE(rm_decode_change_set(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(rm_encode_change_set(back), bytes);
  EXPECT_EQ(back.objectVersions.at(3), 9u);
  ASSERT_EQ(back.changes.size(), 3u);
  EXPECT_STREQ(back.changes[0].values.find(0)->rm_value.ptr_char, "héllo");
  EXPECT_EQ(back.changes[0].values.find(6)->rm_value.ptr_char, nullptr);
  EXPECT_EQ(back.changes[0].values.find(3)->rm_value.ptr_sd->elements[0].value.val_int64, -5);
  // Every shorter prefix, and a longer buffer, is refused.
  for (size_t n = 0; n < bytes.size(); ++n) ASSERT_FALSE(rm_decode_change_set(bytes.data(), n, &back)) << n;
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(rm_decode_change_set(longer.data(), longer.size(), &back));
  auto bad = bytes;
  bad[60] = 9;  // the first change's kind (after 28 + 4 + 2 x 12 + 4)
  EXPECT_FALSE(rm_decode_change_set(bad.data(), bad.size(), &back));
}

// A structured value of short or absent strings at the very end of the set
// (a class change of such a list alone) is as well-formed as any other.
TEST(ChangeSet, ShortStringFieldsAtTheEndDecode) {
  for (const char* name : {"", "Fail", "SCSI"}) {
    RMVuChangeSet cs;
    RMVuChange c;
    c.kind = RMVuChange::kClass;
    c.objId = 3;
    kz_structured_data_t* s = norq_rmf::RMMakeSdImm(2, KZ_CHAR_PTR, name, KZ_CHAR_PTR, static_cast<const char*>(nullptr));
    kz_value_t v{};
    v.ptr_sd = s;
    c.values.add(0, KZ_SD_PTR, v);
    std::free(s);
    cs.changes.push_back(c);
    auto bytes = rm_encode_change_set(cs);
    RMVuChangeSet back;
    ASSERT_TRUE(rm_decode_change_set(bytes.data(), bytes.size(), &back)) << '"' << name << '"';
    EXPECT_EQ(rm_encode_change_set(back), bytes);
    for (size_t n = 0; n < bytes.size(); ++n) ASSERT_FALSE(rm_decode_change_set(bytes.data(), n, &back)) << n;
  }
}

// A change whose values are mostly empty or absent texts, last in the set
// (a communication group's change with no interface module), decodes.
TEST(ChangeSet, ManyEmptyTextValuesAtTheEndDecode) {
  RMVuChangeSet cs;
  RMVuChange c;
  c.kind = RMVuChange::kChange;
  c.objId = 4;
  for (int id = 0; id < 8; ++id) {
    kz_value_t v{};
    v.ptr_char = const_cast<char*>(id % 3 == 2 ? static_cast<const char*>(nullptr) : "");
    c.values.add(id, KZ_CHAR_PTR, v);
  }
  kz_value_t n{};
  n.val_uint32 = 7;
  c.values.add(8, KZ_UINT32, n);
  cs.changes.push_back(c);
  auto bytes = rm_encode_change_set(cs);
  RMVuChangeSet back;
  ASSERT_TRUE(rm_decode_change_set(bytes.data(), bytes.size(), &back));
  ASSERT_EQ(back.changes.size(), 1u);
  EXPECT_EQ(back.changes[0].values.size(), 9u);
  EXPECT_EQ(rm_encode_change_set(back), bytes);
  for (size_t k = 0; k < bytes.size(); ++k) ASSERT_FALSE(rm_decode_change_set(bytes.data(), k, &back)) << k;
}

TEST_F(VerUpd, AProposalCommittedOnTwoNodesLeavesTheSameConfiguration) {
  std::uint64_t v0 = a->getCommittedVersion();
  EXPECT_EQ(v0, 1u);
  add(a.get(), 1, "n1", 10);
  add(a.get(), 2, "n2", 20);
  rm_attribute_value mode{0, KZ_UINT32, {}};
  mode.rm_value.val_uint32 = 3;
  a->chgClass(3, &mode, 1, nullptr);
  std::string src = root->path() + "/machines.src";
  std::ofstream(src) << "1 eth0 10.0.0.1\n";
  a->replaceFile(6, src.c_str(), nullptr);
  fs::remove(src);
  propose(a.get(), {a.get(), b.get()});
  EXPECT_EQ(names(a.get()), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(names(b.get()), (std::vector<std::string>{"n1", "n2"}));
  EXPECT_EQ(a->getCommittedVersion(), v0 + 1);
  EXPECT_EQ(b->getCommittedVersion(), v0 + 1);
  EXPECT_EQ(a->getObjectVersion(3), b->getObjectVersion(3));
  EXPECT_EQ(lb->applied, 2);
  EXPECT_EQ(lb->committed, 2);
  EXPECT_EQ(lb->rcps(), 2u) << "commit did not build the resources";
  std::ifstream f("/tmp/unused/nodeB/machines");
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "1 eth0 10.0.0.1\n");
  fs::remove_all("/tmp/unused");
  // The versions persist with the tree.
  b.reset();
  b = std::make_unique<RMVerUpd>(kObjects, 2, rmcp.get(), "nodeB", nullptr);
  EXPECT_EQ(b->getCommittedVersion(), v0 + 1);
}

TEST_F(VerUpd, ARefusingNodeFailsTheApplyAndAbortUndoes) {
  add(a.get(), 1, "n1", 10);
  unsigned char* buf = nullptr;
  unsigned len = 0;
  a->getUpdates(&buf, &len);
  a->clearUpdates();
  lb->refuse = true;
  a->applyUpdates(buf, len);
  EXPECT_THROW(b->applyUpdates(buf, len), std::exception);
  a->abortUpdates();
  std::free(buf);
  EXPECT_EQ(la->aborted, 1);
  EXPECT_TRUE(names(a.get()).empty());
  EXPECT_TRUE(names(b.get()).empty());
  EXPECT_EQ(a->getCommittedVersion(), 1u);
  EXPECT_EQ(la->rcps(), 0u);
  unsigned char junk[] = {1, 2, 3};
  EXPECT_THROW(b->applyUpdates(junk, 3), std::exception);
}

TEST_F(VerUpd, ANodeCatchesUpFromAnothersVersions) {
  add(a.get(), 1, "n1", 10);
  add(a.get(), 2, "n2", 20);
  propose(a.get(), {a.get(), b.get()});
  // B misses the next two proposals: one adds, one deletes.
  add(a.get(), 3, "n3", 30);
  propose(a.get(), {a.get()});
  kz_resource_handle_t h1 = handle(1);
  a->delResource(3, &h1, nullptr);
  propose(a.get(), {a.get()});
  unsigned char* vers = nullptr;
  unsigned vlen = 0;
  b->getVersions(&vers, &vlen);
  unsigned char* delta = nullptr;
  unsigned dlen = 0;
  a->bldChanges(vers, vlen, &delta, &dlen);
  b->applyUpdates(delta, dlen);
  b->commitUpdates(delta, dlen);
  std::free(vers);
  std::free(delta);
  EXPECT_EQ(names(b.get()), (std::vector<std::string>{"n2", "n3"}));
  EXPECT_EQ(b->getCommittedVersion(), a->getCommittedVersion());
  EXPECT_EQ(lb->rcps(), 2u);
  EXPECT_EQ(lb->deleted, 1) << "the resource removed on the other node stayed here";
  // Already up to date: nothing but the versions to send.
  b->getVersions(&vers, &vlen);
  a->bldChanges(vers, vlen, &delta, &dlen);
  RMVuChangeSet cs;
  ASSERT_TRUE(rm_decode_change_set(delta, dlen, &cs));
  EXPECT_TRUE(cs.changes.empty());
  std::free(vers);
  std::free(delta);
}

TEST_F(VerUpd, TheLocalFormCommitsAtOnce) {
  add(a.get(), 5, "local", 1);
  a->applyUpdates(nullptr, 0);
  EXPECT_EQ(names(a.get()), (std::vector<std::string>{"local"}));
  EXPECT_EQ(a->pendingCount(), 0u);
  EXPECT_EQ(la->rcps(), 1u);
}

// A node's proposer holds the write guard while the group's dispatch thread
// applies, commits or aborts there: the callbacks read the configuration
// under both read guards as any reader does (no waiting on themselves or on
// the proposer), other threads' readers are still kept out meanwhile, and
// the proposer reads back under the read guard it already excludes.
TEST_F(VerUpd, CallbacksReadUnderTheReadGuardsWhileTheProposerHoldsTheWriteGuard) {
  std::vector<std::string> seen;
  lb->reader = [&](const char* which) {
    RMVerUpdRdLock r(b.get());
    RMVerUpdRdLockForVU rv(b.get());
    bool othersOut = std::async(std::launch::async, [&] {
                       bool got = b->vuLock().try_lock_shared();
                       if (got) b->vuLock().unlock_shared();
                       return !got;
                     }).get();
    seen.push_back(std::string(which) + " " + std::to_string(names(b.get()).size()) + (othersOut ? "" : " (not excluded)"));
  };
  // Runs `step` on another thread as the proposer waits for it (bounded: a
  // deadlock fails the program rather than hanging it).
  auto dispatched = [](const std::function<void()>& step) {
    std::packaged_task<void()> task(step);
    std::future<void> done = task.get_future();
    std::thread(std::move(task)).detach();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      std::fprintf(stderr, "a versioned-update callback waited on a read guard: deadlock\n");
      std::_Exit(3);
    }
    done.get();
  };
  for (bool commit : {true, false}) {
    RMVerUpdWrLock proposer(b.get());
    add(b.get(), commit ? 1 : 2, commit ? "n1" : "n2", 10);
    unsigned char* buf = nullptr;
    unsigned len = 0;
    b->getUpdates(&buf, &len);
    b->clearUpdates();
    dispatched([&] { b->applyUpdates(buf, len); });
    dispatched([&] {
      if (commit) b->commitUpdates(buf, len);
      else b->abortUpdates();
    });
    std::free(buf);
    RMVerUpdRdLock back(b.get());
    EXPECT_EQ(names(b.get()).size(), 1u);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"applied 0", "committed 1", "applied 1", "aborted 1"}));
}

}  // namespace
