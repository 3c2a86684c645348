// The host's public key as other nodes read it through the monitoring
// daemon: empty while the host has no key file (or a malformed one), the key
// file's token byte for byte once it has one, with its printable form and
// the host's name; nothing is written while nothing changed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "hostauth/keyfile/host_key_gen.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/token/host_token.h"
#include "tests/sysgauged/support/sysgauge_node.h"

namespace {

using namespace sgtest;

struct Key {
  std::string binary;
  std::string type, value;
  bool typeNone = false, valueNone = false;  // the field carries no text at all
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
      k.typeNone = !e[0].value.ptr_char;
      k.valueNone = !e[1].value.ptr_char;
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

  // A malformed key file counts as none: the key's two texts are none, not
  // empty texts.
  std::ofstream(n.public_key_file(), std::ios::trunc | std::ios::binary) << "short";
  k = read_key(c.s(), hs[0]);
  ASSERT_EQ(k.error, 0u) << n.logs();
  EXPECT_EQ(k.binary, "");
  EXPECT_TRUE(k.typeNone) << "Type: \"" << k.type << "\"";
  EXPECT_TRUE(k.valueNone) << "Value: \"" << k.value << "\"";

  // The resource stays one across a restart of the manager.
  ASSERT_TRUE(n.stop_manager());
  EXPECT_EQ(enumerate(c.s(), "ZEQ.HostPublic").size(), 1u) << n.logs();
}

// A key file the manager cannot read (another process holds its write lock
// past the reader's wait): a query and the monitoring of ConfigChanged both
// fail with the key library's error rather than answer as if all were well.
TEST(HostPublicKey, AKeyThatCannotBeReadFailsTheQueryAndTheMonitoring) {
  SysgaugeNode n;
  n.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  c.dispatch();
  auto hs = enumerate(c.s(), "ZEQ.HostPublic");
  ASSERT_EQ(hs.size(), 1u) << n.logs();
  sec_buffer_t pvt = nullptr, pub = nullptr;
  ASSERT_EQ(sec_generate_rsa_localhost_token(8193, &pvt, &pub), 0);
  ASSERT_EQ(sec__replace_keyfile(n.public_key_file().c_str(), 2, pub), 0);
  sec_release_host_token(&pvt);
  sec_release_host_token(&pub);
  int fd = ::open(n.public_key_file().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock l{};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &l), 0);
  Key k = read_key(c.s(), hs[0]);
  EXPECT_NE(k.error, 0u) << "a query while the key cannot be read";
  Events ev;
  mc_reg_rsp_t* r = nullptr;
  ASSERT_EQ(mc_reg_event_handle_bp(c.s(), &r, MC_REG_OPTS_IMMED_EVAL, &hs[0], nullptr, 0, "ConfigChanged != 0",
                                   nullptr, Events::cb, &ev),
            0);
  std::uint32_t regError = r->mc_error.mc_errnum;
  mc_free_response(r);
  // The manager refuses the monitoring; the daemon logs it and sends no event
  // that would tell the client all was well.
  if (regError == 0) {
    std::string refused = "2610-220";
    for (int i = 0; i < 200 && n.logs().find(refused) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(n.logs().find(refused), std::string::npos) << n.logs();
    ev.wait_for(1, std::chrono::seconds(2));
    for (const Event& e : ev.all()) EXPECT_NE(e.error, 0u) << "an event as if the key had been read";
  }
  ::close(fd);
}

}  // namespace
