// A registry tree in a private directory, mounted at "/SR", and helpers to build
// column descriptors and values.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_sr/sr.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace kz::test {

inline std::string last_error_text() {
  cu_error_t* e = nullptr;
  if (cu_get_error_1(&e) != 0) return "?";
  char* text = nullptr;
  cu_get_errmsg_1(e, &text);
  std::string s = text ? text : "";
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  return s;
}

inline sr_column_struct_t column(const char* name, kz_data_type_t type, sr_qualifier_t q = SR_STANDARD) {
  sr_column_struct_t c{};
  c.name = const_cast<char*>(name);
  c.data_type = type;
  c.qualifier = q;
  return c;
}

inline kz_value_t int_value(std::int64_t v) {
  kz_value_t x{};
  x.val_int64 = v;
  return x;
}
inline kz_value_t i32_value(std::int32_t v) {
  kz_value_t x{};
  x.val_int32 = v;
  return x;
}
inline kz_value_t text_value(const char* s) {
  kz_value_t x{};
  x.ptr_char = const_cast<char*>(s);
  return x;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(sr_open_tree_1(&tree_, 0, 0, 0), 0);
    ASSERT_EQ(sr_mount_local_tree_1(tree_, "/SR", dir_.path().c_str(), SR_MOUNT_READ_WRITE), 0) << last_error_text();
  }
  void TearDown() override { sr_close_tree_1(tree_); }

  // A keyed table: Name (text key), Count (int32), Size (uint64), Tags (text array).
  sr_opaque_handle_t make_simple(const char* path = "/SR/ZEQ/Test/Resources") {
    sr_column_struct_t cols[] = {column("Count", KZ_INT32), column("Name", KZ_CHAR_PTR, SR_PRIMARY_KEY),
                                 column("Size", KZ_UINT64), column("Tags", KZ_CHAR_PTR_ARRAY)};
    cols[0].default_value.val_int32 = -1;
    sr_opaque_handle_t t = 0;
    EXPECT_EQ(sr_create_table_1(tree_, path, cols, 4, SR_MODE_WRITE, &t), 0) << last_error_text();
    return t;
  }

  int add(sr_opaque_handle_t t, const char* name, std::int32_t count) {
    kz_value_t n = text_value(name), c = i32_value(count);
    const char* names[] = {"Name", "Count"};
    const kz_value_t* values[] = {&n, &c};
    return sr_add_row_1(t, names, values, 2);
  }

  TempDir dir_;
  sr_opaque_handle_t tree_ = 0;
};

}  // namespace kz::test
