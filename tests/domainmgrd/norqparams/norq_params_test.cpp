// The domain's tuning values: the tuning file's exact text and where it is
// written, the reader that takes back what was written and refuses anything
// else, and the answers to a change or a query of the class attributes
// (all or nothing, each value answered).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/norqparams/norq_params_attrs.h"
#include "domainmgrd/norqparams/norq_params_rccp.h"
#include "domainmgrd/norqparams/tuning_file.h"
#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf/rm_errors.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using namespace dmg;

TEST(TuningFile, TextAndPlace) {
  NORQParamsInfo i = defaultNORQParams();
  i.tsPinnedRegions = 3;
  // The uneven blanks before the equals signs are part of the expected text, which is compared
  // byte for byte.
  EXPECT_EQ(formatNORQParamsFile(i),
            "TSLogSize  = -1\nTSFixedPriority   = -1\nTSPinnedRegions   = 3\nGSLogSize = -1\nGSMaxDirSize  = -1\n");

  kz::test::TempDir dir;
  // The cfg directory is made beforehand, so the call finds the place where it writes.
  std::filesystem::create_directories(dir.file("1AAAAAAAAAAAAAAAAAAAAA/cfg"));
  ::setenv("KZ_TAV_VAR_DIR", dir.path().c_str(), 1);
  std::string path = updateNORQParamsFile(i, "1AAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(path, dir.file("1AAAAAAAAAAAAAAAAAAAAA/cfg/norqparams.new"));
  EXPECT_EQ(dir.read("1AAAAAAAAAAAAAAAAAAAAA/cfg/norqparams.new"), formatNORQParamsFile(i));
  // The id becomes a part of the path. An empty one, one with a slash or the parent directory
  // would lead to another place than the domain's own directory, so they must end in an exception.
  for (const char* id : {"../etc", "", "a/b", ".."})
    EXPECT_THROW(updateNORQParamsFile(i, id), norq_rmf::RMOperError) << id;
  ::unsetenv("KZ_TAV_VAR_DIR");
}

TEST(TuningFile, ReadsWhatIsWrittenAndRefusesTheRest) {
  // The values follow the order of the fields: 4096, 20, 7, -1 and 2000. The 7 is the highest
  // number of pinned regions the reader takes, and -1 shows that a negative value survives the way
  // through the text.
  NORQParamsInfo i{4096, 20, 7, -1, 2000};
  std::optional<NORQParamsInfo> back = parseNORQParamsFile(formatNORQParamsFile(i));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tsLogSize, 4096);
  EXPECT_EQ(back->tsFixedPriority, 20);
  EXPECT_EQ(back->tsPinnedRegions, 7u);
  EXPECT_EQ(back->gsLogSize, -1);
  EXPECT_EQ(back->gsMaxDirSize, 2000);
  EXPECT_TRUE(parseNORQParamsFile("GSMaxDirSize=1\n\n TSPinnedRegions =0\nGSLogSize= 2\nTSFixedPriority=3\r\nTSLogSize =4"))
      << "any order, any blanks";

  // A complete and valid text. The cases that append to it therefore fail because of the added
  // line or length and not because a value is missing.
  const std::string ok = formatNORQParamsFile(NORQParamsInfo{});
  // The case with the NUL gives the length 17 explicitly, since a string made from the plain
  // literal would end at the NUL. It replaces the first line of the valid text, so the NUL is the
  // one thing wrong.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a value missing", "TSLogSize = 1\n"},
      {"a value twice", ok + "GSLogSize = 5\n"},
      {"an unknown name", ok + "Other = 1\n"},
      {"no equals sign", ok + "GSLogSize\n"},
      {"no number", "TSLogSize = x\nTSFixedPriority = 1\nTSPinnedRegions = 0\nGSLogSize = 1\nGSMaxDirSize = 1\n"},
      {"a number that does not fit", "TSLogSize = 2147483648\nTSFixedPriority = 1\nTSPinnedRegions = 0\nGSLogSize = 1\nGSMaxDirSize = 1\n"},
      {"pinned regions above 7", "TSLogSize = 1\nTSFixedPriority = 1\nTSPinnedRegions = 8\nGSLogSize = 1\nGSMaxDirSize = 1\n"},
      {"a negative pinned region", "TSLogSize = 1\nTSFixedPriority = 1\nTSPinnedRegions = -1\nGSLogSize = 1\nGSMaxDirSize = 1\n"},
      {"a line too long", ok + std::string(200, ' ') + "\n"},
      {"a file too long", ok + std::string(5000, '\n')},
      {"a NUL inside", std::string("TSLogSize = 1\0 2\n", 17) + ok.substr(ok.find('\n') + 1)},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(parseNORQParamsFile(c.text, &why)) << c.what;
    // A refusal has to come with a reason, so that the caller can report why the file was not
    // taken.
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

struct Answer {
  int errorId;  // 0: accepted
  int msgNum;
};
// A null entry means that the value was accepted, and it becomes 0/0. The position is kept, so
// answer k belongs to value k.
std::vector<Answer> answers(const std::vector<ErrorPtr>& errors) {
  std::vector<Answer> out;
  for (const ErrorPtr& e : errors) out.push_back(e ? Answer{e->cu_error_id, e->cu_msg_num} : Answer{0, 0});
  return out;
}
bool operator==(const Answer& a, const Answer& b) { return a.errorId == b.errorId && a.msgNum == b.msgNum; }
std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << std::hex << a.errorId << "/" << std::dec << a.msgNum; }

