// The host's public key as other nodes read it through the monitoring
// daemon: empty while the host has no key file (or a malformed one), the key
// file's token byte for byte once it has one, with its printable form and
// the host's name; nothing is written while nothing changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "hostauth/keyfile/host_key_gen.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/token/host_token.h"
#include "tests/sysgauged/support/sysgauge_node.h"

namespace {

using namespace sgtest;

struct Key {
  std::string binary;
  std::string type, value;
  std::string host;
  std::uint32_t variety = 0;
  std::vector<std::uint64_t> nodes;
  std::uint32_t error = 0;
};

Key read_key(mc_sess_hndl_t s, const kz_resource_handle_t& h) {
  const char* names[] = {"PublicKeyBinary", "PublicKey", "Hostname", "Variety", "NodeIDs"};
  mc_query_rsp_t* r = nullptr;
  Key k;
  if (mc_query_p_handle_bp(s, &r, &h, names, 5) != 0) {
    k.error = 0xFFFFFFFF;
    return k;
  }
  k.error = r->mc_error.mc_errnum;
  for (std::uint32_t i = 0; i < r->mc_attr_count; ++i) {
    const mc_attribute_t& a = r->mc_attrs[i];
    std::string n = a.mc_at_name;
    if (n == "PublicKeyBinary" && a.mc_at_dtype == KZ_BINARY_PTR && a.mc_at_value.ptr_binary)
      k.binary.assign(reinterpret_cast<const char*>(a.mc_at_value.ptr_binary->data), a.mc_at_value.ptr_binary->length);
    if (n == "PublicKey" && a.mc_at_dtype == KZ_SD_PTR && a.mc_at_value.ptr_sd && a.mc_at_value.ptr_sd->count == 2) {
      const kz_sd_element_t* e = a.mc_at_value.ptr_sd->elements;
      k.type = e[0].value.ptr_char ? e[0].value.ptr_char : "";
      k.value = e[1].value.ptr_char ? e[1].value.ptr_char : "";
    }
    if (n == "Hostname" && a.mc_at_dtype == KZ_CHAR_PTR) k.host = a.mc_at_value.ptr_char ? a.mc_at_value.ptr_char : "";
    if (n == "Variety") k.variety = a.mc_at_value.val_uint32;
    if (n == "NodeIDs" && a.mc_at_dtype == KZ_UINT64_ARRAY && a.mc_at_value.ptr_array)
      for (std::uint32_t j = 0; j < a.mc_at_value.ptr_array->count; ++j)
        k.nodes.push_back(a.mc_at_value.ptr_array->elements[j].val_uint64);
  }
  mc_free_response(r);
  return k;
}

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(HostPublicKey, EmptyWithoutAKeyFileThenTheKeyFilesPublicHalf) {
  SysgaugeNode n;
  n.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  auto hs = enumerate(c.s(), "ZEQ.HostPublic");
  ASSERT_EQ(hs.size(), 1u) << n.logs();

  // No key file: the key is empty, and that is not an error.
  Key k = read_key(c.s(), hs[0]);
  ASSERT_EQ(k.error, 0u) << n.logs();
  EXPECT_EQ(k.binary, "");
  EXPECT_EQ(k.type, "");
  EXPECT_EQ(k.value, "");
  EXPECT_EQ(k.variety, 1u);
  EXPECT_EQ(k.nodes, std::vector<std::uint64_t>{kNodeId});
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_FALSE(k.host.empty());
  EXPECT_EQ(k.host.rfind(host, 0), 0u) << "the official name begins with the host name: " << k.host;

  // A 512-bit key appears: the next query publishes exactly its public half.
  sec_buffer_t pvt = nullptr, pub = nullptr;
  ASSERT_EQ(sec_generate_rsa_localhost_token(8193, &pvt, &pub), 0);
  ASSERT_EQ(sec__replace_keyfile(n.public_key_file().c_str(), 2, pub), 0);
  // The public token: its 8-byte header, then the key bytes.
  std::string token(static_cast<const char*>(pub->value), static_cast<std::size_t>(pub->length));
  sec_release_host_token(&pvt);
  sec_release_host_token(&pub);
  ASSERT_GT(token.size(), 8u);
  k = read_key(c.s(), hs[0]);
  ASSERT_EQ(k.error, 0u) << n.logs();
  EXPECT_EQ(k.binary, token) << "the token byte for byte";
  EXPECT_EQ(k.type, "rsa512");
  EXPECT_EQ(k.value, hex(token.substr(8)));
  EXPECT_EQ(k.value.size(), 2 * (token.size() - 8));

  // A malformed key file counts as none.
  std::ofstream(n.public_key_file(), std::ios::trunc | std::ios::binary) << "short";
  k = read_key(c.s(), hs[0]);
  ASSERT_EQ(k.error, 0u) << n.logs();
  EXPECT_EQ(k.binary, "");
  EXPECT_EQ(k.type, "");

  // The resource stays one across a restart of the manager.
  ASSERT_TRUE(n.stop_manager());
  EXPECT_EQ(enumerate(c.s(), "ZEQ.HostPublic").size(), 1u) << n.logs();
}

}  // namespace
