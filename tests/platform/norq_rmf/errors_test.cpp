// Guards the framework's errors: common errors carry their numbers and texts,
// any exception maps to an error object (the error of a CErrorException
// unchanged), and the error list takes additions from many threads at once and
// composes one error naming every key.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/norq_rmf/rm_error_list.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"

namespace {

std::string text_of(const cu_error_t* e) {
  char* m = nullptr;
  std::string s;
  if (cu_get_errmsg_1(e, &m) == 0 && m) s = m;
  cu_rel_errmsg_1(m);
  return s;
}

TEST(RMErrors, ExceptionsMapToTheirErrors) {
  struct Case {
    std::exception_ptr e;
    int id;
  } cases[] = {
      {std::make_exception_ptr(norq_rmf::RMOperError("f", 1, "x.cpp", "open", 13)), RM_CERR_INTERNAL},
      {std::make_exception_ptr(norq_rmf::RMCommonError("f", 1, "x.cpp", RM_CERR_NO_ATTRIBUTE)), RM_CERR_NO_ATTRIBUTE},
      {std::make_exception_ptr(std::bad_alloc()), RM_CERR_NO_MEMORY},
      {std::make_exception_ptr(std::runtime_error("odd")), RM_CERR_INTERNAL},
      {std::make_exception_ptr(42), RM_CERR_INTERNAL},
  };
  for (auto& c : cases) {
    cu_error_t* e = norq_rmf::RMMapExceptionToError(c.e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->cu_error_id, c.id);
    EXPECT_FALSE(text_of(e).empty());
    cu_rel_error_1(e);
  }
  cu_error_t* e = norq_rmf::RMMapExceptionToError(
      std::make_exception_ptr(norq_rmf::RMOperError("f", 1, "x.cpp", "sr_open_table_1", 200)));
  EXPECT_NE(text_of(e).find("sr_open_table_1"), std::string::npos);
  cu_rel_error_1(e);
}

TEST(RMErrors, CommonErrorsHaveDistinctTexts) {
  for (int n : {RM_CERR_NOT_SETTABLE, RM_CERR_NO_ATTRIBUTE, RM_CERR_NO_RESOURCE, RM_CERR_NO_ACTION,
                RM_CERR_WRONG_TYPE, RM_CERR_WRONG_VARIETY, RM_CERR_NOT_PROCESSED}) {
    const rm_common_error_t* c = rm_get_common_error(n);
    EXPECT_EQ(c->number, n);
    cu_error_t* e = norq_rmf::RMPkgCommonError(n, "op");
    EXPECT_EQ(e->cu_error_id, n);
    EXPECT_EQ(text_of(e), c->text);
    cu_rel_error_1(e);
  }
}

TEST(RMErrorList, ConcurrentAdditionsAreAllKeptAndComposed) {
  norq_rmf::RMErrorList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 50; ++i) {
        cu_error_t* e = norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, "t");
        list.addError(("node" + std::to_string(t) + "." + std::to_string(i)).c_str(), e);
        cu_rel_error_1(e);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(list.getNumErrors(), 400u);
  cu_error_t* c = list.getCompositeError(nullptr, 0x18100, "2632-111 Some nodes refused.");
  std::string text = text_of(c);
  EXPECT_EQ(c->cu_error_id, 0x18100);
  EXPECT_EQ(text.rfind("2632-111 Some nodes refused.\n", 0), 0u);
  EXPECT_NE(text.find("node7.49: 2610-408"), std::string::npos);
  cu_rel_error_1(c);
  // A node's failure met twice is shown once; the same failure of another node is its own line.
  norq_rmf::RMErrorList twice;
  cu_error_t* e = norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, "t");
  for (const char* key : {"node1", "node1", "node2"}) twice.addError(key, e);
  cu_rel_error_1(e);
  c = twice.getCompositeError(nullptr, 0x15, "2632-044 Harvest errors:");
  text = text_of(c);
  cu_rel_error_1(c);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_NE(text.find("node1: 2610-408"), std::string::npos) << text;
  EXPECT_NE(text.find("node2: 2610-408"), std::string::npos) << text;
  // A first size is room, not a limit: a start over more nodes keeps each node's error.
  norq_rmf::RMErrorList sized(8);
  list.copyErrors(sized);
  EXPECT_EQ(sized.getNumErrors(), 400u);
  EXPECT_EQ(sized.getNumDropped(), 0u);
  // A bound keeps the first ones, and the composite says how many it leaves out.
  norq_rmf::RMErrorList other(8, 10);
  list.moveErrors(other);
  EXPECT_EQ(list.getNumErrors(), 0u);
  EXPECT_EQ(other.getNumErrors(), 10u);
  EXPECT_EQ(other.getNumDropped(), 390u);
  c = other.getCompositeError(nullptr, 0x18100, "2632-111 Some nodes refused.");
  text = text_of(c);
  cu_rel_error_1(c);
  EXPECT_NE(text.find("\n390 more errors are not listed\n"), std::string::npos) << text;
}

