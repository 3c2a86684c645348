// The enumeration of a class whose resources are its table's rows: every row,
// the rows a selection matches, and a selection the table refuses ending the
// response with its error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_table_rows.h"

namespace {

// Keeps only id3 of each handle, which is enough to tell the rows apart because the test gives
// each row its own id3.
struct Rows : norq_rmf2v::RMEnumResourcesResponse {
  Rows() : RMEnumResourcesResponse(norq_rmf2v::RMRequestContext{}) {}
  std::vector<std::uint32_t> ids;
  bool completed = false;
  bool failed = false;
  void EnumerateResourcesResponse(const kz_resource_handle_t* h) override { ids.push_back(h->id3); }
  void ResponseComplete() override { completed = true; }
  // An error response that carries a null error leaves failed false, so the test demands a real
  // error object.
  void ResponseCompleteError(const cu_error_t* e) override { failed = e != nullptr; }
};

const RMPersAttrDefs kDefs[] = {
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, {2}},
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}},
};

TEST(TableRows, EveryRowOrTheSelectedOnesAndARefusedSelectionEndsWithItsError) {
  char tmpl[] = "/tmp/norq_rmf2v_rows_XXXXXX";
  // mkdtemp overwrites the X's in place, so tmpl must be a writable array; from here on it holds
  // the directory's real path.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  {
    norq_rmf::RMTree tree(tmpl);
    norq_rmf::RMTable* t =
        norq_rmf::RMCreateResourceTable(&tree, "/ZEQ/Rows/Resources", kDefs, 2, "ResourceHandle", nullptr);
    for (std::uint32_t id : {7u, 9u}) {
      kz_resource_handle_t h{};
      h.header = 5;
      h.id3 = id;
      kz_value_t hv{}, nv{};
      hv.ptr_rsrc_handle = &h;
      std::string name = "r" + std::to_string(id);
      nv.ptr_char = name.data();
      // Names and values pair up by index, here in the reverse of the kDefs order.
      const char* names[] = {"ResourceHandle", "Name"};
      const kz_value_t* vals[] = {&hv, &nv};
      t->addRow(names, vals, nullptr, 2);
    }
    Rows all;
    norq_rmf2v::RMEnumerateTableRows(t, &all, nullptr);
    EXPECT_EQ(all.ids, (std::vector<std::uint32_t>{7, 9}));
    EXPECT_TRUE(all.completed);

    // A fresh collector for each enumeration, since ids and flags accumulate: reusing the first
    // would give 7, 9, 9.
    Rows some;
    norq_rmf2v::RMEnumerateTableRows(t, &some, "Name == \"r9\"");
    EXPECT_EQ(some.ids, (std::vector<std::uint32_t>{9}));
    EXPECT_TRUE(some.completed);

    Rows bad;
    norq_rmf2v::RMEnumerateTableRows(t, &bad, "NoSuchColumn == 1");
    EXPECT_TRUE(bad.failed);
    EXPECT_FALSE(bad.completed);
    tree.closeTable(t);
  }
  // Runs after the inner block has destroyed the tree, whose directory this deletes.
  std::filesystem::remove_all(tmpl);
}

}  // namespace
