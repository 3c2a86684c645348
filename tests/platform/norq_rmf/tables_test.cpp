// Guards the registry trees and tables the framework builds on: the class table
// always holds its one row with the definitions' defaults, a resource table's
// row filter hides other nodes' rows from enumeration and selection, every
// user of a table in the process sees each other's changes, sync mode writes
// nothing until sync or a read, and rows survive reopening the tree (the files
// are the registry's own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"

namespace {

namespace fs = std::filesystem;
using norq_rmf::RMTable;
using norq_rmf::RMTree;

kz_value_t u32(std::uint32_t v) {
  kz_value_t x{};
  x.val_uint32 = v;
  return x;
}
// The value only borrows s, so the string must outlive every use of the returned value. The cast
// is there because ptr_char is not a pointer to const.
kz_value_t text(const char* s) {
  kz_value_t x{};
  x.ptr_char = const_cast<char*>(s);
  return x;
}

// Kept at namespace scope because kClassDefs below stores its address.
const kz_value_t kDefaultLevel = u32(42);
// Level brings a default (one value, 42) and Label brings none; the class table test expects them
// to read back as 42 and as an empty string.
const RMPersAttrDefs kClassDefs[] = {
    {"Level", KZ_UINT32, nullptr, &kDefaultLevel, 1, 0x0b, {2}},
    {"Label", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x0b, {2}},
};
// The column names here are repeated as strings in add(), in the row filter and in the selections
// of the tests, so a renamed column has to change in all of them.
const RMPersAttrDefs kRsrcDefs[] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, {2}},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}},
    {"NodeIDs", KZ_UINT64, nullptr, nullptr, 0, 0x32, {2}},
};

// Gives each test a fresh directory of its own, so the tables one test creates are not found by
// the next.
class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/norq_rmf_tables_XXXXXX";
    // A fatal failure in SetUp keeps the test body from running, so no test opens a tree on an
    // empty path.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  // Adds one row. Everything the value pointers refer to, except the name's text, is local to this
  // call, so those pointers are good only until addRow returns.
  void add(RMTable* t, const char* name, std::uint32_t id, std::uint64_t node) {
    kz_resource_handle_t h{};
    // The tests that look a row up by handle set the same header and id3 again; a different header
    // there would name a different resource.
    h.header = 5;
    h.id3 = id;
    kz_value_t n = text(name), hv{}, nv{};
    hv.ptr_rsrc_handle = &h;
    nv.val_uint64 = node;
    // Names and values are matched by position in these two arrays, not by the order of kRsrcDefs,
    // where Name comes first.
    const char* names[] = {"ResourceHandle", "Name", "NodeIDs"};
    const kz_value_t* vals[] = {&hv, &n, &nv};
    t->addRow(names, vals, nullptr, 3);
  }
  std::string dir;
};

TEST_F(Tables, ClassTableHasItsRowWithDefaultsAndKeepsChanges) {
  {
    // The block destroys this tree before the second one is opened, so the 7 read at the end must
    // have come from the files.
    RMTree tree(dir.c_str());
    RMTable* t = norq_rmf::RMCreateClassTable(&tree, "/ZEQ/Test/Class", kClassDefs, 2, "Variety");
    ASSERT_EQ(t->getRowCount(), 1u);
    kz_value_t level{}, label{};
    t->getFieldsByIndexV(0, 2, "Level", &level, "Label", &label);
    EXPECT_EQ(level.val_uint32, 42u);
    EXPECT_STREQ(label.ptr_char, "");
    // The string read from the table is released by the reader, here and in the filter test.
    std::free(label.ptr);
    // The single row is addressed by the key 0. Only Level is named in the update, which takes it
    // from 42 to 7.
    kz_value_t key = u32(0), nl = u32(7);
    const char* names[] = {"Level"};
    const kz_value_t* vals[] = {&nl};
    EXPECT_TRUE(t->setFieldsByKey(key, KZ_UINT32, names, vals, 1));
    tree.closeTable(t);
  }
  // The file name is the table path without its leading slash and with the other slashes turned
  // into commas.
  EXPECT_TRUE(fs::exists(fs::path(dir) / "ZEQ,Test,Class"));
  RMTree again(dir.c_str());
  RMTable* t = norq_rmf::RMCreateClassTable(&again, "/ZEQ/Test/Class", kClassDefs, 2, "Variety");
  EXPECT_EQ(t->getRowCount(), 1u) << "a second creation must not add a second row";
  kz_value_t level{};
  t->getFieldsByIndexV(0, 1, "Level", &level);
  EXPECT_EQ(level.val_uint32, 7u);
  again.closeTable(t);
}

