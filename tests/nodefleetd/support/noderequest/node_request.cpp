// nodefleet_node_request: what a managed node sends its management server,
// over a session of the node with the server's monitoring daemon (a remote
// session, authenticated by the node's host key), for the cluster tests:
//
//   nodefleet_node_request <server> manage <frame-key-file> <frame> <host> <node-id> [<name>...]
//       RequestNodeManagement, fresh signed form, with the node's own public
//       key and the further names; sent twice, the second time as a replay.
//   nodefleet_node_request <server> setacl <frame-key-file> <frame> <host> <name>...
//       setACL, fresh signed form, for the names.
//   nodefleet_node_request <server> list <class>
//       the class's resources as the server's daemon lets this node see them.
//
// The frame key file holds the key in hexadecimal on its first line. Each
// answer is one line: "ok <elements>", "listed <count>", "error <number>
// <text>" or "session <code>".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "dvx_common/sd_signing.h"
#include "hostauth/hostauth.h"
#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_qdef.h"
#include "tests/nodefleetd/nodeauth/sd_builder.h"

namespace {

using nodeauthtest::Bytes;
using nodeauthtest::Req;

int usage() {
  std::fprintf(stderr,
               "usage: nodefleet_node_request <server> manage <key-file> <frame> <host> <node-id> [<name>...]\n"
               "       nodefleet_node_request <server> setacl <key-file> <frame> <host> <name>...\n"
               "       nodefleet_node_request <server> list <class>\n");
  return 2;
}

Bytes frame_key(const char* file) {
  std::ifstream in(file);
  std::string hex;
  std::getline(in, hex);
  if (hex.size() < 2 || hex.size() % 2) return {};
  unsigned char* b = DVX_COMMON::SecBufferConvert::convertASCIIToKey(hex.c_str());
  if (!b) return {};
  Bytes k(b, b + hex.size() / 2);
  delete[] b;
  return k;
}

Bytes own_key() {
  sec_buffer_t t = nullptr;
  Bytes b;
  if (sec_get_localhost_token(2, &t) == 0 && t)
    b.assign(static_cast<unsigned char*>(t->value), static_cast<unsigned char*>(t->value) + t->length);
  if (t) sec_release_host_token(&t);
  return b;
}

Bytes nonce() {
  Bytes n(16);
  std::ifstream r("/dev/urandom", std::ios::binary);
  r.read(reinterpret_cast<char*>(n.data()), static_cast<std::streamsize>(n.size()));
  return n;
}

std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

void print_answers(mc_action_rsp_t* r, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    if (r[i].mc_error.mc_errnum) {
      std::string text = r[i].mc_error.mc_error_msg ? r[i].mc_error.mc_error_msg : "";
      while (!text.empty() && text.back() == '\n') text.pop_back();
      std::printf("error %u %s\n", r[i].mc_error.mc_errnum, text.c_str());
    } else {
      std::printf("ok %u\n", r[i].mc_data ? r[i].mc_data->count : 0u);
    }
  }
  if (n == 0) std::printf("ok 0\n");
}

int act(mc_sess_hndl_t s, const char* action, Req& req) {
  mc_action_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  int rc = mc_invoke_class_action_bp(s, &r, &n, "ZEQ.NodeAuthenticate", action, req.get());
  if (rc != 0) {
    std::printf("error %d the request failed\n", rc);
    return 1;
  }
  print_answers(r, n);
  mc_free_response(r);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  std::string what = argv[2];
  kz_contact_t c{KZ_CONTACT_HOST, 0, argv[1]};
  mc_sess_hndl_t s = 0;
  if (int rc = mc_start_session_2(&c, 1, MC_SESSION_OPTS_LOCAL_SCOPE, &s)) {
    std::printf("session %d\n", rc);
    return 1;
  }
  int rc = 0;
  if (what == "list") {
    mc_enumerate_rsp_t* r = nullptr;
    std::uint32_t n = 0;
    if (mc_enumerate_resources_bp(s, &r, &n, argv[3], nullptr) != 0) {
      std::printf("error 0 the request failed\n");
      rc = 1;
    } else if (n > 0 && r[0].mc_error.mc_errnum) {
      std::printf("error %u %s\n", r[0].mc_error.mc_errnum, r[0].mc_error.mc_error_msg ? r[0].mc_error.mc_error_msg : "");
      rc = 1;
    } else {
      std::uint32_t count = 0;
      for (std::uint32_t i = 0; i < n; ++i) count += r[i].mc_rsrc_handle_count;
      std::printf("listed %u\n", count);
    }
    mc_free_response(r);
  } else if ((what == "manage" || what == "setacl") && argc >= 7) {
    Bytes key = frame_key(argv[3]);
    Bytes pub = own_key();
    if (key.empty() || pub.empty()) {
      std::fprintf(stderr, "nodefleet_node_request: no frame key or no host key of this node\n");
      mc_end_session_1(s);
      return 1;
    }
    std::vector<std::string> names(argv + (what == "manage" ? 7 : 6), argv + argc);
    Req req;
    if (what == "manage") {
      req.u32(1024).bin({}).str(argv[5]).u64(std::strtoull(argv[6], nullptr, 0)).str(argv[4]).bin(pub);
      req.i32(2000).u64(now()).i32(2001).bin(nonce());
      if (!names.empty()) req.i32(1001).names(names);
      std::vector<kz_sd_element_t> run{req.elements()[0]};
      run.insert(run.end(), req.elements().begin() + 2, req.elements().end());
      req.set_bin(1, nodeauthtest::sign_framed(key, "RequestNodeManagement", run));
      rc = act(s, "RequestNodeManagement", req) | act(s, "RequestNodeManagement", req);
    } else {
      req.bin({}).str("1").str(argv[4]).bin(pub).str(argv[5]).names(names).names({}).u32(2).u64(now()).bin(nonce());
      std::vector<kz_sd_element_t> run(req.elements().begin() + 1, req.elements().end());
      req.set_bin(0, nodeauthtest::sign_framed(key, "setACL", run));
      rc = act(s, "setACL", req);
    }
  } else {
    mc_end_session_1(s);
    return usage();
  }
  mc_end_session_1(s);
  return rc;
}
