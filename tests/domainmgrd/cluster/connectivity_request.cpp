// connectivity_request: the connectivity test another host's domain manager
// asks of a node ("TestNetConnectivity" of ZEQ.PeerDomain), for the cluster
// tests (not installed): over a session of this host with <server>'s
// monitoring daemon (a remote session, authenticated by this host's key).
//   connectivity_request <server> <source address> <target address>...
// It asks the server to ping the targets and take a reply at the source;
// prints "status <ConnectStatus>", "error <number> <text>" or "session <code>".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"

namespace {

// A structured data of string arrays, kept alive by this object.
class Request {
 public:
  explicit Request(const std::vector<std::vector<std::string>>& elements) : lists_(elements) {
    for (const auto& l : lists_) {
      arrays_.emplace_back(KZ_ARRAY_SIZE(l.size()), 0);
      auto* a = reinterpret_cast<kz_array_t*>(arrays_.back().data());
      a->count = static_cast<std::uint32_t>(l.size());
      for (std::size_t i = 0; i < l.size(); ++i) a->elements[i].ptr_char = const_cast<char*>(l[i].c_str());
    }
    sd_.assign(KZ_SD_SIZE(lists_.size()), 0);
    auto* s = reinterpret_cast<kz_structured_data_t*>(sd_.data());
    s->count = static_cast<std::uint32_t>(lists_.size());
    for (std::size_t i = 0; i < lists_.size(); ++i) {
      s->elements[i].type = KZ_CHAR_PTR_ARRAY;
      s->elements[i].value.ptr_array = reinterpret_cast<kz_array_t*>(arrays_[i].data());
    }
  }
  kz_structured_data_t* get() { return reinterpret_cast<kz_structured_data_t*>(sd_.data()); }

 private:
  std::vector<std::vector<std::string>> lists_;
  std::vector<std::vector<unsigned char>> arrays_;
  std::vector<unsigned char> sd_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: connectivity_request <server> <source address> <target address>...\n");
    return 2;
  }
  kz_contact_t c{KZ_CONTACT_HOST, 0, argv[1]};
  mc_sess_hndl_t s = 0;
  if (int rc = mc_start_session_2(&c, 1, MC_SESSION_OPTS_LOCAL_SCOPE, &s)) {
    std::printf("session %d\n", rc);
    return 1;
  }
  Request req({{argv[2]}, std::vector<std::string>(argv + 3, argv + argc)});
  mc_action_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  int rc = mc_invoke_class_action_bp(s, &r, &n, "ZEQ.PeerDomain", "TestNetConnectivity", req.get());
  int exit = 1;
  if (rc != 0) {
    std::printf("error %d the request failed\n", rc);
  } else if (n == 0) {
    std::printf("error 0 no answer\n");
  } else if (r[0].mc_error.mc_errnum) {
    std::string text = r[0].mc_error.mc_error_msg ? r[0].mc_error.mc_error_msg : "";
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::printf("error %u %s\n", r[0].mc_error.mc_errnum, text.c_str());
  } else if (r[0].mc_data && r[0].mc_data->count > 0 && r[0].mc_data->elements[0].type == KZ_UINT32) {
    std::printf("status %u\n", r[0].mc_data->elements[0].value.val_uint32);
    exit = 0;
  } else {
    std::printf("error 0 no ConnectStatus\n");
  }
  if (r) mc_free_response(r);
  mc_end_session_1(s);
  return exit;
}
