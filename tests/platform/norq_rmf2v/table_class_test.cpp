// Guards the class base whose resources and class attributes live in its own
// tables: the tables makeTables makes (paths, the table's flag, this node's
// rows alone in a peer domain, changes kept in sync mode and written when the
// class goes), and the class requests the base answers: refusals in the order
// asked with the manager's errors and the request's name, a repeated id, the
// manager's trace record of each id, the class lock held around a get, the
// enumeration of rows and selections, a table's failure recorded under
// "<owner>::<request>", the validation of handles, and a class without
// resources that keeps the framework's enumeration.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_table_class_rccp.h"

namespace {

namespace fs = std::filesystem;

// What the manager's side was asked for, in order.
std::vector<std::string> g_asked;
norq_rmf2v::RMRccp* g_class = nullptr;
// Whether another thread found the class lock taken while an error was made.
std::vector<bool> g_locked;

cu_error_t* no_attribute(const char* request) {
  g_asked.push_back(std::string("no attribute:") + request);
  if (g_class)
    std::thread([] {
      int busy = g_class->trylock();
      if (!busy) g_class->unlock();
      g_locked.push_back(busy != 0);
    }).join();
  return norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, request);
}
cu_error_t* repeated(const char* request, const char* attribute) {
  g_asked.push_back(std::string("repeated:") + request + ":" + attribute);
  return norq_rmf::RMPkgCommonError(RM_CERR_BAD_VALUE, request);
}
cu_error_t* not_settable(const char* request) {
  g_asked.push_back(std::string("not settable:") + request);
  return norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, request);
}
cu_error_t* no_resource(const char* request) {
  g_asked.push_back(std::string("no resource:") + request);
  return norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, request);
}
void failed(const char* where, const cu_error_t* e) {
  g_asked.push_back(std::string("failed:") + where + (e ? "" : " without an error"));
}
void traced(int record, std::int32_t id) { g_asked.push_back("trace " + std::to_string(record) + " " + std::to_string(id)); }

const norq_rmf2v::RMTableClassErrors kErrors = {.noAttribute = no_attribute,
                                                .repeated = repeated,
                                                .notSettable = not_settable,
                                                .noResource = no_resource,
                                                .failed = failed,
                                                .traced = traced};

int id_of(const cu_error_t* e) { return e ? e->cu_error_id : 0; }

#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}
kz_value_t variety_default() {
  kz_value_t v{};
  v.val_uint32 = 1;
  return v;
}
const kz_value_t kDefVariety = variety_default();
const RMPersAttrDefs kPersClass[] = {{"Variety", KZ_UINT32, nullptr, &kDefVariety, 1, 0x20, V1}};
const RMDynAttrDefs kDynClass[] = {{"Changed", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1}};
const RMPersAttrDefs kPersRsrc[] = {{"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V1},
                                    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, V1},
                                    {"NodeIDs", KZ_UINT64, nullptr, nullptr, 0, 0x32, V1}};
const RMDynAttrDefs kDynRsrc[] = {{"State", KZ_INT32, nullptr, TAV_STATE, 1, V1}};

class Rmcp : public norq_rmf2v::RMRmcp {
 public:
  // The test keeps the tree (setTree would take it over).
  explicit Rmcp(norq_rmf::RMTree* tree) : RMRmcp("ZEQ.TableClassTest", 1, nullptr, 0, 1), tree_(tree) {}
  ~Rmcp() override { cleanup(); }
  norq_rmf::RMTree* getTree() override { return tree_; }

 private:
  norq_rmf::RMTree* tree_;
};

