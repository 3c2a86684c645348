// Guards the registry calls: a table goes through create, add, select, get, set by key,
// delete rows, add columns, list and drop with the values intact, and every misuse gives
// its documented code with a text in the thread's error object.
#include "tests/platform/kz_sr/registry_fixture.h"

#include <set>

namespace {

using kz::test::column;
using kz::test::i32_value;
using kz::test::last_error_text;
using kz::test::RegistryTest;
using kz::test::text_value;

std::uint32_t rows_of(sr_opaque_handle_t t) {
  sr_table_metadata_t* md = nullptr;
  EXPECT_EQ(sr_get_table_metadata_1(t, 0, &md), 0);
  std::uint32_t n = md ? md->number_of_rows : 0;
  sr_free_table_metadata_1(md);
  return n;
}

TEST_F(RegistryTest, RoundTripThroughTheCalls) {
  sr_opaque_handle_t t = make_simple();
  ASSERT_NE(t, 0u);

  // Row with every kind of value.
  kz_value_t name = text_value("node1"), count = i32_value(7), size{};
  size.val_uint64 = 0xFFFFFFFFFFull * 3;
  auto* tags = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(2)));
  tags->count = 2;
  tags->elements[0].ptr_char = const_cast<char*>("a,b");
  tags->elements[1].ptr_char = nullptr;
  kz_value_t tagv{};
  tagv.ptr_array = tags;
  const char* names[] = {"Name", "Count", "Size", "Tags"};
  const kz_value_t* values[] = {&name, &count, &size, &tagv};
  ASSERT_EQ(sr_add_row_1(t, names, values, 4), 0) << last_error_text();
  std::free(tags);
  ASSERT_EQ(add(t, "node2", 9), 0);
  const char* only_name[] = {"Name"};
  const kz_value_t* only_name_v[] = {&name};
  kz_value_t name3 = text_value("node3");
  only_name_v[0] = &name3;
  ASSERT_EQ(sr_add_row_1(t, only_name, only_name_v, 1), 0);

  // Metadata: key first, default kept, counters.
  sr_table_metadata_t* md = nullptr;
  ASSERT_EQ(sr_get_table_metadata_1(t, 1, &md), 0);
  EXPECT_STREQ(md->table_name, "/SR/ZEQ/Test/Resources");
  EXPECT_EQ(md->number_of_columns, 4u);
  EXPECT_EQ(md->number_of_rows, 3u);
  EXPECT_EQ(md->table_change_counter, 4u) << "create and three rows are four commits";
  EXPECT_STREQ(md->column_definitions[0].name, "Name") << "the primary key column must come first";
  EXPECT_EQ(md->column_definitions[0].qualifier, SR_PRIMARY_KEY);
  EXPECT_STREQ(md->column_definitions[1].name, "Count");
  EXPECT_EQ(md->column_definitions[1].default_value.val_int32, -1);
  sr_free_table_metadata_1(md);

  // Fields read back exactly, from a freshly opened handle.
  sr_opaque_handle_t r = 0;
  ASSERT_EQ(sr_open_table_1(tree_, "/SR/ZEQ/Test/Resources", SR_MODE_READ, &r), 0);
  kz_value_t got_name{}, got_size{}, got_tags{}, got_count{};
  kz_value_t* outs[] = {&got_name, &got_count, &got_size, &got_tags};
  ASSERT_EQ(sr_get_fields_by_index_1(r, 0, names, outs, 4), 0);
  EXPECT_STREQ(got_name.ptr_char, "node1");
  EXPECT_EQ(got_count.val_int32, 7);
  EXPECT_EQ(got_size.val_uint64, 0xFFFFFFFFFFull * 3);
  ASSERT_NE(got_tags.ptr_array, nullptr);
  ASSERT_EQ(got_tags.ptr_array->count, 2u);
  EXPECT_STREQ(got_tags.ptr_array->elements[0].ptr_char, "a,b");
  EXPECT_EQ(got_tags.ptr_array->elements[1].ptr_char, nullptr);
  std::free(got_name.ptr);
  std::free(got_tags.ptr);  // one block holds the array and its texts
  kz_value_t c3{};
  ASSERT_EQ(sr_get_field_by_index_1(r, 2, "Count", &c3), 0);
  EXPECT_EQ(c3.val_int32, -1) << "a column not given must take its default";

  // Select a column of the matching rows.
  sr_opaque_handle_t sel = 0;
  const char* cnt[] = {"Count"};
  ASSERT_EQ(sr_select_1(r, cnt, 1, &sel, "Count > 7"), 0) << last_error_text();
  EXPECT_EQ(rows_of(sel), 1u);
  kz_value_t v{};
  ASSERT_EQ(sr_get_field_by_index_1(sel, 0, "Count", &v), 0);
  EXPECT_EQ(v.val_int32, 9);
  EXPECT_EQ(sr_get_field_by_index_1(sel, 0, "Name", &v), SR_COLUMN_NOT_FOUND) << "only the selected columns belong to a result";
  EXPECT_EQ(sr_get_field_by_index_1(sel, 1, "Count", &v), SR_ROW_NOT_FOUND);

  // Set by key, then delete by selection.
  kz_value_t key = text_value("node2"), newcount = i32_value(100);
  const kz_value_t* nv[] = {&newcount};
  ASSERT_EQ(sr_set_fields_by_key_1(t, key, cnt, nv, 1), 0) << last_error_text();
  ASSERT_EQ(sr_get_field_by_index_1(t, 1, "Count", &v), 0);
  EXPECT_EQ(v.val_int32, 100);
  EXPECT_EQ(rows_of(r), 3u) << "an open read handle keeps the table as it was";
  ASSERT_EQ(sr_delete_rows_1(t, "Name == 'node1'"), 0) << last_error_text();
  EXPECT_EQ(rows_of(t), 2u);

  // Add a column: rows take its default.
  sr_column_struct_t extra = column("Note", KZ_CHAR_PTR);
  extra.default_value.ptr_char = const_cast<char*>("none");
  ASSERT_EQ(sr_add_columns_1(t, &extra, 1), 0) << last_error_text();
  ASSERT_EQ(sr_get_field_by_index_1(t, 0, "Note", &v), 0);
  EXPECT_STREQ(v.ptr_char, "none");

  // List and drop.
  sr_opaque_handle_t t2 = make_simple("/SR/ZEQ/Other");
  ASSERT_NE(t2, 0u);
  char** list = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(sr_list_tables_1(tree_, "/SR/ZEQ", &list, &n), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(list[0], "/SR/ZEQ/Other");
  EXPECT_STREQ(list[1], "/SR/ZEQ/Test/Resources");
  sr_free_table_list_1(list, n);
  ASSERT_EQ(sr_list_tables_1(tree_, "/SR/ZEQ/Test", &list, &n), 0);
  EXPECT_EQ(n, 1u);
  sr_free_table_list_1(list, n);
  ASSERT_EQ(sr_delete_table_1(tree_, "/SR/ZEQ/Other"), 0);
  EXPECT_EQ(sr_delete_table_1(tree_, "/SR/ZEQ/Other"), SR_NO_SUCH_TABLE);
  EXPECT_EQ(add(t2, "late", 1), SR_NO_SUCH_TABLE) << "a change to a dropped table must not bring it back";
  EXPECT_EQ(sr_close_table_1(r), 0);
  EXPECT_EQ(sr_get_field_by_index_1(sel, 0, "Count", &v), SR_BAD_HANDLE) << "closing a table closes its results";
}

