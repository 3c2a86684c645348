// The host class as a client of the monitoring daemon sees it: the manager
// started on demand, one host resource whose static data are the kernel's.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "tests/sysgauged/support/sysgauge_node.h"

namespace {

using namespace sgtest;

std::string text_attr(const mc_query_rsp_t& r, const char* name) {
  for (std::uint32_t i = 0; i < r.mc_attr_count; ++i)
    if (std::string(r.mc_attrs[i].mc_at_name) == name && r.mc_attrs[i].mc_at_dtype == KZ_CHAR_PTR)
      return r.mc_attrs[i].mc_at_value.ptr_char ? r.mc_attrs[i].mc_at_value.ptr_char : "";
  return "<missing>";
}

TEST(HostClass, TheHostResourceCarriesTheKernelsStaticData) {
  SysgaugeNode n;
  n.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  auto hs = enumerate(c.s(), "ZEQ.Host");
  ASSERT_EQ(hs.size(), 1u) << n.logs();
  const char* names[] = {"Name", "OSName", "KernelVersion", "Architecture"};
  mc_query_rsp_t* r = nullptr;
  ASSERT_EQ(mc_query_p_handle_bp(c.s(), &r, &hs[0], names, 4), 0) << n.logs();
  ASSERT_EQ(r->mc_error.mc_errnum, 0u) << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "") << n.logs();
  struct utsname u;
  uname(&u);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(text_attr(*r, "Name"), host);
  EXPECT_EQ(text_attr(*r, "OSName"), u.sysname);
  EXPECT_EQ(text_attr(*r, "KernelVersion"), u.release);
  EXPECT_EQ(text_attr(*r, "Architecture"), u.machine);
  mc_free_response(r);
}

}  // namespace
