// The domain manager's answers to the usual missed steps say what the
// administrator does next, after the message's own text: a removal of a node
// that is not offline yet (stop it, wait for OpState 2).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domainmgrd/messages/dmg_messages.h"

namespace {

std::string text_of(cu_error_t* e) {
  char* m = nullptr;
  std::string out;
  if (cu_get_errmsg_1(e, &m) == 0 && m) out = m;
  cu_rel_errmsg_1(m);
  cu_rel_error_1(e);
  return out;
}

TEST(DomainMgrMessages, AMissedStepSaysWhatToDoNext) {
  struct Case {
    std::string text;
    std::vector<std::string> says;
  } cases[] = {
      {text_of(dmg::pkg_error(16, 26, "t", "node3")),
       {"2632-026 Operation is not available since the node node3 is not offline.",
        "resstop-api -s \"ZEQ.PeerNode::Name=='node3'\"", "once its OpState is 2",
        "waits up to 90 seconds for a stop that is under way"}},
  };
  for (const Case& c : cases) {
    for (const std::string& s : c.says) EXPECT_NE(c.text.find(s), std::string::npos) << s << "\nin: " << c.text;
    EXPECT_EQ(c.text.find('\n'), c.text.size() - 1) << "one line: " << c.text;
  }
}

}  // namespace
