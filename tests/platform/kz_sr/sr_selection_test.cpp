// Guards the registry's selection strings: the expression language over a table's
// columns (comparisons, logic, sets and arrays, patterns), bound positional variables
// checked against the column's type, and clear codes for what cannot be used.
#include "tests/platform/kz_sr/registry_fixture.h"

namespace {

using kz::test::column;
using kz::test::last_error_text;
using kz::test::RegistryTest;

class SelectionTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    sr_column_struct_t cols[] = {column("ResourceHandle", KZ_RSRC_HANDLE_PTR, SR_PRIMARY_KEY), column("Name", KZ_CHAR_PTR),
                                 column("NodeIDs", KZ_UINT64), column("Weight", KZ_FLOAT64), column("Level", KZ_INT32),
                                 column("List", KZ_INT32_ARRAY)};
    ASSERT_EQ(sr_create_table_1(tree_, "/SR/Sel", cols, 6, 2, &t_), 0) << last_error_text();
    for (std::uint32_t i = 0; i < 6; ++i) {
      kz_resource_handle_t h{0x10, 0, i, 0, 0, 0};
      std::string name = "node" + std::to_string(i);
      kz_value_t hv{}, nv{}, idv{}, wv{}, lv{};
      hv.ptr_rsrc_handle = &h;
      nv.ptr_char = name.data();
      idv.val_uint64 = 0xABCD000000000000ull + i;
      wv.val_float64 = i * 0.5;
      lv.val_int32 = static_cast<std::int32_t>(i) - 3;
      const char* names[] = {"ResourceHandle", "Name", "NodeIDs", "Weight", "Level"};
      const kz_value_t* values[] = {&hv, &nv, &idv, &wv, &lv};
      ASSERT_EQ(sr_add_row_1(t_, names, values, 5), 0) << last_error_text();
    }
  }
  int count(const char* selection, int* rc_out = nullptr, const sr_binding_t* b = nullptr, std::uint32_t nb = 0) {
    sr_opaque_handle_t r = 0;
    int rc = sr_select_bound_1(t_, nullptr, 0, &r, selection, b, nb);
    if (rc_out) *rc_out = rc;
    if (rc) return -1;
    sr_table_metadata_t* md = nullptr;
    sr_get_table_metadata_1(r, 0, &md);
    int n = static_cast<int>(md->number_of_rows);
    sr_free_table_metadata_1(md);
    sr_close_table_1(r);
    return n;
  }
  sr_opaque_handle_t t_ = 0;
};

TEST_F(SelectionTest, SimpleFormsSelectTheRightRows) {
  struct Case {
    const char* selection;
    int rows;
  } cases[] = {
      {nullptr, 6},
      {"", 6},
      {"Name == 'node3'", 1},
      {"Name==\"node3\"", 1},
      {"Name != 'node3'", 5},
      {"Level < 0", 3},
      {"Level >= -1", 4},
      {"(Level > -3) && (Level <= 1)", 4},
      {"Level > -3 && Level <= 1 && Name != 'node2'", 3},
      {"((Level > 0))", 2},
      {"NodeIDs == 0xABCD000000000004", 1},
      {"NodeIDs > 12379550950711361538", 3},
      {"NodeIDs > 0xABCD000000000002", 3},
      {"Weight >= 1.5", 3},
      {"Weight < 1", 2},
      {"ResourceHandle == \"0x0010 0x0000 0x00000002 0x00000000 0x00000000 0x00000000\"", 1},
      {"ResourceHandle != '16 0 2 0 0 0'", 5},
      {"Level == 1 || Level == 2", 2},
      {"!(Level < 0) && Name != 'node5'", 2},
      {"NodeIDs |< {0xABCD000000000001, 0xABCD000000000003}", 2},
      {"Level IN {-3..-2, 2}", 3},
      {"Name ?= \"node*\"", 6},
      {"Name ?= 'node[0-2]'", 0},
      {"List == 3", 0},
      {"Level + 3 == NodeIDs - 0xABCD000000000000", 6},
  };
  for (const auto& c : cases) {
    int rc = 0;
    EXPECT_EQ(count(c.selection, &rc), c.rows) << (c.selection ? c.selection : "(none)") << ": " << last_error_text();
  }
}

TEST_F(SelectionTest, BoundVariablesAndUnsupportedForms) {
  kz_resource_handle_t h{0x10, 0, 4, 0, 0, 0};
  sr_binding_t b[2] = {};
  b[0].name = "RH";
  b[0].type = KZ_RSRC_HANDLE_PTR;
  b[0].value.ptr_rsrc_handle = &h;
  b[1].name = "S";
  b[1].type = KZ_CHAR_PTR;
  b[1].value.ptr_char = const_cast<char*>("node1");
  EXPECT_EQ(count("ResourceHandle == $RH", nullptr, b, 2), 1);
  EXPECT_EQ(count("(Name==$S) || (Name=='node2')", nullptr, b, 2), 2);
  EXPECT_EQ(count("Name==$S", nullptr, b, 2), 1);

  struct Case {
    const char* selection;
    int code;
  } cases[] = {
      {"Name == $RH", SR_BAD_VARIABLE_TYPE},
      {"Name == $Missing", SR_BAD_VARIABLE_TYPE},
      {"NoSuchColumn == 1", SR_COLUMN_NOT_FOUND},
      {"Name == 5", SR_BAD_SELECTION},
      {"Level == 'x'", SR_BAD_SELECTION},
      {"Name@P == 'x'", SR_BAD_SELECTION},
      {"Level = 1", SR_BAD_SELECTION},
      {"Level == ", SR_BAD_SELECTION},
      {"(Level == 1", SR_BAD_SELECTION},
      {"Level == 99999999999999999999999", SR_BAD_SELECTION},
  };
  for (const auto& c : cases) {
    int rc = 0;
    count(c.selection, &rc, b, 2);
    EXPECT_EQ(rc, c.code) << c.selection;
  }
  int rc = 0;
  count("Level == 1 ||", &rc);
  EXPECT_NE(last_error_text().find("position 14"), std::string::npos) << "the engine's explanation is kept: " << last_error_text();

  // Deleting by a bound variable.
  EXPECT_EQ(sr_delete_rows_bound_1(t_, "ResourceHandle == $RH", b, 1), 0) << last_error_text();
  EXPECT_EQ(count(nullptr), 5);
  EXPECT_EQ(sr_delete_rows_bound_1(t_, "ResourceHandle == $RH", b, 1), SR_NO_MATCH);
}

}  // namespace