// One resource object per stored row.
class Gizmos : public norq_rmf2v::RMTableClassRccp {
 public:
  Gizmos(norq_rmf2v::RMRmcp* rmcp, bool withResources)
      : RMTableClassRccp("ZEQ.Gizmo", RM_OBJECT_BASIC, rmcp,
                         {.persClass = kPersClass, .nPersClass = 1, .dynClass = kDynClass, .nDynClass = 1,
                          .persRsrc = withResources ? kPersRsrc : nullptr, .nPersRsrc = withResources ? 3u : 0u,
                          .dynRsrc = kDynRsrc, .nDynRsrc = 1, .owner = "GizmoRccp", .errors = &kErrors,
                          .getRecord = 11, .setRecord = 12}) {
    table = makeTables({.nodeRows = true, .flag = 2, .syncMode = true});
    if (table)
      for (const kz_resource_handle_t& h : table->getHandles()) new norq_rmf2v::RMRcp(&h, this, 1);
  }
  norq_rmf::RMCachedTable* table = nullptr;
};

struct Values : norq_rmf2v::RMAttributeValueResponse {
  Values() : RMAttributeValueResponse(norq_rmf2v::RMRequestContext{}) {}
  std::vector<std::pair<int, unsigned>> values;  // id, value
  std::vector<std::pair<int, int>> errors;       // id, error id
  std::vector<unsigned> batches;                 // values per response
  bool completed = false;
  void AttributeValueResponse(const rm_attribute_value* v, unsigned n) override {
    for (unsigned i = 0; i < n; ++i) values.push_back({v[i].rm_attribute_id, v[i].rm_value.val_uint32});
    batches.push_back(n);
  }
  void AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t* e) override {
    errors.push_back({id, id_of(e)});
  }
  void ResponseComplete() override { completed = true; }
};

struct Ids : norq_rmf2v::RMAttributeIdResponse {
  Ids() : RMAttributeIdResponse(norq_rmf2v::RMRequestContext{}) {}
  std::vector<std::pair<int, int>> items;  // id, error id
  bool completed = false;
  void AttributeIdResponse(rm_attribute_id_t id, const cu_error_t* e) override { items.push_back({id, id_of(e)}); }
  void ResponseComplete() override { completed = true; }
};

struct Rows : norq_rmf2v::RMEnumResourcesResponse {
  Rows() : RMEnumResourcesResponse(norq_rmf2v::RMRequestContext{}) {}
  std::vector<std::uint32_t> ids;
  bool completed = false, failed = false;
  void EnumerateResourcesResponse(const kz_resource_handle_t* h) override { ids.push_back(h->id3); }
  void ResponseComplete() override { completed = true; }
  void ResponseCompleteError(const cu_error_t* e) override { failed = e != nullptr; }
};

struct Checked : norq_rmf2v::RMValidateResourceHandlesResponse {
  Checked() : RMValidateResourceHandlesResponse(norq_rmf2v::RMRequestContext{}) {}
  std::vector<std::pair<std::uint32_t, int>> items;  // id3, error id
  bool completed = false;
  void ValidateResourceHandlesResponse(const kz_resource_handle_t* h, const cu_error_t* e) override {
    items.push_back({h->id3, id_of(e)});
  }
  void ResponseComplete() override { completed = true; }
};

kz_resource_handle_t handle(std::uint32_t id) {
  kz_resource_handle_t h{};
  h.header = 5;
  h.id3 = id;
  return h;
}

void add_row(norq_rmf::RMTable* t, std::uint32_t id, const char* name, std::uint64_t node) {
  kz_resource_handle_t h = handle(id);
  kz_value_t hv{}, nv{}, iv{};
  hv.ptr_rsrc_handle = &h;
  nv.ptr_char = const_cast<char*>(name);
  iv.val_uint64 = node;
  const char* names[] = {"ResourceHandle", "Name", "NodeIDs"};
  const kz_value_t* vals[] = {&hv, &nv, &iv};
  t->addRow(names, vals, nullptr, 3);
}

