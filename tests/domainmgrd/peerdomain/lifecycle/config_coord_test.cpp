// Which classes are asked before a stop or removal, with which action, and
// how their answers count: agreement, refusal with or without a reason, and
// answers that are no answer.
#include <gtest/gtest.h>

#include <cstring>

#include "domainmgrd/peerdomain/lifecycle/config_coord.h"
#include "domainmgrd/records/value_block.h"
#include "platform/kz_cu/cu_error.h"

namespace {

using namespace dmg;

// With both bits set, the all-action is chosen even on a node that is not the originator. The
// plain action depends on the style: a globalized class gets it on the originator alone, while a
// subdivided one gets it elsewhere too. An empty result means there is no action to ask for on
// this node.
TEST(ConfigCoordination, AClassIsAskedOnceWithTheActionItDeclares) {
  struct Case {
    const char* what;
    unsigned actions;
    std::uint32_t style;
    bool originator;
    const char* action;
  } cases[] = {
      {"both declared", kCoordAction | kCoordAllAction, kClassGlobalized, false, "configCoordinationAll"},
      {"globalized, on the proposer", kCoordAction, kClassGlobalized, true, "configCoordination"},
      {"globalized, elsewhere", kCoordAction, kClassGlobalized, false, ""},
      {"subdivided, elsewhere", kCoordAction, kClassSubdivided, false, "configCoordination"},
      {"all, elsewhere", kCoordAllAction, kClassGlobalized, false, "configCoordinationAll"},
  };
  for (const Case& c : cases) {
    ClassWithAction k;
    k.actions = c.actions;
    k.managementStyle = c.style;
    k.name = "ZEQ.Other";
    EXPECT_EQ(coordinationActionFor(k, c.originator), c.action) << c.what;
  }
}

TEST(ConfigCoordination, AnswersCountByTheirFirstValue) {
  ValueBlock b;
  // The sign of count picks the shape: 0 gives neither data nor a count, a negative one claims one
  // output but leaves mc_data null, and a positive one builds a real block. The texts and blocks
  // come from b, declared outside so that it outlives each answer.
  auto answer = [&](int first, const char* text, int count) {
    mc_class_action_rsp_3_t a{};
    a.mc_class_name = b.text("ZEQ.Other");
    if (count == 0) return a;
    if (count < 0) {  // output announced, none there
      a.mc_count = 1;
      return a;
    }
    // A reason travels as a second element behind the number, so the block has two elements only
    // when there is text.
    kz_structured_data_t* sd = b.sd(text ? 2 : 1);
    // A negative first puts the text "yes" where the number belongs, so the type is wrong and not
    // just the value.
    if (first >= 0) {
      sd->elements[0].type = KZ_UINT32;
      sd->elements[0].value.val_uint32 = static_cast<std::uint32_t>(first);
    } else {
      sd->elements[0].type = KZ_CHAR_PTR;
      sd->elements[0].value.ptr_char = b.text("yes");
    }
    if (text) {
      sd->elements[1].type = KZ_CHAR_PTR;
      sd->elements[1].value.ptr_char = b.text(text);
    }
    a.mc_data = sd;
    a.mc_count = 1;
    return a;
  };
  struct Case {
    const char* what;
    int first;
    const char* text;
    int count;
    unsigned status;
    const char* message;  // in the error, "" for none
  } cases[] = {
      {"agreement", 1, nullptr, 1, 1, ""},
      {"no output", 0, nullptr, 0, 1, ""},
      {"refusal with a reason", 0, "busy moving disks", 1, 0, "2632-054"},
      {"refusal without one", 0, nullptr, 1, 0, ""},
      {"another value", 7, nullptr, 1, 0, "2632-055"},
      {"no number first", -1, nullptr, 1, 0, "2632-055"},
      {"output announced without data", 1, nullptr, -1, 0, "2632-055"},
  };
  for (const Case& c : cases) {
    // Reset for each case, so a null afterwards shows that this call set no error.
    cu_error_t* e = nullptr;
    EXPECT_EQ(coordinationAnswer(answer(c.first, c.text, c.count), 25, &e), c.status) << c.what;
    std::string msg;
    char* t = nullptr;
    if (e && cu_get_errmsg_1(e, &t) == 0 && t) msg = t;
    cu_rel_errmsg_1(t);
    if (*c.message) {
      EXPECT_NE(msg.find(c.message), std::string::npos) << c.what << ": " << msg;
      if (c.text) {
        EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
        EXPECT_NE(msg.find("ZEQ.Other"), std::string::npos) << msg;
      }
      if (c.first == 7) {
        EXPECT_NE(msg.find('7'), std::string::npos) << msg;
      }
    } else {
      // A bare refusal lands here with status 0 and no error, so a null error alone does not mean
      // agreement.
      EXPECT_EQ(e, nullptr) << c.what << ": " << msg;
    }
    // Released only now, after its text has been copied into msg.
    if (e) cu_rel_error_1(e);
  }
}

}  // namespace
