// What a session with another node's monitoring daemon that could not be
// made tells the administrator to do, by cause: a daemon that does not
// answer, a node name that resolves to a loopback address (Debian's
// 127.0.1.1 line), the other node not trusting this one's key under this
// host's name or this node holding an old key of the other (made anew
// there), and this node not trusting the other's under the address it
// contacts. Each keeps its code, the call and the library's reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/kz_tavac/tavac.h"

namespace {

std::string host_name() {
  char b[256] = {};
  ::gethostname(b, sizeof b - 1);
  return b;
}

TEST(TAVACSessionError, EachCauseSaysWhatToDo) {
  struct Case {
    int code;
    const char* host;
    std::uint32_t daemonError;
    std::vector<std::string> says;
    std::vector<std::string> not_says;
  } cases[] = {
      {MC_ENOSESSION, "10.0.0.3", 0, {"2610-651", "10.0.0.3", "tavd -r"}, {"loopback"}},
      {MC_ENOSESSION, "127.0.1.1", 0,
       {"2610-651", "127.0.1.1 is a loopback address", "/etc/hosts", "sed -i '/^127\\.0\\.1\\.1[[:space:]]/d' /etc/hosts"},
       {"tavd -r"}},
      {MC_ENOSESSION, "::1", 0, {"2610-651", "loopback"}, {"tavd -r"}},
      {MC_ENOSESSION, "::ffff:127.0.0.1", 0, {"loopback"}, {}},
      {MC_ENOSESSION, "fe80::1", 0, {"tavd -r"}, {"loopback"}},
      {MC_EAUTHFAIL, "10.0.0.2", 0,
       {"2610-653", "this node does not trust the host key of 10.0.0.2",
        "trustlist -a -n 10.0.0.2 -m rsa1024 -p <the key hostkeymake -d prints on that node>"},
       {"2610-652"}},
      {MC_EAUTHFAIL, "10.0.0.3", 0x70002,
       {"2610-652", "did not accept this node's host credentials",
        "trustlist -a -n " + host_name() + " -m rsa1024 -p <the key hostkeymake -d prints on this node>",
        "this node's trusted host list holds an old host key of 10.0.0.3",
        "here, trustlist -a -n 10.0.0.3 -m rsa1024 -p <the key hostkeymake -d prints on that node>"},
       {"2610-653"}},
      {MC_ENOTAUTH, "10.0.0.3", 0x70003, {"2610-652", "under the name " + host_name()}, {}},
      {MC_ESECURITY, "10.0.0.3", 0, {"2610-652", "Each node must trust the other's host key"}, {}},
      {MC_EPROTO, "10.0.0.3", 0, {"2610-650"}, {}},
  };
  for (const Case& c : cases) {
    TAVACOperErrorV1 e(c.code, c.host, "why it failed", c.daemonError);
    std::string what = e.what();
    SCOPED_TRACE(std::string(c.host) + " code " + std::to_string(c.code) + ": " + what);
    EXPECT_EQ(e.getCode(), c.code);
    ASSERT_NE(e.getError(), nullptr);
    EXPECT_STREQ(e.getError()->cu_args[1].cu_arg_value.cu_arg_char_str, "mc_start_session");
    if (c.code != MC_EPROTO) {
      EXPECT_NE(what.find("(why it failed)"), std::string::npos);
    }
    for (const std::string& s : c.says) EXPECT_NE(what.find(s), std::string::npos) << s;
    for (const std::string& s : c.not_says) EXPECT_EQ(what.find(s), std::string::npos) << s;
  }
}

}  // namespace