class TableClass : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/norq_rmf2v_table_class_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directories(dir + "/cfg");
    // This node: id 0xaa, in the peer domain "dom1".
    std::ofstream(dir + "/cfg/node_identity") << "node_id 0x00000000000000aa\nnode_number 3\n";
    std::ofstream(dir + "/cfg/clusters") << "d1d1 dom1\n";
    std::ofstream(dir + "/cfg/current_cluster") << "d1d1\n";
    const char* old = std::getenv("KZ_CFG_DIR");
    if (old) saved = old;
    ::setenv("KZ_CFG_DIR", (dir + "/cfg").c_str(), 1);
    g_asked.clear();
    g_locked.clear();
  }
  void TearDown() override {
    if (saved.empty()) ::unsetenv("KZ_CFG_DIR");
    else ::setenv("KZ_CFG_DIR", saved.c_str(), 1);
    fs::remove_all(dir);
  }
  std::string dir, saved;
};

TEST_F(TableClass, MakesItsTablesShowsThisNodesRowsAndWritesWhatItKeptWhenItGoes) {
  {
    norq_rmf::RMTree tree((dir + "/tree").c_str());
    norq_rmf::RMTable* stored = norq_rmf::RMCreateResourceTable(&tree, "/ZEQ/Gizmo/Resources", kPersRsrc, 3,
                                                                "ResourceHandle", nullptr);
    add_row(stored, 1, "mine", 0xaa);
    add_row(stored, 2, "theirs", 0xbb);
    tree.closeTable(stored);
  }
  norq_rmf::RMTree tree((dir + "/tree").c_str());
  {
    Rmcp rmcp(&tree);
    auto* cls = new Gizmos(&rmcp, true);
    ASSERT_NE(cls->table, nullptr);
    EXPECT_EQ(cls->getResourceTable(), cls->table);
    EXPECT_EQ(cls->table->getFlag(), 2);
    EXPECT_EQ(cls->table->getRowFilter(), "NodeIDs==0x00000000000000aa");
    kz_resource_handle_t mine = handle(1), theirs = handle(2);
    EXPECT_NE(cls->findRcpByHandle(&mine), nullptr);
    EXPECT_EQ(cls->findRcpByHandle(&theirs), nullptr);

    // Row 0 of the class table holds Variety's default.
    Values v;
    rm_attribute_id_t variety = 0;
    cls->getClassAttributeValues(&v, &variety, 1);
    EXPECT_EQ(v.values, (std::vector<std::pair<int, unsigned>>{{0, 1u}}));

    // In sync mode a new row waits in the table object until the class goes.
    add_row(cls->table, 3, "new", 0xaa);
    norq_rmf::RMTree other((dir + "/tree").c_str());
    norq_rmf::RMTable* peek = norq_rmf::RMCreateResourceTable(&other, "/ZEQ/Gizmo/Resources", kPersRsrc, 3,
                                                              "ResourceHandle", nullptr);
    EXPECT_EQ(peek->getRowCount(), 2u);
    other.closeTable(peek);
    delete cls;
  }
  norq_rmf::RMTable* after = norq_rmf::RMCreateResourceTable(&tree, "/ZEQ/Gizmo/Resources", kPersRsrc, 3,
                                                             "ResourceHandle", nullptr);
  EXPECT_EQ(after->getRowCount(), 3u);
  tree.closeTable(after);
}

