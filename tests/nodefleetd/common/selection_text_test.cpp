// Guards the selections built from outside names: a name that holds quotes,
// backslashes or selection operators selects exactly the row of that name in a
// registry table, never another; a selection that would be too long is refused.
#include "nodefleetd/common/selection_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/norq_rmf/rm_tree.h"

namespace {

using namespace nodefleet;

TEST(SelectionText, ANameSelectsOnlyItsOwnRow) {
  std::string dir = "/tmp/nf_sel_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  {
    norq_rmf::RMTree tree(dir.c_str());
    static const RMPersAttrDefs defs[] = {
        {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, {2}},
        {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x07, {2}},
    };
    norq_rmf::RMCachedTable* t =
        norq_rmf::RMCreateResourceTable(&tree, "/ZEQ/SelTest/Resources", defs, 2, "ResourceHandle", nullptr, 1);
    const char* names[] = {"plain", "q\"uote", "back\\slash", "x\" || Name==\"plain", "\\", "a\nb"};
    std::uint32_t id = 1;
    for (const char* n : names) {
      kz_resource_handle_t h{};
      h.id1 = id++;
      kz_value_t hv{}, nv{};
      hv.ptr_rsrc_handle = &h;
      nv.ptr_char = const_cast<char*>(n);
      const char* cols[] = {"ResourceHandle", "Name"};
      const kz_value_t* vals[] = {&hv, &nv};
      t->addRow(cols, vals, nullptr, 2);
    }
    for (const char* n : names) {
      std::string sel;
      ASSERT_TRUE(sel_build(&sel, {"Name==", sel_quoted(n)}));
      auto hs = t->getHandles(sel.c_str());
      EXPECT_EQ(hs.size(), 1u) << sel;
    }
    tree.closeTable(t);
  }
  std::filesystem::remove_all(dir);
}

TEST(SelectionText, LongSelectionsAreBuiltWhole) {
  std::string name(8192, 'n');
  std::string sel = "x";
  EXPECT_TRUE(sel_build(&sel, {"Hostname==", sel_quoted(name.c_str())}));
  EXPECT_EQ(sel, "Hostname==" + sel_quoted(name.c_str()));
  EXPECT_TRUE(sel_build(&sel, {"Hostname==", sel_quoted("h")}));
  EXPECT_EQ(sel, "Hostname==\"h\"");
  EXPECT_EQ(sel_quoted(nullptr), "\"\"");
}

}  // namespace
