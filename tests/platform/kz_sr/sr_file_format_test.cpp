// Guards the table file layout: what the library writes is walkable by an independent
// reader of the layout (metadata first with descriptors and names, one row record per
// row, a commit record carrying the change counter); a file built the way the migration
// tool writes it, in either byte order, opens through the library; empty, truncated and
// garbled files give "table unreadable" and never a crash.
#include "tests/platform/kz_sr/registry_fixture.h"
#include "tests/platform/kz_sr/migration_style_file.h"
#include "tests/platform/kz_sr/table_walker.h"

#include <random>

namespace {

using kz::test::column;
using kz::test::last_error_text;
using kz::test::migration_style_file;
using kz::test::RegistryTest;
using kz::test::text_value;
using kz::test::walk_table;

TEST_F(RegistryTest, WrittenFileFollowsTheLayout) {
  sr_column_struct_t cols[] = {column("Count", KZ_INT32), column("Name", KZ_CHAR_PTR, SR_PRIMARY_KEY)};
  cols[1].default_value.ptr_char = const_cast<char*>("ab");
  sr_opaque_handle_t t = 0;
  ASSERT_EQ(sr_create_table_1(tree_, "/SR/ZEQ/PeerDomain/Resources", cols, 2, 2, &t), 0) << last_error_text();
  std::string file = dir_.read("ZEQ,PeerDomain,Resources");
  auto w = walk_table(file);
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.metadata_records, 1u);
  EXPECT_EQ(w.row_records, 0u) << "a table without rows is a metadata record and a commit record";
  ASSERT_EQ(w.commits.size(), 1u);
  EXPECT_EQ(w.commits[0], 1u);
  EXPECT_EQ(w.version, 0u);
  EXPECT_EQ(w.cols, 2u);
  EXPECT_EQ(w.vcols, 1u);
  ASSERT_EQ(w.columns.size(), 2u);
  EXPECT_EQ(w.columns[0].name, "Name") << "the primary key must be the first descriptor";
  EXPECT_EQ(w.columns[0].qualifier, 3u);
  EXPECT_EQ(w.columns[1].name, "Count");
  // The one variable default ("ab" and its NUL, 3 bytes) sits at indirect offset 0 and
  // the first name right after it.
  std::uint32_t name_off, def_off, def_len;
  std::memcpy(&name_off, file.data() + 28, 4);
  std::memcpy(&def_off, file.data() + 28 + 20, 4);
  std::memcpy(&def_len, file.data() + 28 + 24, 4);
  EXPECT_EQ(def_off, 0u);
  EXPECT_EQ(def_len, 3u);
  EXPECT_EQ(name_off, 3u);

  for (int i = 0; i < 5; ++i) ASSERT_EQ(add(t, ("n" + std::to_string(i)).c_str(), i), 0);
  ASSERT_EQ(sr_delete_rows_1(t, "Count == 2"), 0);
  w = walk_table(dir_.read("ZEQ,PeerDomain,Resources"));
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.row_records, 4u);
  ASSERT_EQ(w.commits.size(), 1u);
  EXPECT_EQ(w.commits[0], 7u) << "the change counter must count every commit";
  ASSERT_EQ(w.rows.size(), 4u);
  EXPECT_EQ(w.rows[3][0], std::string("n4\0", 3));
  std::int32_t count;
  std::memcpy(&count, w.rows[3][1].data(), 4);
  EXPECT_EQ(count, 4);
}