TEST_F(RegistryTest, CodesForMisuse) {
  sr_opaque_handle_t t = make_simple();
  ASSERT_EQ(add(t, "a", 1), 0);
  struct Case {
    const char* what;
    int got, want;
  };
  sr_opaque_handle_t x = 0;
  sr_column_struct_t nokey[] = {column("A", KZ_INT32)};
  sr_column_struct_t twokeys[] = {column("A", KZ_INT32, SR_PRIMARY_KEY), column("B", KZ_INT32, SR_PRIMARY_KEY)};
  sr_column_struct_t dup[] = {column("A", KZ_INT32, SR_PRIMARY_KEY), column("A", KZ_INT32)};
  sr_column_struct_t badtype[] = {column("A", static_cast<kz_data_type_t>(40), SR_PRIMARY_KEY)};
  sr_column_struct_t sdnodef[] = {column("A", KZ_INT32, SR_PRIMARY_KEY), column("S", KZ_SD_PTR)};
  sr_column_struct_t newkey = column("K2", KZ_INT32, SR_PRIMARY_KEY);
  sr_column_struct_t dupcol = column("Count", KZ_INT32);
  kz_value_t k = text_value("zzz"), one = i32_value(1);
  const char* cnt[] = {"Count"};
  const char* nosuch[] = {"NoSuch"};
  const kz_value_t* vals[] = {&one};
  Case cases[] = {
      {"table exists", sr_create_table_1(tree_, "/SR/ZEQ/Test/Resources", dup, 1, 2, &x), SR_TABLE_EXISTS},
      {"no primary key", sr_create_table_1(tree_, "/SR/T1", nokey, 1, 2, &x), SR_NO_PRIMARY_KEY},
      {"no columns", sr_create_table_1(tree_, "/SR/T1", nokey, 0, 2, &x), SR_NO_PRIMARY_KEY},
      {"two keys", sr_create_table_1(tree_, "/SR/T1", twokeys, 2, 2, &x), SR_DUPLICATE_KEY},
      {"duplicate column", sr_create_table_1(tree_, "/SR/T1", dup, 2, 2, &x), SR_DUPLICATE_COLUMN},
      {"bad type", sr_create_table_1(tree_, "/SR/T1", badtype, 1, 2, &x), SR_BAD_COLUMN},
      {"sd without definition", sr_create_table_1(tree_, "/SR/T1", sdnodef, 2, 2, &x), SR_BAD_COLUMN},
      {"path with ..", sr_create_table_1(tree_, "/SR/../etc/T", twokeys, 1, 2, &x), SR_BAD_PATH},
      {"path with comma", sr_create_table_1(tree_, "/SR/a,b", twokeys, 1, 2, &x), SR_BAD_PATH},
      {"not mounted", sr_open_table_1(tree_, "/Other/T", 1, &x), SR_BAD_PATH},
      {"no such table", sr_open_table_1(tree_, "/SR/Missing", 1, &x), SR_NO_SUCH_TABLE},
      {"duplicate key", add(t, "a", 2), SR_DUPLICATE_KEY},
      {"key missing", sr_add_row_1(t, cnt, vals, 1), SR_NO_PRIMARY_KEY},
      {"unknown column", sr_add_row_1(t, nosuch, vals, 1), SR_COLUMN_NOT_FOUND},
      {"key not found", sr_set_fields_by_key_1(t, k, cnt, vals, 1), SR_KEY_NOT_FOUND},
      {"no row matches", sr_delete_rows_1(t, "Count == 12345"), SR_NO_MATCH},
      {"second key column", sr_add_columns_1(t, &newkey, 1), SR_DUPLICATE_KEY},
      {"existing column", sr_add_columns_1(t, &dupcol, 1), SR_DUPLICATE_COLUMN},
      {"closed handle", sr_add_row_1(0x7777, cnt, vals, 1), SR_BAD_HANDLE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(add(t, "b", 1), 0);

  // A failed call leaves a text for the administrator.
  EXPECT_EQ(sr_open_table_1(tree_, "/SR/Missing", 1, &x), SR_NO_SUCH_TABLE);
  EXPECT_NE(last_error_text().find("/SR/Missing"), std::string::npos) << last_error_text();

  // Read-only handle and read-only mount refuse changes.
  sr_opaque_handle_t ro = 0;
  ASSERT_EQ(sr_open_table_1(tree_, "/SR/ZEQ/Test/Resources", SR_MODE_READ, &ro), 0);
  EXPECT_EQ(add(ro, "c", 1), SR_PERMISSION_DENIED);
  sr_opaque_handle_t tree2 = 0;
  ASSERT_EQ(sr_open_tree_1(&tree2, 0, 0, 0), 0);
  ASSERT_EQ(sr_mount_local_tree_1(tree2, "/Server", dir_.path().c_str(), SR_MOUNT_READ_ONLY), 0);
  EXPECT_EQ(sr_open_table_1(tree2, "/Server/ZEQ/Test/Resources", SR_MODE_WRITE, &x), SR_PERMISSION_DENIED);
  EXPECT_EQ(sr_open_table_1(tree2, "/Server/ZEQ/Test/Resources", SR_MODE_READ, &x), 0);
  EXPECT_EQ(sr_delete_table_1(tree2, "/Server/ZEQ/Test/Resources"), SR_PERMISSION_DENIED);
  EXPECT_EQ(sr_mount_local_tree_1(tree2, "/M", dir_.file("nonexistent").c_str(), 1), SR_BAD_PATH);
  sr_close_tree_1(tree2);
}

TEST_F(RegistryTest, StructuredDataAndHandlesRoundTrip) {
  sr_sd_def_t* def = static_cast<sr_sd_def_t*>(std::calloc(1, SR_SD_DEF_SIZE(2)));
  def->number_of_fields = 2;
  def->fields[0] = {KZ_INT32, const_cast<char*>("a")};
  def->fields[1] = {KZ_CHAR_PTR, const_cast<char*>("b")};
  sr_column_struct_t cols[] = {column("ResourceHandle", KZ_RSRC_HANDLE_PTR, SR_PRIMARY_KEY), column("Info", KZ_SD_PTR),
                               column("Key", KZ_BINARY_PTR)};
  cols[1].sd_definition = def;
  sr_opaque_handle_t t = 0;
  ASSERT_EQ(sr_create_table_1(tree_, "/SR/H", cols, 3, 2, &t), 0) << last_error_text();
  std::free(def);

  kz_resource_handle_t h{0x1234, 0xffff, 1, 2, 3, 0x80000004};
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(2)));
  sd->count = 2;
  sd->elements[0].type = KZ_INT32;
  sd->elements[0].value.val_int32 = -5;
  sd->elements[1].type = KZ_CHAR_PTR;
  sd->elements[1].value.ptr_char = const_cast<char*>("text");
  auto* bin = static_cast<kz_binary_t*>(std::calloc(1, KZ_BINARY_SIZE(3)));
  bin->length = 3;
  std::memcpy(bin->data, "\0\1\2", 3);
  kz_value_t hv{}, sv{}, bv{};
  hv.ptr_rsrc_handle = &h;
  sv.ptr_sd = sd;
  bv.ptr_binary = bin;
  const char* names[] = {"ResourceHandle", "Info", "Key"};
  const kz_value_t* values[] = {&hv, &sv, &bv};
  ASSERT_EQ(sr_add_row_1(t, names, values, 3), 0) << last_error_text();
  std::free(sd);
  std::free(bin);

  kz_value_t gh{}, gs{}, gb{};
  ASSERT_EQ(sr_get_field_by_index_1(t, 0, "ResourceHandle", &gh), 0);
  ASSERT_EQ(sr_get_field_by_index_1(t, 0, "Info", &gs), 0);
  ASSERT_EQ(sr_get_field_by_index_1(t, 0, "Key", &gb), 0);
  EXPECT_EQ(std::memcmp(gh.ptr_rsrc_handle, &h, sizeof h), 0);
  ASSERT_EQ(gs.ptr_sd->count, 2u);
  EXPECT_EQ(gs.ptr_sd->elements[0].value.val_int32, -5);
  EXPECT_STREQ(gs.ptr_sd->elements[1].value.ptr_char, "text");
  ASSERT_EQ(gb.ptr_binary->length, 3u);
  EXPECT_EQ(std::memcmp(gb.ptr_binary->data, "\0\1\2", 3), 0);

  // The key is found by its value, as the row change command passes it.
  kz_value_t key{};
  key.ptr_rsrc_handle = &h;
  kz_value_t nb{};
  nb.ptr_binary = nullptr;
  const char* kn[] = {"Key"};
  const kz_value_t* kv[] = {&nb};
  EXPECT_EQ(sr_set_fields_by_key_1(t, key, kn, kv, 1), 0) << last_error_text();
  ASSERT_EQ(sr_get_field_by_index_1(t, 0, "Key", &gb), 0);
  EXPECT_EQ(gb.ptr_binary, nullptr);
}

}  // namespace
