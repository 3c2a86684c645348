// Writes the table-file fuzz target's seeds: tables the registry itself stores
// (every column type, rows, a default, deleted rows) and migration-style files
// in both byte orders.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz_seed_writer.h"
#include "platform/kz_sr/sr.h"
#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/platform/kz_sr/migration_style_file.h"

namespace {

// Describes one column. The struct is zeroed, so a column has no structured data definition and a
// zero default unless the caller sets them. Only the name's pointer is stored, so the name must
// outlive the struct; the callers pass literals.
sr_column_struct_t column(const char* name, kz_data_type_t type, sr_qualifier_t q = SR_STANDARD) {
  sr_column_struct_t c{};
  c.name = const_cast<char*>(name);
  c.data_type = type;
  c.qualifier = q;
  return c;
}

// Ends the program with status 1 on any nonzero result, so the steps after a call can rely on its
// handle and no seeds are written from a half-built tree.
void check(int rc, const char* what) {
  if (rc != 0) {
    std::fprintf(stderr, "%s failed: %d\n", what, rc);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  kz::test::TempDir home;
  sr_opaque_handle_t tree = 0;
  check(sr_open_tree_1(&tree, 0, 0, 0), "sr_open_tree_1");
  // Tables created under /SR are stored below the temporary directory, where the loop at the end
  // finds their files.
  check(sr_mount_local_tree_1(tree, "/SR", home.path().c_str(), SR_MOUNT_READ_WRITE), "mount");

  // Every type the registry stores, one row with values and one with defaults.
  sr_column_struct_t cols[] = {
      column("Name", KZ_CHAR_PTR, SR_PRIMARY_KEY), column("I32", KZ_INT32),      column("U64", KZ_UINT64),
      column("F64", KZ_FLOAT64),                   column("Bin", KZ_BINARY_PTR), column("Sd", KZ_SD_PTR),
      column("Ints", KZ_INT32_ARRAY),              column("Texts", KZ_CHAR_PTR_ARRAY)};
  // The index follows the order of cols: 1 is I32. The second row gives no I32, so this default
  // applies to it.
  cols[1].default_value.val_int32 = -7;
  // The definition and its two fields are one block, sized by the macro. It belongs to this
  // function and is freed only after the table is created.
  auto* sd_def = static_cast<sr_sd_def_t*>(std::calloc(1, SR_SD_DEF_SIZE(2)));
  sd_def->number_of_fields = 2;
  sd_def->fields[0].name = const_cast<char*>("Num");
  sd_def->fields[0].data_type = KZ_INT32;
  sd_def->fields[1].name = const_cast<char*>("Text");
  sd_def->fields[1].data_type = KZ_CHAR_PTR;
  cols[5].sd_definition = sd_def;
  sr_opaque_handle_t t = 0;
  check(sr_create_table_1(tree, "/SR/Seeds/Types", cols, 8, SR_MODE_WRITE, &t), "create Types");
  auto* bin = static_cast<kz_binary_t*>(std::malloc(KZ_BINARY_SIZE(3)));
  bin->length = 3;
  std::memcpy(bin->data, "abc", 3);
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(2)));
  sd->count = 2;
  // The elements follow the order and types of the definition above: Num as an int32, then Text as
  // a string.
  sd->elements[0].type = KZ_INT32;
  sd->elements[0].value.val_int32 = -3;
  sd->elements[1].type = KZ_CHAR_PTR;
  sd->elements[1].value.ptr_char = const_cast<char*>("in sd");
  auto* ints = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(3)));
  ints->count = 3;
  for (int i = 0; i < 3; ++i) ints->elements[i].val_int32 = i + 1;
  auto* texts = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(2)));
  texts->count = 2;
  texts->elements[0].ptr_char = const_cast<char*>("x");
  texts->elements[1].ptr_char = const_cast<char*>("yz");
  kz_value_t name{}, i32{}, u64{}, f64{}, vbin{}, vsd{}, vints{}, vtexts{};
  name.ptr_char = const_cast<char*>("row1");
  i32.val_int32 = 42;
  // 2^40 does not fit in 32 bits, so a value cut to its low half would come back as 0.
  u64.val_uint64 = 1ull << 40;
  f64.val_float64 = 2.5;
  vbin.ptr_binary = bin;
  vsd.ptr_sd = sd;
  vints.ptr_array = ints;
  vtexts.ptr_array = texts;
  // names and values run in parallel: entry i of one names the column for entry i of the other.
  const char* names[] = {"Name", "I32", "U64", "F64", "Bin", "Sd", "Ints", "Texts"};
  const kz_value_t* values[] = {&name, &i32, &u64, &f64, &vbin, &vsd, &vints, &vtexts};
  check(sr_add_row_1(t, names, values, 8), "add row1");
  name.ptr_char = const_cast<char*>("row2");
  // With a count of 1 only Name is passed, and the other seven columns are left to their defaults.
  // Name is the primary key, so it was changed first to keep the rows distinct.
  check(sr_add_row_1(t, names, values, 1), "add row2");
  // Only the blocks allocated here are freed; the strings they point to are literals.
  std::free(bin);
  std::free(sd);
  std::free(ints);
  std::free(texts);
  std::free(sd_def);

  // A keyed table that lost rows again.
  sr_column_struct_t small[] = {column("Key", KZ_CHAR_PTR, SR_PRIMARY_KEY), column("Count", KZ_INT32)};
  check(sr_create_table_1(tree, "/SR/Seeds/Small", small, 2, SR_MODE_WRITE, &t), "create Small");
  for (int i = 0; i < 4; ++i) {
    // The string must live until the row is added, because the value points into its buffer.
    std::string key = "k" + std::to_string(i);
    kz_value_t k{}, c{};
    k.ptr_char = key.data();
    c.val_int32 = i;
    const char* n2[] = {"Key", "Count"};
    const kz_value_t* v2[] = {&k, &c};
    check(sr_add_row_1(t, n2, v2, 2), "add small row");
  }
  // Of the counts 0 to 3 this removes k2, so k0, k1 and k3 remain with a gap between them.
  check(sr_delete_rows_1(t, "Count == 2"), "delete");
  // The tree is closed before its files are copied, so the registry is done with them.
  sr_close_tree_1(tree);

  for (const auto& e : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!e.is_regular_file() || e.path().filename().string()[0] == '.') continue;  // the lock file
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string name = e.path().filename().string();
    // Commas in a stored file's name become underscores in the seed's name, so a,b would give
    // registry_a_b.
    std::replace(name.begin(), name.end(), ',', '_');
    fuzzseed::write_seed(dir, "registry_" + name, ss.str());
  }
  // The two files hold the same table and differ only in byte order, which the argument selects.
  fuzzseed::write_seed(dir, "migration_little_endian", kz::test::migration_style_file(false));
  fuzzseed::write_seed(dir, "migration_big_endian", kz::test::migration_style_file(true));
  return 0;
}