TEST_F(RegistryTest, MigrationStyleFilesOpenInBothByteOrders) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "big-endian writer" : "little-endian writer");
    dir_.write("ZEQ,Old", migration_style_file(be));
    sr_opaque_handle_t t = 0;
    ASSERT_EQ(sr_open_table_1(tree_, "/SR/ZEQ/Old", SR_MODE_WRITE, &t), 0) << last_error_text();
    sr_table_metadata_t* md = nullptr;
    ASSERT_EQ(sr_get_table_metadata_1(t, 0, &md), 0);
    EXPECT_EQ(md->number_of_rows, 1u);
    EXPECT_EQ(md->table_change_counter, 42u);
    sr_free_table_metadata_1(md);
    kz_value_t v{};
    ASSERT_EQ(sr_get_field_by_index_1(t, 0, "Name", &v), 0);
    EXPECT_STREQ(v.ptr_char, "pd1");
    ASSERT_EQ(sr_get_field_by_index_1(t, 0, "Variety", &v), 0);
    EXPECT_EQ(v.val_int32, 1);
    ASSERT_EQ(sr_get_field_by_index_1(t, 0, "Level", &v), 0);
    EXPECT_EQ(v.val_uint64, 1ull << 40);
    // A change rewrites the table in this machine's order, keeping the counter going.
    kz_value_t variety{};
    variety.val_int32 = 2;
    kz_value_t name = text_value("pd2");
    const char* names[] = {"Variety", "Name"};
    const kz_value_t* values[] = {&variety, &name};
    ASSERT_EQ(sr_add_row_1(t, names, values, 2), 0) << last_error_text();
    auto w = walk_table(dir_.read("ZEQ,Old"));
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.end, 0u);
    ASSERT_EQ(w.commits.size(), 1u);
    EXPECT_EQ(w.commits[0], 43u);
    EXPECT_EQ(w.rows.size(), 2u);
    sr_close_table_1(t);
  }
}

TEST_F(RegistryTest, CorruptAndEmptyFilesAreUnreadable) {
  const std::string good = migration_style_file(false);
  auto code_for = [&](const std::string& bytes) {
    dir_.write("Bad", bytes);
    sr_opaque_handle_t t = 0;
    int rc = sr_open_table_1(tree_, "/SR/Bad", SR_MODE_READ, &t);
    if (rc == 0) {
      // Whatever opened must be readable to the end without a crash.
      sr_table_metadata_t* md = nullptr;
      EXPECT_EQ(sr_get_table_metadata_1(t, 1, &md), 0);
      for (std::uint32_t r = 0; md && r < md->number_of_rows; ++r)
        for (std::uint32_t c = 0; c < md->number_of_columns; ++c) {
          kz_value_t v{};
          EXPECT_EQ(sr_get_field_by_index_1(t, r, md->column_definitions[c].name, &v), 0);
        }
      sr_free_table_metadata_1(md);
      sr_close_table_1(t);
    }
    return rc;
  };
  auto patched = [&](std::size_t off, std::uint32_t v) {
    std::string s = good;
    std::memcpy(&s[off], &v, 4);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"one byte", "x"},
      {"no commit record", good.substr(0, good.size() - 24)},
      {"unknown record type", patched(good.size() - 24 + 8, 7)},
      {"record length 0", patched(good.size() - 24, 0)},
      {"record past the end", patched(good.size() - 24, 1000)},
      {"huge column count", patched(20, 0x7fffffff)},
      {"name offset outside", patched(28, 5000)},
      {"bad byte-order word", patched(12, 5)},
      {"wrong variable count", patched(24, 2)},
      {"anchor outside row", patched(28 + 3 * 28 + 19 + 16 + 8, 0x10000)},
  };
  for (const auto& c : cases) EXPECT_EQ(code_for(c.bytes), SR_TABLE_UNREADABLE) << c.what;
  EXPECT_EQ(code_for(good), 0);

  // Every truncation of a good file and many random damages: a code or a table, never a crash.
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_EQ(code_for(good.substr(0, n)), SR_TABLE_UNREADABLE) << n;
  std::mt19937 rng(1234);
  for (int i = 0; i < 400; ++i) {
    std::string s = good;
    for (int k = 0; k < 3; ++k) s[rng() % s.size()] = static_cast<char>(rng());
    int rc = code_for(s);
    EXPECT_TRUE(rc == 0 || rc == SR_TABLE_UNREADABLE) << rc;
  }
}

}  // namespace