TEST_F(TableClass, RefusesInTheOrderAskedWithTheManagersErrorsUnderTheClassLock) {
  norq_rmf::RMTree tree((dir + "/tree").c_str());
  Rmcp rmcp(&tree);
  auto* cls = new Gizmos(&rmcp, true);
  g_class = cls;

  Values v;
  rm_attribute_id_t ids[] = {0, 5, 0, -1};
  cls->getClassAttributeValues(&v, ids, 4);
  EXPECT_TRUE(v.completed);
  EXPECT_EQ(v.errors, (std::vector<std::pair<int, int>>{
                          {5, RM_CERR_NO_ATTRIBUTE}, {0, RM_CERR_BAD_VALUE}, {-1, RM_CERR_NO_ATTRIBUTE}}));
  EXPECT_EQ(v.values, (std::vector<std::pair<int, unsigned>>{{0, 1u}}));
  EXPECT_EQ(g_locked, (std::vector<bool>{true, true}));
  g_locked.clear();

  Ids s;
  rm_attribute_value values[] = {{0, KZ_UINT32, {}}, {3, KZ_UINT32, {}}, {0, KZ_UINT32, {}}};
  cls->setClassAttributeValues(&s, values, 3);
  EXPECT_TRUE(s.completed);
  // Variety again: refused as read-only once more, no value of it having been taken.
  EXPECT_EQ(s.items, (std::vector<std::pair<int, int>>{
                         {0, RM_CERR_NOT_SETTABLE}, {3, RM_CERR_NO_ATTRIBUTE}, {0, RM_CERR_NOT_SETTABLE}}));
  EXPECT_EQ(g_locked, (std::vector<bool>{true}));

  EXPECT_EQ(g_asked, (std::vector<std::string>{"trace 11 0", "trace 11 5", "trace 11 0", "trace 11 -1",
                                               "no attribute:getClassAttributeValues",
                                               "repeated:getClassAttributeValues:Variety",
                                               "no attribute:getClassAttributeValues", "trace 12 0", "trace 12 3",
                                               "trace 12 0", "not settable:setClassAttributeValues",
                                               "no attribute:setClassAttributeValues",
                                               "not settable:setClassAttributeValues"}));
  g_class = nullptr;
}

TEST_F(TableClass, EnumeratesItsRowsRecordsATableFailureAndValidatesHandles) {
  norq_rmf::RMTree tree((dir + "/tree").c_str());
  Rmcp rmcp(&tree);
  auto* cls = new Gizmos(&rmcp, true);
  for (std::uint32_t id : {7u, 9u}) {
    add_row(cls->table, id, id == 7 ? "a" : "b", 0xaa);
    kz_resource_handle_t h = handle(id);
    new norq_rmf2v::RMRcp(&h, cls, 1);
  }
  add_row(cls->table, 8, "elsewhere", 0xbb);

  Rows all;
  cls->enumerateResources(&all);
  EXPECT_TRUE(all.completed);
  EXPECT_EQ(all.ids, (std::vector<std::uint32_t>{7, 9}));
  Rows some;
  char select[] = "Name == \"b\"";
  cls->enumerateSelectResources(&some, select);
  EXPECT_TRUE(some.completed);
  EXPECT_EQ(some.ids, (std::vector<std::uint32_t>{9}));
  Rows bad;
  char refused[] = "NoSuchColumn == 1";
  cls->enumerateSelectResources(&bad, refused);
  EXPECT_TRUE(bad.failed);
  EXPECT_FALSE(bad.completed);

  Checked c;
  kz_resource_handle_t hs[] = {handle(9), handle(8)};
  cls->validateResourceHandles(&c, hs, 2);
  EXPECT_TRUE(c.completed);
  EXPECT_EQ(c.items, (std::vector<std::pair<std::uint32_t, int>>{{9, 0}, {8, RM_CERR_NO_RESOURCE}}));
  EXPECT_EQ(g_asked, (std::vector<std::string>{"failed:GizmoRccp::enumerateSelectResources",
                                               "no resource:validateResourceHandles"}));
}

TEST_F(TableClass, AClassWithoutResourcesHasItsClassTableAndTheFrameworksEnumeration) {
  norq_rmf::RMTree tree((dir + "/tree").c_str());
  {
    Rmcp rmcp(&tree);
    auto* cls = new Gizmos(&rmcp, false);
    EXPECT_EQ(cls->table, nullptr);
    EXPECT_EQ(cls->getResourceTable(), nullptr);
    ASSERT_NE(cls->getClassTable(), nullptr);
    Rows none;
    cls->enumerateResources(&none);
    EXPECT_TRUE(none.completed);
    EXPECT_TRUE(none.ids.empty());
    Checked c;
    kz_resource_handle_t h = handle(4);
    cls->validateResourceHandles(&c, &h, 1);
    EXPECT_EQ(c.items, (std::vector<std::pair<std::uint32_t, int>>{{4, RM_CERR_NO_RESOURCE}}));
    EXPECT_TRUE(g_asked.empty());
  }
  // The class table was closed with the class: it opens again with its row.
  norq_rmf::RMTable* t = norq_rmf::RMCreateClassTable(&tree, "/ZEQ/Gizmo/Class", kPersClass, 1, "Variety");
  EXPECT_EQ(t->getRowCount(), 1u);
  tree.closeTable(t);
}

