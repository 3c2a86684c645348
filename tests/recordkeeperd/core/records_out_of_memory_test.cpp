// Guards a record read out while memory runs short: a field whose copy cannot
// be made keeps the type its template gives it, as an empty value (an array
// of no elements for an array field), and the rest of the record is intact.
// The one allocation of the array field's copy is failed on purpose.
#include <gtest/gtest.h>

#include "tests/recordkeeperd/core/store_fixture.h"
#include "tests/support/allocation_fault.h"

namespace {

using namespace rktest;

TEST_F(StoreTest, AnArrayFieldWithoutMemoryForItsCopyIsAnEmptyArrayOfItsType) {
  auto gamma = subsystem("GAMMA", {{1, {{"Names", KZ_CHAR_PTR_ARRAY}, {"Count", KZ_INT32}}}});
  prepare();
  Sd r = record(100, 0, 1);
  r.texts({"ab", "cd"}).i32(7);
  cu_error_t* err = nullptr;
  ASSERT_EQ(store->addRecord(*gamma, r.sd(), &err), 0);
  cu_rel_error_1(err);
  // The copy: the array's head rounded to 8 bytes, then both texts.
  std::size_t head = (KZ_ARRAY_SIZE(2) + 7) & ~std::size_t{7};
  alloc_fault::arm("decode_field", head + 3 + 3, alloc_fault::Call::kCalloc);
  std::vector<recordkeeper::OwnedRecord> out;
  int rc = store->getRecords(gamma.get(), "", 1, "C", &out, &err);
  int failed = alloc_fault::failures();
  alloc_fault::disarm();
  cu_rel_error_1(err);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(failed, 1) << "the copy of the array was not the allocation failed";
  ASSERT_EQ(out.size(), 1u);
  const kz_structured_data_t* sd = out[0].sd;
  ASSERT_EQ(sd->count, 8u);
  EXPECT_EQ(sd->elements[6].type, static_cast<std::uint32_t>(KZ_CHAR_PTR_ARRAY));
  ASSERT_NE(sd->elements[6].value.ptr_array, nullptr);
  EXPECT_EQ(sd->elements[6].value.ptr_array->count, 0u);
  EXPECT_EQ(sd->elements[7].type, static_cast<std::uint32_t>(KZ_INT32));
  EXPECT_EQ(sd->elements[7].value.val_int32, 7);
  // With memory again the record reads whole.
  out.clear();
  ASSERT_EQ(store->getRecords(gamma.get(), "", 1, "C", &out, &err), 0);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].sd->elements[6].value.ptr_array->count, 2u);
  EXPECT_STREQ(out[0].sd->elements[6].value.ptr_array->elements[1].ptr_char, "cd");
}

}  // namespace