TEST_F(Tables, RowFilterHidesOtherNodesRows) {
  RMTree tree(dir.c_str());
  auto* t = norq_rmf::RMCreateResourceTable(&tree, "/ZEQ/Test/Resources", kRsrcDefs, 3, "ResourceHandle",
                                            "NodeIDs==0x0000000000000011");
  // Both adds go through the same filtered table: node 0x11 matches the filter and 0x22 does not,
  // so one of two rows is counted.
  add(t, "mine", 1, 0x11);
  add(t, "theirs", 2, 0x22);
  EXPECT_EQ(t->getRowCount(), 1u);
  auto handles = t->getHandles(nullptr);
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ(handles[0].id3, 1u);
  // The row exists, as the key read below shows, so the empty answer comes from the row filter and
  // not from a missing name.
  EXPECT_TRUE(t->getHandles("Name == \"theirs\"").empty());
  // The key read is not filtered: the framework reads a resource by its handle.
  kz_resource_handle_t h2{};
  h2.header = 5;
  h2.id3 = 2;
  kz_value_t key{}, name{};
  key.ptr_rsrc_handle = &h2;
  const char* names[] = {"Name"};
  kz_value_t* vals[] = {&name};
  ASSERT_TRUE(t->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, vals, 1));
  EXPECT_STREQ(name.ptr_char, "theirs");
  std::free(name.ptr);
  // An unknown column in a selection is an error, not a selection that matches nothing.
  EXPECT_THROW(t->select(nullptr, 0, "NoSuchColumn == 1"), norq_base::CErrorException);
  tree.closeTable(t);
}

TEST_F(Tables, UsersOfOneTableSeeEachOthersChanges) {
  RMTree tree(dir.c_str());
  auto* a = norq_rmf::RMCreateResourceTable(&tree, "/ZEQ/Test/Resources", kRsrcDefs, 3, "ResourceHandle", nullptr);
  // Opened for writing because the row is deleted through this second user.
  RMTable* b = tree.openServerTable("/ZEQ/Test/Resources", SR_MODE_WRITE);
  add(a, "one", 1, 0);
  EXPECT_EQ(b->getRowCount(), 1u);
  kz_resource_handle_t h{};
  h.header = 5;
  h.id3 = 1;
  EXPECT_TRUE(b->deleteRowByHandle(h));
  EXPECT_EQ(a->getRowCount(), 0u);
  // The row went with the first delete, so deleting it again answers false and does not throw.
  EXPECT_FALSE(b->deleteRowByHandle(h));
  tree.closeTable(b);
  tree.closeTable(a);
  // Opening does not create: a path no one created a table for throws.
  EXPECT_THROW(tree.openServerTable("/ZEQ/None/Resources", SR_MODE_READ), norq_rmf::RMNoTable);
}

TEST_F(Tables, SyncModeHoldsChangesUntilSyncOrARead) {
  RMTree tree(dir.c_str());
  auto* t = norq_rmf::RMCreateResourceTable(&tree, "/ZEQ/Test/Resources", kRsrcDefs, 3, "ResourceHandle", nullptr);
  t->setSyncMode(1);
  add(t, "later", 9, 0);
  {
    // A second tree on the same directory stands in for an outside reader; it is expected to see
    // only what t has written out.
    RMTree other(dir.c_str());
    RMTable* o = other.openServerTable("/ZEQ/Test/Resources", SR_MODE_READ);
    EXPECT_EQ(o->getRowCount(), 0u) << "a change in sync mode reached the file before sync";
    other.closeTable(o);
  }
  // The return value matches the one row held back so far.
  EXPECT_EQ(t->sync(), 1u);
  {
    RMTree other(dir.c_str());
    RMTable* o = other.openServerTable("/ZEQ/Test/Resources", SR_MODE_READ);
    EXPECT_EQ(o->getRowCount(), 1u);
    other.closeTable(o);
  }
  // No sync follows this add. The count still has to be 2, the synced row plus the held one,
  // because a read writes out what is pending.
  add(t, "read-flushes", 10, 0);
  EXPECT_EQ(t->getRowCount(), 2u);
  tree.closeTable(t);
}

}  // namespace