// A class whose clients may name an id more than once: each id is answered
// as often as it is given, each value in a response of its own, from one
// read of the row; a failed read is every valid id's error.
TEST_F(TableClass, EachIdIsAnsweredAsOftenAsGivenInAResponseOfItsOwn) {
  struct Each : norq_rmf2v::RMRcp {
    Each(const kz_resource_handle_t* h, norq_rmf2v::RMRccp* c) : RMRcp(h, c, 1) {}
    void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* r, rm_attribute_id_t* ids, unsigned n) override {
      getAttributeValuesEach(r, ids, n);
    }
  };
  norq_rmf::RMTree tree((dir + "/tree").c_str());
  Rmcp rmcp(&tree);
  auto* cls = new Gizmos(&rmcp, true);
  add_row(cls->table, 7, "a", 0xaa);
  kz_resource_handle_t h7 = handle(7), h8 = handle(8);
  auto* stored = new Each(&h7, cls);
  auto* missing = new Each(&h8, cls);

  Values v;
  rm_attribute_id_t ids[] = {2, 5, 2, 0};
  stored->getAttributeValues(&v, ids, 4);
  EXPECT_TRUE(v.completed);
  EXPECT_EQ(v.batches, (std::vector<unsigned>{1, 1, 1}));
  ASSERT_EQ(v.values.size(), 3u);
  EXPECT_EQ(v.values[0], (std::pair<int, unsigned>{2, 0xaau}));
  EXPECT_EQ(v.values[1], (std::pair<int, unsigned>{2, 0xaau}));
  EXPECT_EQ(v.values[2].first, 0);
  EXPECT_EQ(v.errors, (std::vector<std::pair<int, int>>{{5, RM_CERR_NO_ATTRIBUTE}}));

  Values none;
  rm_attribute_id_t twice[] = {1, 0, 1};
  missing->getAttributeValues(&none, twice, 3);
  EXPECT_TRUE(none.completed);
  EXPECT_TRUE(none.values.empty());
  EXPECT_EQ(none.errors,
            (std::vector<std::pair<int, int>>{{1, RM_CERR_NO_RESOURCE}, {0, RM_CERR_NO_RESOURCE}, {1, RM_CERR_NO_RESOURCE}}));
  delete cls;
}