TEST(TuningAttributes, AChangeIsAllOrNothingAndEachValueIsAnswered) {
  const NORQParamsInfo cur{};
  // The answer notProcessed is for values that are good in themselves but are not applied because
  // another value in the same request was refused.
  const Answer ok{0, 0}, notProcessed{RM_CERR_NOT_PROCESSED, 0}, badValue{RM_CERR_BAD_VALUE, 30},
      twice{0x18004, 2}, notSettable{RM_CERR_NOT_SETTABLE, 0}, wrongType{RM_CERR_WRONG_TYPE, 0},
      noAttr{RM_CERR_NO_ATTRIBUTE, 0};
  // Expected answers with an error id but message number 0 get their number from the table of
  // common errors, so the cases need not repeat it. Accepted answers and those with a number of
  // their own pass through unchanged.
  auto msgOf = [](Answer a) {
    if (a.msgNum || !a.errorId) return a;
    const rm_common_error_t* c = rm_get_common_error(a.errorId);
    return Answer{a.errorId, c ? c->msgnum : 0};
  };
  // A value is an attribute id, its type and its number. In the case of 64 and then 9, the 64 is
  // fine for TSLogSize but 9 is above the limit of 7, so the first is answered as not processed
  // and the second as a bad value. The place of the bad value does not matter: the unknown id
  // comes first and still holds back the good value after it.
  struct Case {
    const char* what;
    std::vector<NORQParamValue> values;
    std::vector<Answer> expected;
    bool accepted;
  } cases[] = {
      {"TSPinnedRegions 7", {{3, KZ_UINT32, 7}}, {ok}, true},
      {"TSPinnedRegions 8", {{3, KZ_UINT32, 8}}, {badValue}, false},
      {"Variety", {{0, KZ_UINT32, 2}}, {notSettable}, false},
      {"TSLogSize, then TSPinnedRegions 9", {{1, KZ_INT32, 64}, {3, KZ_UINT32, 9}}, {notProcessed, badValue}, false},
      {"GSLogSize twice", {{4, KZ_INT32, 1}, {4, KZ_INT32, 2}}, {notProcessed, twice}, false},
      {"a uint32 for TSLogSize", {{1, KZ_UINT32, 5}}, {wrongType}, false},
      {"an unknown id, then a good value", {{9, KZ_INT32, 1}, {2, KZ_INT32, 1}}, {noAttr, notProcessed}, false},
      {"every value", {{1, KZ_INT32, 1}, {2, KZ_INT32, 2}, {3, KZ_UINT32, 3}, {4, KZ_INT32, 4}, {5, KZ_INT32, 5}},
       {ok, ok, ok, ok, ok}, true},
  };
  for (const Case& c : cases) {
    NORQParamsChange r = checkNORQParamsChange(cur, c.values);
    std::vector<Answer> got = answers(r.errors);
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], msgOf(c.expected[k])) << c.what << " value " << k;
    EXPECT_EQ(r.accepted, c.accepted) << c.what;
    if (!c.accepted) {
      // Comparing the file texts covers the five values at once. In a refused change even the
      // values that passed their checks must not appear in the result.
      EXPECT_EQ(formatNORQParamsFile(r.values), formatNORQParamsFile(cur)) << c.what << ": values changed";
    }
  }
  // Index 7 is the last case, which sets the five values to 1 to 5. A case inserted before it
  // moves this index.
  NORQParamsChange all = checkNORQParamsChange(cur, cases[7].values);
  EXPECT_EQ(formatNORQParamsFile(all.values),
            "TSLogSize  = 1\nTSFixedPriority   = 2\nTSPinnedRegions   = 3\nGSLogSize = 4\nGSMaxDirSize  = 5\n");
  // The refusal names the attribute.
  NORQParamsChange bad = checkNORQParamsChange(cur, {{3, KZ_UINT32, 8}});
  // The message text is handed out by the library and has to be given back with cu_rel_errmsg_1.
  char* text = nullptr;
  ASSERT_EQ(cu_get_errmsg_1(bad.errors[0].get(), &text), 0);
  EXPECT_STREQ(text, "2632-030 Attribute \"TSPinnedRegions\" has an invalid or out of range data value.\n");
  cu_rel_errmsg_1(text);
}

