// The source address by which this host reaches a target, as a host name:
// an address that resolves to no name gives its text, never an empty name.
// Run in a network namespace of its own, with a link whose address no
// resolver knows and no resolver reachable.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dvx_common/connectivity_names.h"
#include "tests/platform/kz_metrics/net_namespace.h"

namespace {

TEST(ConnectivityNames, AnAddressWithoutANameGivesItsText) {
  std::string why;
  bool ran = nettest::in_new_namespace(
      [] {
        ASSERT_EQ(nettest::sh("ip link set lo up && ip link add cn0 type veth peer name cn1 && "
                              "ip addr add 198.18.77.1/24 dev cn0 && ip link set cn0 up && ip link set cn1 up")
                      .status,
                  0);
        char target[] = "198.18.77.9";
        kz_array_t* names = nullptr;
        ASSERT_EQ(DVX_COMMON::fetchConnectivityNames(target, &names, 0), DVX_COMMON::kConnectivityOk);
        ASSERT_EQ(names->count, 1u);
        EXPECT_STREQ(names->elements[0].ptr_char, "198.18.77.1");
        std::free(names);
        ASSERT_EQ(DVX_COMMON::fetchConnectivityNames(target, &names, 1), DVX_COMMON::kConnectivityOk);
        ASSERT_EQ(names->count, 1u);
        EXPECT_STREQ(names->elements[0].ptr_char, "198.18.77.1") << "no name: the address text";
        std::free(names);
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
}

}  // namespace