// The daemon's tree follows the node in and out of a domain: each switch
// closes the tree it replaces once no class holds a table of it, so a
// hundred onlines and offlines leave as many trees open as the first.
TEST_F(TableClass, ATreeReplacedBySetTreeIsClosedOnceNoClassHoldsItsTables) {
  const char* old = std::getenv("KZ_TAV_VAR_DIR");
  std::string saved_var = old ? old : "";
  ::setenv("KZ_TAV_VAR_DIR", dir.c_str(), 1);
  const int before = norq_rmf::RMTree::openTrees();
  {
    struct Switching : norq_rmf2v::RMRmcp {
      Switching() : RMRmcp("ZEQ.TableClassTest", 1, nullptr, 0, 1) {}
      ~Switching() override { cleanup(); }
    } rmcp;
    rmcp.setTree(rmcp.openClusterTree("IW"));
    const int first = norq_rmf::RMTree::openTrees();
    for (int cycle = 0; cycle < 100; ++cycle) {
      rmcp.setTree(rmcp.openClusterTree("d1d1"));
      delete new Gizmos(&rmcp, true);
      rmcp.setTree(rmcp.openClusterTree("IW"));
    }
    EXPECT_EQ(norq_rmf::RMTree::openTrees(), first);

    // A class made on the domain's tree and deleted after the switch: its
    // tables stay usable until then, and the tree goes at the next switch.
    rmcp.setTree(rmcp.openClusterTree("d1d1"));
    auto* cls = new Gizmos(&rmcp, true);
    norq_rmf::RMTree* domainTree = rmcp.getTree();
    rmcp.setTree(rmcp.openClusterTree("IW"));
    EXPECT_EQ(norq_rmf::RMTree::openTrees(), first + 1);
    EXPECT_EQ(cls->table->getTree(), domainTree);
    add_row(cls->table, 5, "late", 0xaa);
    delete cls;
    rmcp.setTree(rmcp.openClusterTree("IW"));
    EXPECT_EQ(norq_rmf::RMTree::openTrees(), first);
  }
  EXPECT_EQ(norq_rmf::RMTree::openTrees(), before);
  if (saved_var.empty()) ::unsetenv("KZ_TAV_VAR_DIR");
  else ::setenv("KZ_TAV_VAR_DIR", saved_var.c_str(), 1);
}

// The memory side of the same: every online and every offline of the domain
// manager switches its tree and makes its classes anew, and a hundred such
// cycles leave the heap in use where it was after the first few.
TEST_F(TableClass, AHundredTreeSwitchesLeaveTheHeapInUseFlat) {
  const char* old = std::getenv("KZ_TAV_VAR_DIR");
  std::string saved_var = old ? old : "";
  ::setenv("KZ_TAV_VAR_DIR", dir.c_str(), 1);
  {
    struct Switching : norq_rmf2v::RMRmcp {
      Switching() : RMRmcp("ZEQ.TableClassTest", 1, nullptr, 0, 1) {}
      ~Switching() override { cleanup(); }
    } rmcp;
    auto cycle = [&] {
      rmcp.setTree(rmcp.openClusterTree("d1d1"));
      delete new Gizmos(&rmcp, true);
      rmcp.setTree(rmcp.openClusterTree("IW"));
    };
    rmcp.setTree(rmcp.openClusterTree("IW"));
    for (int i = 0; i < 10; ++i) cycle();
    const std::size_t settled = ::mallinfo2().uordblks;
    for (int i = 0; i < 100; ++i) cycle();
    const std::size_t after = ::mallinfo2().uordblks;
    // One tree kept per cycle is some kilobytes; a hundred of them would be
    // far above this.
    EXPECT_LT(after, settled + 16 * 1024) << "in use after 10 cycles " << settled << ", after 110 " << after;
  }
  if (saved_var.empty()) ::unsetenv("KZ_TAV_VAR_DIR");
  else ::setenv("KZ_TAV_VAR_DIR", saved_var.c_str(), 1);
}

}  // namespace

namespace {

// A start or a stop of monitoring lets an exception of its run out, for the
// framework to answer the request with its error (an enable drops it).
class ThrowingGizmos : public Gizmos {
 public:
  using Gizmos::Gizmos;
  void reportDynAttributeValues(rm_attribute_id_t*, unsigned, norq_rmf2v::RMAttributeValueResponse*) override {
    throw std::runtime_error("the report failed");
  }
};

TEST_F(TableClass, AStartOfMonitoringLetsAnExceptionOut) {
  norq_rmf::RMTree tree((dir + "/tree").c_str());
  Rmcp rmcp(&tree);
  auto* cls = new ThrowingGizmos(&rmcp, false);
  Values v;
  rm_monitoring_data m{0, 0};
  EXPECT_THROW(cls->startMonitoringClassAttrs(&v, &m, 1), std::runtime_error);
  EXPECT_FALSE(v.completed) << "the framework ends the response";
}

}  // namespace
