// Guards the host-name utilities against what the system's resolver says
// ("getent hosts"), and the tests of names and addresses a node may give as
// its own, case by case.
#include "dvx_common/host_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using namespace DVX_COMMON;

// The words of the first line "getent hosts <key>" prints (address, then names).
std::vector<std::string> getent(const std::string& key) {
  // The quotes keep the key a single shell word, and messages of the command are dropped so that a
  // failed look-up simply yields no words.
  std::string cmd = "getent hosts '" + key + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::vector<std::string> words;
  // An empty result stands both for a command that could not be started and for a key without an
  // answer. Callers therefore check the size or use at(1), which throws when there is no name.
  if (!p) return words;
  std::array<char, 512> line{};
  if (std::fgets(line.data(), line.size(), p)) {
    std::istringstream in(line.data());
    std::string w;
    while (in >> w) words.push_back(w);
  }
  ::pclose(p);
  return words;
}

TEST(HostNames, LookUpsAgreeWithTheResolver) {
  char local[256] = {};
  // The array starts zeroed and its last byte is withheld from the call, so even a name cut to fit
  // stays terminated.
  ASSERT_EQ(::gethostname(local, sizeof local - 1), 0);
  for (const std::string& host : {std::string("localhost"), std::string(local)}) {
    std::vector<std::string> e = getent(host);
    ASSERT_GE(e.size(), 2u) << host;
    char* addr = nullptr;
    // The return value is 0 for an unknown name as well, as the check on "nosuch.invalid" below
    // shows. Only the pointer tells whether an address was found.
    EXPECT_EQ(hostname2ip(host.c_str(), &addr), 0);
    ASSERT_NE(addr, nullptr) << host;
    EXPECT_EQ(std::string(addr), e[0]) << host;
    char* name = nullptr;
    ASSERT_EQ(ip2hostname(addr, &name), 0) << addr;
    EXPECT_EQ(std::string(name), getent(addr).at(1)) << addr;
    // Both texts belong to the caller. The address is released last because the reverse look-up
    // and the messages still read it.
    std::free(name);
    std::free(addr);
  }
  // A marker that is neither read through nor freed; it only shows whether the call wrote to its
  // result.
  char* untouched = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(hostname2ip("nosuch.invalid", &untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1)) << "a name that does not resolve leaves the result alone";
  char* none = nullptr;
  EXPECT_EQ(ip2hostname("999.1.1.1", &none), 1);
  EXPECT_EQ(ip2hostname("nonsense", &none), 1);

  // Four bytes hold three characters and the terminator: if the resolver says "localhost", the
  // result is "loc".
  char small[4];
  ASSERT_EQ(ip2hostname("127.0.0.1", small, sizeof small), 0);
  EXPECT_EQ(std::string(small), getent("127.0.0.1").at(1).substr(0, 3)) << "a short buffer is cut and terminated";

  kz_array_t* primary = nullptr;
  ASSERT_EQ(fetchLocalHostPrimaryHostnames(&primary, 0), kPrimaryOk);
  ASSERT_EQ(primary->count, 1u);
  EXPECT_EQ(std::string(primary->elements[0].ptr_char), getent(local).at(1));
  std::free(primary);
  // The pointer still holds the address of the array just freed, so the null check after this call
  // shows that a refused request clears the result.
  EXPECT_EQ(fetchLocalHostPrimaryHostnames(&primary, kOptNoPrimary), kPrimaryRefused);
  EXPECT_EQ(primary, nullptr);
}

TEST(HostNames, NamesAndAddressesANodeMayGiveAsItsOwn) {
  struct {
    const char* name;
    bool ok;
  } names[] = {{"node1.example.com", true},      {"LocalHost", false}, {"loopback", false},
               {"localhost.localdomain", false}, {"", false},          {nullptr, false}};
  for (auto& c : names) EXPECT_EQ(isValidNonLocalMachineName(c.name), c.ok) << (c.name ? c.name : "(null)");
  // The refused addresses cover a first number of 127 or 0, a number above 255, three parts
  // instead of four, and text that is empty, null or no address at all.
  struct {
    const char* address;
    bool ok;
  } addrs[] = {{"10.1.2.3", true}, {"127.0.0.1", false}, {"0.1.2.3", false}, {"192.0.2.300", false},
               {"nodot", false},   {"", false},          {nullptr, false},   {"1.2.3", false}};
  for (auto& c : addrs) EXPECT_EQ(isValidNonLoopbackIPAddress(c.address), c.ok) << (c.address ? c.address : "(null)");
  // An array and not a literal, because the text is changed in place.
  char text[] = "MiXeD.Example";
  strtolower(text);
  EXPECT_STREQ(text, "mixed.example");
  strtolower(nullptr);
}

TEST(HostNames, ArraysCompareAsSetsOfTheirType) {
  // The array holds only pointers to string literals, so freeing the array is enough and the texts
  // must not be freed or written.
  auto texts = [](std::vector<const char*> v) {
    auto* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(v.size())));
    a->count = static_cast<std::uint32_t>(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) a->elements[i].ptr_char = const_cast<char*>(v[i]);
    return a;
  };
  kz_array_t* a = texts({"a", "B"});
  kz_array_t* b = texts({"b", "A"});
  kz_array_t* c = texts({"a", "a"});
  kz_array_t* e1 = texts({});
  kz_array_t* e2 = texts({});
  EXPECT_FALSE(areEqual(a, b, KZ_CHAR_PTR, 0));
  EXPECT_TRUE(areEqual(a, b, KZ_CHAR_PTR, kOptIgnoreCase));
  // Both arrays have two elements. Each "a" of the first is found in the second, so the result is
  // true; with the arguments swapped, "B" has no match in {a, a} and the result is false.
  EXPECT_TRUE(areEqual(c, a, KZ_CHAR_PTR, 0)) << "duplicates are not counted";
  EXPECT_FALSE(areEqual(a, c, KZ_CHAR_PTR, 0));
  EXPECT_TRUE(areEqual(e1, e2, KZ_CHAR_PTR, 0));
  EXPECT_FALSE(areEqual(a, e1, KZ_CHAR_PTR, 0));
  kz_value_t v{};
  v.ptr_char = const_cast<char*>("B");
  EXPECT_TRUE(isElementOf(v, a, KZ_CHAR_PTR, 0));
  EXPECT_FALSE(isElementOf(v, a, KZ_BINARY_PTR, 0)) << "other types never match";
  for (kz_array_t* x : {a, b, c, e1, e2}) std::free(x);

  auto* n = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(2)));
  n->count = 2;
  n->elements[0].val_uint64 = 0x100000005ull;
  n->elements[1].val_float64 = 1.5;
  kz_value_t five{};
  five.val_uint64 = 5;
  // The stored value is 0x100000005, whose low half is 5. Read as 32 bits it equals five; read as
  // 64 bits it is 4294967301 and does not.
  EXPECT_TRUE(isElementOf(five, n, KZ_UINT32, 0)) << "32-bit types compare their low 32 bits";
  EXPECT_FALSE(isElementOf(five, n, KZ_UINT64, 0));
  kz_value_t f{};
  f.val_float64 = 1.5;
  EXPECT_TRUE(isElementOf(f, n, KZ_FLOAT64, 0));
  std::free(n);
}

}  // namespace
