// A remote operation's target: addresses kept in the order of preference the
// callers ask for, the address cursor that a run advances (wrapping once with
// several addresses, three times with one), and names that resolve to nothing
// refused with 2632-043.
#include <gtest/gtest.h>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/remote/tav_target.h"

namespace {

using namespace dmg;

TEST(TAVTargetInfo, InsertModesOrderTheAddresses) {
  const char* given[] = {"10.0.0.1", "10.0.0.2"};
  TAVTargetInfo t("n1", 7, given, 2);
  t.addIpAddr("10.0.0.3", 2);    // least preferred
  t.addIpAddr("10.0.0.4", 1);    // most preferred
  t.addIpAddr("10.0.0.5", 0);    // after the preferred ones
  t.addIpAddr("10.0.0.6", 255);  // left out
  std::vector<std::string> got;
  for (int i = 0; i < t.getNumIpAddrs(); ++i) got.push_back(t.getIpAddr(i));
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.4", "10.0.0.1", "10.0.0.2", "10.0.0.5", "10.0.0.3"}));
  EXPECT_EQ(t.setCurIpAddr("10.0.0.2"), 1);
  EXPECT_STREQ(t.getCurIpAddr(), "10.0.0.2");
  EXPECT_EQ(t.setCurIpAddr("10.9.9.9"), 0);
  EXPECT_EQ(t.matchIpAddr("fe80::1"), 0);
}

TEST(TAVTargetInfo, AddressCursorWrapsOnceWithSeveralAndThriceWithOne) {
  const char* one[] = {"10.0.0.1"};
  TAVTargetInfo single("a", 1, one, 1);
  int wraps = 0;
  for (int i = 0; i < 10 && single.getCurIpAddr(); ++i) {
    single.nextIpIndex();
    if (single.getCurIpAddr()) ++wraps;
  }
  EXPECT_EQ(wraps, 3);
  const char* two[] = {"10.0.0.1", "10.0.0.2"};
  TAVTargetInfo pair("b", 2, two, 2);
  int steps = 0;
  while (pair.getCurIpAddr() && steps < 10) {
    pair.nextIpIndex();
    ++steps;
  }
  EXPECT_EQ(steps, 4) << "each address twice";
}

TEST(TAVTargetInfo, NameThatDoesNotResolveIsRefused) {
  try {
    const char* bad[] = {"no-such-host.invalid"};
    TAVTargetInfo t("x", 0, bad, 1);
    ADD_FAILURE() << "constructed";
  } catch (const norq_base::CErrorException& e) {
    EXPECT_EQ(e.getError()->cu_msg_num, kMsgUnresolved);
  }
}

TEST(TAVTargetVector, RunOfOnlyDisabledTargetsEndsAtOnceWithoutErrors) {
  TAVTargetVector v;
  const char* a[] = {"10.0.0.1"};
  for (int i = 0; i < 3; ++i) {
    auto* t = new TAVTargetInfo("t", static_cast<std::uint64_t>(i), a, 1);
    t->disable();
    v.addTarget(t);
  }
  v.doParallelOperation(nullptr, "disabled");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v.getTargetByIndex(static_cast<unsigned>(i))->getState(), TGT_FINISHED);
  EXPECT_EQ(v.getNumErrors(), 0u);
}

}  // namespace