TEST(TuningAttributes, QueriesOfflineOrOfUnknownIds) {
  // Asking for id 1 twice refuses the second one alone. Unlike in a change, the first keeps its
  // good answer, because a query is answered id by id.
  std::vector<Answer> got = answers(checkNORQParamsQuery({1, 7, 1}, true));
  const rm_common_error_t* c = rm_get_common_error(RM_CERR_NO_ATTRIBUTE);
  EXPECT_EQ(got, (std::vector<Answer>{{0, 0}, {RM_CERR_NO_ATTRIBUTE, c->msgnum}, {0x18004, 2}}));
  // The ids 1 and 5 are known, so the error comes from the domain not being online, and it is
  // given for each id.
  got = answers(checkNORQParamsQuery({1, 5}, false));
  EXPECT_EQ(got, (std::vector<Answer>{{6, kMsgNotOnline}, {6, kMsgNotOnline}}));
}

// A client asking to be told of the tuning values on a node in no domain
// gets each value once, empty for its type (there is no table to read).
TEST(TuningAttributes, NotificationInNoDomainReportsEmptyValues) {
  kz::test::TempDir dir;
  std::filesystem::create_directories(dir.file("cfg"));
  ::setenv("KZ_TAV_VAR_DIR", dir.path().c_str(), 1);
  ::setenv("KZ_CFG_DIR", dir.file("cfg").c_str(), 1);
  {
    // The objects live in a block of their own, so they are destroyed while the two environment
    // variables are still set and the temporary directory still exists.
    norq_rmf2v::RMRmcp rmcp("TestTuning", 1, nullptr, 0, 1);
    NORQParametersRccp tuning(kNORQParametersClass, RM_OBJECT_BASIC, &rmcp, nullptr);
    struct Reported : norq_rmf2v::RMAttributeValueResponse {
      Reported() : RMAttributeValueResponse(norq_rmf2v::RMRequestContext{}) {}
      std::vector<std::string> got;
      void AttributeValueResponse(const rm_attribute_value* v, unsigned n) override {
        // The values are read as int32 whatever their type. That is enough here, as the expected
        // value is 0 for the int32 attribute 1 and for the uint32 attribute 3.
        for (unsigned i = 0; i < n; ++i)
          got.push_back(std::to_string(v[i].rm_attribute_id) + "=" + std::to_string(v[i].rm_value.val_int32));
      }
      // An error is noted in the same list, so an attribute answered with an error makes the
      // comparison fail and does not go unseen.
      void AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t*) override {
        got.push_back(std::to_string(id) + ":error");
      }
      void ResponseComplete() override {}
    } r;
    // Id 3 is asked for twice and must be reported once, so three ids give two values.
    rm_attribute_id_t ids[] = {1, 3, 3};
    tuning.enablePersClassAttrsNotification(&r, ids, 3);
    EXPECT_EQ(r.got, (std::vector<std::string>{"1=0", "3=0"}));
  }
  ::unsetenv("KZ_TAV_VAR_DIR");
  ::unsetenv("KZ_CFG_DIR");
}

}  // namespace
