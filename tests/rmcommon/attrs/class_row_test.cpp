// Guards the answer to a read of class attributes that the sensor, file
// system and partition managers share: every id once and in the order asked,
// the manager's own refusals of unknown and repeated ids, and a table that
// cannot be read answering every id it took.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/norq_rmf/rm_tree.h"
#include "rmcommon/attrs/class_row_attributes.h"
#include "rmcommon/defs/sd_def.h"

namespace {

// Both codes are nonzero and differ, because Answer::Item keeps 0 for a value and the tests tell
// the two refusals apart by code.
constexpr int kUnknown = 11, kRepeated = 12;

cu_error_t* refusal(int code) {
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, code, nullptr, "test.cat", 1, 1, "refused");
  return e;
}

kz_value_t text(const char* s) {
  kz_value_t v{};
  v.ptr_char = const_cast<char*>(s);
  return v;
}

const kz_value_t kVariety = rmcommon::u32(7);
const kz_value_t kMotto = text("hello");
// A row's position is the attribute's id: Variety is 0, Motto is 1. The tests never write the row,
// so the values they expect, "7" and "hello", are these defaults.
const RMPersAttrDefs kDefs[] = {
    {"Variety", KZ_UINT32, nullptr, &kVariety, 1, 0x20, {0x02}},
    {"Motto", KZ_CHAR_PTR, nullptr, &kMotto, 1, 0, {0x02}},
};

// Puts values and refusals in one list in order of arrival, so a test can check their order across
// the two callbacks.
struct Answer : norq_rmf2v::RMAttributeValueResponse {
  Answer() : RMAttributeValueResponse(norq_rmf2v::RMRequestContext{}) {}
  struct Item {
    int id;
    int error;  // the refusal's code, 0 for a value
    std::string value;
  };
  std::vector<Item> items;
  bool completed = false;
  void AttributeValueResponse(const rm_attribute_value* v, unsigned n) override {
    for (unsigned i = 0; i < n; ++i) {
      // Anything but text is read as a 32-bit unsigned number, which fits the types in kDefs; a
      // row of another type needs its own case here.
      std::string s = v[i].rm_data_type == KZ_CHAR_PTR ? v[i].rm_value.ptr_char
                                                        : std::to_string(v[i].rm_value.val_uint32);
      items.push_back({v[i].rm_attribute_id, 0, s});
    }
  }
  void AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t* e) override {
    // A missing error is recorded as -1, so that it cannot pass for a value's 0.
    items.push_back({id, e ? static_cast<int>(e->cu_error_id) : -1, ""});
  }
  void ResponseComplete() override { completed = true; }
};

class ClassRow : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/rmcommon_class_row_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir_ = t;
    tree_ = std::make_unique<norq_rmf::RMTree>(dir_.c_str());
    tree_->mountTree();
    table_ = norq_rmf::RMCreateClassTable(tree_.get(), "/Test/Class", kDefs, 2, "Variety");
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the table is closed while its tree is still there, and the
    // directory goes last.
    tree_->closeTable(table_);
    tree_->unmountTree();
    tree_.reset();
    std::filesystem::remove_all(dir_);
  }
  // The definitions are passed apart from the table, so a test can ask by definitions the table
  // was not created with.
  void read(std::span<const RMPersAttrDefs> defs, std::vector<rm_attribute_id_t> ids, Answer* a) {
    rmcommon::answer_class_row_read(
        a, table_, defs, ids.data(), static_cast<unsigned>(ids.size()), [](int) { return refusal(kUnknown); },
        [](int) { return refusal(kRepeated); });
  }

  std::string dir_;
  std::unique_ptr<norq_rmf::RMTree> tree_;
  norq_rmf::RMTable* table_ = nullptr;
};

TEST_F(ClassRow, EachIdIsAnsweredOnceAfterTheRefusals) {
  Answer a;
  // 5 and -1 lie outside ids 0 and 1, and the second 1 is a repeat: three refusals in the order
  // met, then the values of 1 and 0 in the order asked.
  read(kDefs, {1, 5, 0, 1, -1}, &a);
  ASSERT_EQ(a.items.size(), 5u);
  EXPECT_EQ(a.items[0].id, 5);
  EXPECT_EQ(a.items[0].error, kUnknown);
  EXPECT_EQ(a.items[1].id, 1);
  EXPECT_EQ(a.items[1].error, kRepeated);
  EXPECT_EQ(a.items[2].id, -1);
  EXPECT_EQ(a.items[2].error, kUnknown);
  EXPECT_EQ(a.items[3].id, 1);
  EXPECT_EQ(a.items[3].value, "hello");
  EXPECT_EQ(a.items[4].id, 0);
  EXPECT_EQ(a.items[4].value, "7");
  EXPECT_TRUE(a.completed);
}

TEST_F(ClassRow, ATableThatCannotBeReadAnswersEveryIdItTook) {
  // An attribute the table has no column for.
  const RMPersAttrDefs wider[] = {kDefs[0], kDefs[1], {"Absent", KZ_UINT32, nullptr, nullptr, 0, 0, {0x02}}};
  Answer a;
  // Id 2 is within the definitions, so it is taken, and 9 is refused at once. The missing column
  // then fails the whole read: 0 gets an error too, although the table has its column.
  read(wider, {0, 2, 9}, &a);
  ASSERT_EQ(a.items.size(), 3u);
  EXPECT_EQ(a.items[0].id, 9);
  EXPECT_EQ(a.items[0].error, kUnknown);
  EXPECT_EQ(a.items[1].id, 0);
  EXPECT_NE(a.items[1].error, 0);
  EXPECT_EQ(a.items[2].id, 2);
  EXPECT_NE(a.items[2].error, 0);
  EXPECT_TRUE(a.completed);
}

}  // namespace