// A bounded list handed on (a propagation's errors moved into the answer of
// the start that ran it) carries the count of those it left out: the
// answer still says how many it does not list.
TEST(RMErrorList, TheCountLeftOutTravelsWithAMoveOrACopy) {
  norq_rmf::RMErrorList bounded(8, 3);
  cu_error_t* e = norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, "t");
  for (int i = 0; i < 5; ++i) bounded.addError(("node" + std::to_string(i)).c_str(), e);
  cu_rel_error_1(e);
  ASSERT_EQ(bounded.getNumDropped(), 2u);
  norq_rmf::RMErrorList copied, moved;
  bounded.copyErrors(copied);
  bounded.moveErrors(moved);
  for (norq_rmf::RMErrorList* l : {&copied, &moved}) {
    EXPECT_EQ(l->getNumErrors(), 3u);
    EXPECT_EQ(l->getNumDropped(), 2u);
    cu_error_t* c = l->getCompositeError(nullptr, 0x15, "2632-047 Start errors:");
    std::string text = text_of(c);
    cu_rel_error_1(c);
    EXPECT_NE(text.find("\n2 more errors are not listed\n"), std::string::npos) << text;
  }
  // What was moved is no longer the source's: counted once, where it went.
  EXPECT_EQ(bounded.getNumErrors(), 0u);
  EXPECT_EQ(bounded.getNumDropped(), 0u);
  // A bound on the receiving side counts what it cannot keep on top.
  norq_rmf::RMErrorList small(0, 1);
  moved.moveErrors(small);
  EXPECT_EQ(small.getNumErrors(), 1u);
  EXPECT_EQ(small.getNumDropped(), 4u);
}

}  // namespace

namespace {

TEST(RMValues, ImmediateStructuredDataAndCopies) {
  char text[] = "out";
  kz_structured_data_t* sd = norq_rmf::RMMakeSdImm(3, KZ_INT32, -4, KZ_UINT64, 1ull << 40, KZ_CHAR_PTR, text);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->elements[0].value.val_int32, -4);
  EXPECT_EQ(sd->elements[1].value.val_uint64, 1ull << 40);
  EXPECT_STREQ(sd->elements[2].value.ptr_char, "out");
  kz_value_t v{}, copy{};
  v.ptr_sd = sd;
  ASSERT_TRUE(norq_rmf::rm_copy_value(KZ_SD_PTR, v, &copy));
  std::free(sd);
  EXPECT_STREQ(copy.ptr_sd->elements[2].value.ptr_char, "out") << "a copy shared the caller's memory";
  EXPECT_TRUE(norq_rmf::rm_values_equal(KZ_SD_PTR, copy, copy));
  norq_rmf::rm_free_value(KZ_SD_PTR, copy);
}

}  // namespace
