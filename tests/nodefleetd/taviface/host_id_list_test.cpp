// Guards the names and addresses the node fleet manager gives the monitoring
// daemon's node table for a node: the addresses given are taken as they are
// (duplicates too) without a look-up, at most the first 32 of a longer list;
// without any, the resolver's, each once; a name that does not resolve gives
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodefleetd/taviface/node_tav_iface.h"

namespace {

using nodefleet::HostIdList;
using nodefleet::NodeTAVIface;

// A string kz_array of `list` in `block` (the texts stay the list's).
kz_array_t* array(const std::vector<std::string>& list, std::vector<unsigned char>* block) {
  block->assign(KZ_ARRAY_SIZE(list.empty() ? 1 : list.size()), 0);
  auto* a = reinterpret_cast<kz_array_t*>(block->data());
  a->count = static_cast<std::uint32_t>(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) a->elements[i].ptr_char = const_cast<char*>(list[i].c_str());
  return a;
}

TEST(HostIdList, GivenAddressesAreTakenUpToTheTablesLimit) {
  std::vector<std::string> forty;
  for (int i = 1; i <= 40; ++i) forty.push_back("198.51.100." + std::to_string(i));
  struct Case {
    const char* what;
    std::vector<std::string> given;
    std::vector<std::string> taken;
  } cases[] = {
      {"forty: the first 32", forty, std::vector<std::string>(forty.begin(), forty.begin() + 32)},
      {"32", std::vector<std::string>(forty.begin(), forty.begin() + 32),
       std::vector<std::string>(forty.begin(), forty.begin() + 32)},
      {"duplicates as given", {"198.51.100.7", "198.51.100.7"}, {"198.51.100.7", "198.51.100.7"}},
      {"none: the resolver's", {}, {"127.0.0.1"}},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> block;
    HostIdList l;
    EXPECT_EQ(NodeTAVIface::getNameAndIpAddrList("127.0.0.1", array(c.given, &block), &l), 0) << c.what;
    EXPECT_EQ(l.addresses, c.taken) << c.what;
    ASSERT_FALSE(l.names.empty()) << c.what;
    EXPECT_EQ(l.names[0], "127.0.0.1") << c.what << ": the given name first";
  }
  HostIdList none;
  EXPECT_EQ(NodeTAVIface::getNameAndIpAddrList("nosuch.invalid", nullptr, &none), -1);
  EXPECT_TRUE(none.names.empty());
  EXPECT_TRUE(none.addresses.empty());
}

}  // namespace
