// The checks that decide whom credentials were made for and whether their
// source is consistent: the target check with its loopback rule, the
// ambiguity of a loopback client, the version 2 challenge, the host id list
// operations, and the DES key rules of session keys.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "authsvcd/hba/client_identity.h"
#include "authsvcd/hba/identity_checks.h"
#include "authsvcd/hba/session_key.h"
#include "proto/cas/items_codec.h"
#include "proto/cas/records_codec.h"

namespace {

using cas::HBA_C_IDV_TYPE_HOSTNAME;
using cas::HBA_C_IDV_TYPE_IPADDR;

// A presenting identity whose host is a list of address entries.
struct Presenting {
  hba_user user{};
  hba_hostidlist *list = nullptr;
  Presenting(const char *name, std::vector<const char *> addresses) {
    list = static_cast<hba_hostidlist *>(std::calloc(1, sizeof(hba_hostidlist)));
    for (const char *a : addresses) hba__add_host_to_list(a, HBA_C_IDV_TYPE_IPADDR, list);
    user.hu_version = 2;
    user.hu_name = {static_cast<kz_int32_t>(std::strlen(name) + 1), strdup(name)};
    user.hu_host = {static_cast<kz_int32_t>(list->hil_count * 12), list};
  }
  ~Presenting() { hba__user_delete(&user); }
};

TEST(IdentityChecks, TargetMustBeThePresentingUserOnThisHost) {
  Presenting p("root", {"10.0.0.7", "::1"});
  struct Case {
    const char *name, *host, *client;
    int status;
  } cases[] = {
      {"ROOT", "10.0.0.7", "10.0.0.9", 0},  // case is ignored
      {"roo", "10.0.0.7", "10.0.0.9", 31},
      {"roots", "10.0.0.7", "10.0.0.9", 31},
      {"root", "10.0.0.8", "10.0.0.9", 31},  // not this host
      {"root", "::1", "10.0.0.9", 31},      // a loopback target needs a local client
      {"root", "::1", "10.0.0.7", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(hba__verify_creds_targetcheck(&p.user, nullptr, c.client, c.name, c.host, std::strlen(c.name), kHostAddress),
              c.status)
        << c.name << "@" << c.host << " from " << c.client;
}

// Version 2 credentials of a client that asked not to resolve names: this
// host is described by its own name, and the target host is one too.
TEST(IdentityChecks, ATargetNamedByNameMatchesThisHostsName) {
  Presenting p("root", {});
  hba__add_host_to_list("nodeb", HBA_C_IDV_TYPE_HOSTNAME, p.list);
  p.user.hu_host.length = static_cast<kz_int32_t>(p.list->hil_count * 12);
  struct Case {
    const char *host;
    int status;
  } cases[] = {{"nodeb", 0}, {"NodeB", 0}, {"nodec", 31}, {"nodebb", 31}};
  for (const Case &c : cases)
    EXPECT_EQ(hba__verify_creds_targetcheck(&p.user, nullptr, "nodea", "root", c.host, 4, kHostName), c.status)
        << "root@" << c.host;
}

// A target address matches only as the very text of one of the resolved
// host's addresses: another spelling of the same address does not.
TEST(IdentityChecks, ATargetAddressMatchesOnlyTheTextOfAResolvedAddress) {
  struct Host {
    int family;
    std::vector<const char *> addresses;
  };
  const Host v4{AF_INET, {"192.0.2.7", "127.0.0.1"}}, v6{AF_INET6, {"fd00::2", "::1"}}, none{AF_INET, {}},
      odd{AF_UNIX, {"192.0.2.7"}};
  const struct {
    const Host *host;
    const char *address;
    int rc, loopback;
  } cases[] = {
      {&v4, "192.0.2.7", 0, 0},       {&v4, "127.0.0.1", 0, 1},     {&v4, "192.0.2.8", 16, 0},
      {&v4, "192.000.2.7", 16, 0},    {&v4, "fd00::2", 16, 0},      {&v4, "", 16, 0},
      {&v6, "fd00::2", 0, 0},         {&v6, "::1", 0, 1},           {&v6, "FD00::2", 16, 0},
      {&v6, "fd00:0::2", 16, 0},      {&v6, "192.0.2.7", 16, 0},    {&none, "192.0.2.7", 16, 0},
      {&odd, "192.0.2.7", 23, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address);
    const int family = c.host->family == AF_INET6 ? AF_INET6 : AF_INET;
    std::vector<std::vector<unsigned char>> bytes;
    for (const char *a : c.host->addresses) {
      bytes.emplace_back(family == AF_INET ? 4 : 16);
      ASSERT_EQ(inet_pton(family, a, bytes.back().data()), 1);
    }
    std::vector<char *> list;
    for (auto &b : bytes) list.push_back(reinterpret_cast<char *>(b.data()));
    list.push_back(nullptr);
    hostent h{};
    h.h_addrtype = c.host->family;
    h.h_length = family == AF_INET ? 4 : 16;
    h.h_addr_list = list.data();
    int loopback = -1;
    EXPECT_EQ(hba__verify_creds_testtargetip(&h, c.address, &loopback), c.rc);
    EXPECT_EQ(loopback, c.loopback);
  }
}

TEST(IdentityChecks, LoopbackClientsAreAmbiguous) {
  struct Case {
    const char *host;
    int kind, ambiguous;
  } cases[] = {{"127.0.0.1", kHostAddress, 1}, {"::1", kHostAddress, 1}, {"localhost", kHostAddress, 0},
               {"10.1.2.3", kHostAddress, 0}};
  for (const Case &c : cases) {
    int amb = -1;
    EXPECT_EQ(hba__verify_creds_ambigcheck(c.host, c.kind, &amb), 0);
    EXPECT_EQ(amb, c.ambiguous) << c.host;
  }
}

hba_hostidlist *list_of(std::vector<std::pair<std::uint32_t, const char *>> entries) {
  auto *l = static_cast<hba_hostidlist *>(std::calloc(1, sizeof(hba_hostidlist)));
  for (auto &e : entries) hba__add_host_to_list(e.second, e.first, l);
  return l;
}

TEST(IdentityChecks, VersionTwoChallengeComparesBothListsInOrder) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::uint32_t, const char *>> plain, inner;
    const char *candidate;
    int status;
  } cases[] = {
      {"same lists", {{2, "a"}, {2, "b"}}, {{2, "a"}, {2, "b"}}, "b", 0},
      {"swapped", {{2, "a"}, {2, "b"}}, {{2, "b"}, {2, "a"}}, "a", 13},
      {"one more outside", {{2, "a"}, {2, "b"}}, {{2, "a"}}, "a", 13},
      {"candidate only outside", {{2, "a"}, {2, "c"}}, {{2, "a"}, {2, "b"}}, "c", 13},
      {"other type", {{2, "a"}}, {{1, "a"}}, "a", 13},
  };
  for (const Case &c : cases) {
    hba_hostidlist *plain = list_of(c.plain), *inner = list_of(c.inner);
    hba_creds cr{};
    cr.hcr_client = {static_cast<kz_int32_t>(plain->hil_count * 12), plain};
    hba_encdata ed{};
    ed.hed_client_host = {static_cast<kz_int32_t>(inner->hil_count * 12), inner};
    EXPECT_EQ(hba__verify_cred_challenge_v2(c.candidate, 2, &cr, &ed), c.status) << c.what;
    cas__release_hostidlist(plain, 1);
    cas__release_hostidlist(inner, 1);
  }
}

TEST(ClientIdentity, ASourceHostNameTooLongIsRefusedNotCut) {
  const std::string longest(255, 'h'), too_long(256, 'h');
  for (int version : {1, 2}) {
    hba_user fits{}, refused{};
    fits.hu_version = refused.hu_version = static_cast<std::uint32_t>(version);
    auto host = [&](hba_user *u, const std::string &name) {
      return version == 1 ? hba__get_authsvcd_client_hostname_v1(u, name.c_str())
                          : hba__get_authsvcd_client_hostname_v2(u, name.c_str(), cas::SEC_F_NO_RESOLVE);
    };
    EXPECT_EQ(host(&fits, longest), 0) << "version " << version;
    EXPECT_EQ(host(&refused, too_long), 23) << "version " << version;
    EXPECT_EQ(refused.hu_host.value, nullptr);
    hba__user_delete(&fits);
    hba__user_delete(&refused);
  }
}

TEST(HostIdLists, FindAddDelete) {
  hba_hostidlist l{};
  ASSERT_EQ(hba__add_host_to_list("NodeA", HBA_C_IDV_TYPE_HOSTNAME, &l), 0);
  EXPECT_EQ(hba__find_host_in_list("nodea", HBA_C_IDV_TYPE_HOSTNAME, &l), 0) << "names ignore case";
  EXPECT_EQ(hba__find_host_in_list("nodea", HBA_C_IDV_TYPE_IPADDR, &l), 16) << "and must have the type asked";
  EXPECT_EQ(hba__find_host_in_list("nodea", 5, &l), 23);
  EXPECT_EQ(hba__del_host_from_list("other", HBA_C_IDV_TYPE_HOSTNAME, &l), 16);
  ASSERT_EQ(hba__del_host_from_list("NODEA", HBA_C_IDV_TYPE_HOSTNAME, &l), 0);
  EXPECT_EQ(l.hil_count, 0u);
  EXPECT_EQ(l.hil_entries, nullptr);
}

TEST(SessionKeys, ParityAndWeakKeys) {
  struct Case {
    unsigned char in, out;
  } parity[] = {{0x00, 0x01}, {0x01, 0x01}, {0xFE, 0xFE}, {0xFF, 0xFE}, {0x10, 0x10}, {0x11, 0x10}};
  for (const Case &c : parity) {
    unsigned char k[8];
    std::memset(k, c.in, 8);
    cas__des_fix_key_parity(k);
    EXPECT_EQ(k[0], c.out) << static_cast<int>(c.in);
    EXPECT_EQ(cas__des_check_key_parity(k), 1);
  }
  const unsigned char weak[8] = {1, 1, 1, 1, 1, 1, 1, 1}, semi[8] = {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
                      fine[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  EXPECT_EQ(cas__des_is_weak_key(weak), 1);
  EXPECT_EQ(cas__des_is_weak_key(semi), 1);
  EXPECT_EQ(cas__des_is_weak_key(fine), 0);
  for (int i = 0; i < 200; i++) {
    hba_skey k{};
    ASSERT_EQ(hba__skey_create_new(&k), 0);
    ASSERT_EQ(k.hsk_length, 8);
    EXPECT_EQ(cas__des_check_key_parity(k.hsk_key), 1);
    EXPECT_EQ(cas__des_is_weak_key(k.hsk_key), 0);
    cas__safe_free(k.hsk_key, 8);
  }
}

// The module's numbers for what needs no secret: a range drawn from the
// C library's generator, random spare bytes in whole blocks of 16.
TEST(SessionKeys, NumbersAndSpareBytesOfTheirRanges) {
  std::set<int> seen;
  for (int i = 0; i < 2000; i++) {
    const int v = hba__util_random(1, 9);
    ASSERT_GE(v, 2);
    ASSERT_LE(v, 9);
    seen.insert(v);
    usleep(1);  // reseeded from the clock on every call
  }
  EXPECT_GT(seen.size(), 3u) << "the clock's reseeding gives various numbers";
  for (int i = 0; i < 20; i++) {
    const double d = dizur_util_random();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
  sec_buffer_desc b{};
  ASSERT_EQ(hba__encdata_random(&b), 0);
  EXPECT_EQ(b.length % 16, 0);
  EXPECT_GE(b.length, 32) << "n from 2 to 9";
  EXPECT_LE(b.length, 144);
  hba__free_buffer(&b);
  EXPECT_EQ(DTRACE("never %s", "printed"), -1);
}

}  // namespace
