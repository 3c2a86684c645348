/*
 * Builds the request, sends it as a class action over a session, and turns each outcome into a
 * filled ServerAnswer or one error with advice. ask_to_be_managed drives the rest: RequestData
 * lays out the elements, session_error words a failure of the session or the call, server_refusal
 * one that the server reported, and read_answer checks the data of a reply. The order and types of
 * the elements are an agreement with the server's class, so they cannot change on this side alone.
 */
#include "platform/mgmtsvr/server_request.h"

#include <cstring>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/mgmtsvr/mgmtsvr_messages.h"

namespace mgmtsvr {

namespace {

constexpr const char* kAuthClass = "ZEQ.NodeAuthenticate";
constexpr const char* kRequest = "RequestNodeManagement";
constexpr std::uint32_t kUnsignedVersion = 1;
// The pair identifiers of the request: attributes of the server's managed node.
constexpr std::int32_t kPairManagementServer = 27, kPairConnectivity = 44;
// The answer: digest, server id, server key, then pairs.
constexpr std::uint32_t kAnswerMin = 3;
// Bounds what is copied from an answer: a key of 65536 bytes passes, one of 65537 is refused.
constexpr std::uint32_t kMaxKey = 64 * 1024;

// Lays out a length followed by the bytes in one block sized by KZ_BINARY_SIZE. Empty input gives
// a valid value of length 0, as used for the digest; the copy is skipped then, since data() of an
// empty vector may be null.
std::vector<unsigned char> binary(const std::vector<std::uint8_t>& bytes) {
  std::vector<unsigned char> b(KZ_BINARY_SIZE(bytes.size()));
  auto* p = reinterpret_cast<kz_binary_t*>(b.data());
  p->length = static_cast<std::uint32_t>(bytes.size());
  if (!bytes.empty()) std::memcpy(p->data, bytes.data(), bytes.size());
  return b;
}


// Serves both the start of the session and the action call, so a timeout in either gets the same
// message. The caller passes `why` because it must be fetched before further library calls.
cu_error_t* session_error(int rc, const NodeRequest& req, const std::string& why) {
  switch (rc) {
    case MC_ENOSESSION:
      return pkg_error(kErrRefused, kMsgUnreachable, "ask_to_be_managed", req.server.c_str(), why.c_str());
    case MC_ETIMEDOUT:
      return pkg_error(kErrRefused, kMsgNoAnswer, "ask_to_be_managed", req.server.c_str(), kServerWaitSeconds,
                       why.c_str());
    case MC_EAUTHFAIL:
    case MC_ENOTAUTH:
    case MC_ESECURITY:
      return pkg_error(kErrRefused, kMsgNotTrusted, "ask_to_be_managed", req.server.c_str(), why.c_str(),
                       req.hostname.c_str());
    default:
      return pkg_error(kErrRefused, kMsgSession, "ask_to_be_managed", req.server.c_str(), why.c_str());
  }
}

}  // namespace

cu_error_t* server_refusal(const char* said, const NodeRequest& req) {
  // A null or empty text is replaced first, so back() on the next line has a character to look at.
  std::string text = said && *said ? said : "no reason given\n";
  if (text.back() != '\n') text += '\n';
  // 2655-043: neither the node's AllowManageRequest nor AddUnrecognizedNodes
  // lets it in. The answer does not say whether the server keeps a record of
  // the node (one that ended its management does), so both changes are named:
  // a define of a kept record fails.
  if (text.rfind("2655-043", 0) == 0) {
    // For a host n1 the first command reads resmake-api
    // 'ZEQ.ManagedNode::Hostname::n1::AllowManageRequest::1'. The rfind with position 0 above is a
    // prefix test: the same number further on in the text does not count.
    std::string allow = "resmake-api 'ZEQ.ManagedNode::Hostname::" + req.hostname +
                        "::AllowManageRequest::1' (reschange-api -s 'ZEQ.ManagedNode::Hostname==\"" + req.hostname +
                        "\"::AllowManageRequest::1' when it keeps a record of this node)";
    return pkg_error(kErrRefused, kMsgNotAllowed, "ask_to_be_managed", req.server.c_str(), allow.c_str(),
                     req.hostname.c_str(), text.c_str());
  }
  // The daemon's access check: the class's ACL is opened when its manager starts.
  if (text.rfind("2610-", 0) == 0 && text.find("ZEQ.NodeAuthenticate") != std::string::npos) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Only this message gets the text without its trailing newlines and spaces; the other two pass
    // it on ending in a newline.
    return pkg_error(kErrRefused, kMsgAclDenied, "ask_to_be_managed", req.server.c_str(), text.c_str());
  }
  return pkg_error(kErrRefused, kMsgRefused, "ask_to_be_managed", req.server.c_str(), text.c_str());
}

// array_ is sized from the member addresses_, which must stay declared before it, because members
// are initialised in declaration order.
RequestData::RequestData(const NodeRequest& req)
    : hostname_(req.hostname), server_(req.server), addresses_(req.addresses), digest_(binary({})),
      key_(binary(req.publicKey)), array_(KZ_ARRAY_SIZE(addresses_.size())), sd_(KZ_SD_SIZE(kCount)) {
  auto* a = reinterpret_cast<kz_array_t*>(array_.data());
  a->count = static_cast<std::uint32_t>(addresses_.size());
  // The pointers go to this object's own copies, so the request does not depend on `req`
  // afterwards. Changing these strings later, or copying the object, would leave elements pointing
  // at the wrong memory.
  for (std::size_t i = 0; i < addresses_.size(); ++i) a->elements[i].ptr_char = addresses_[i].data();
  auto* sd = reinterpret_cast<kz_structured_data_t*>(sd_.data());
  sd->count = kCount;
  kz_sd_element_t* e = sd->elements;
  e[0].type = KZ_UINT32;
  e[0].value.val_uint32 = kUnsignedVersion;
  e[1].type = KZ_BINARY_PTR;
  e[1].value.ptr_binary = reinterpret_cast<kz_binary_t*>(digest_.data());
  e[2].type = KZ_CHAR_PTR;
  e[2].value.ptr_char = hostname_.data();
  e[3].type = KZ_UINT64;
  e[3].value.val_uint64 = req.nodeId;
  e[4].type = KZ_CHAR_PTR;
  e[4].value.ptr_char = mtms_.data();
  e[5].type = KZ_BINARY_PTR;
  e[5].value.ptr_binary = reinterpret_cast<kz_binary_t*>(key_.data());
  // From here on an identifier and its value alternate. Six fixed elements and two pairs make the
  // ten of kCount, so another pair means raising it by two.
  e[6].type = KZ_INT32;
  e[6].value.val_int32 = kPairManagementServer;
  e[7].type = KZ_CHAR_PTR;
  e[7].value.ptr_char = server_.data();
  e[8].type = KZ_INT32;
  e[8].value.val_int32 = kPairConnectivity;
  e[9].type = KZ_CHAR_PTR_ARRAY;
  e[9].value.ptr_array = a;
}

// `out` is written only after the last check, so an error leaves it as it was.
cu_error_t* read_answer(const kz_structured_data_t* sd, const std::string& server, ServerAnswer* out) {
  auto bad = [&](const char* why) { return pkg_error(kErrRefused, kMsgBadAnswer, "read_answer", server.c_str(), why); };
  // The count is checked before anything is indexed. Elements after the third are accepted and not
  // read.
  if (!sd || sd->count < kAnswerMin) return bad("it holds fewer than three elements");
  const kz_sd_element_t* e = sd->elements;
  if (e[1].type != KZ_UINT64) return bad("the server's node id is not a 64-bit number");
  if (e[1].value.val_uint64 == 0) return bad("the server's node id is 0");
  // The type tells which member of `value` holds the data, so it is tested before that member is
  // read.
  if (e[2].type != KZ_BINARY_PTR || !e[2].value.ptr_binary) return bad("the server's key is not a binary value");
  const kz_binary_t* k = e[2].value.ptr_binary;
  if (k->length == 0 || k->length > kMaxKey) return bad("the server's key is empty or too long");
  out->serverId = e[1].value.val_uint64;
  // The key is copied because ask_to_be_managed frees the response right after this returns.
  out->serverKey.assign(k->data, k->data + k->length);
  return nullptr;
}

cu_error_t* ask_to_be_managed(const NodeRequest& req, ServerAnswer* out) {
  mc_session_params_t p{};
  p.host = req.server.c_str();
  p.options = MC_SESSION_OPTS_LOCAL_SCOPE;
  p.protect = -1;
  // 30 seconds become 30000 ms. The timeout message prints the same constant, so the text and the
  // real bound stay in step.
  p.wait_ms = kServerWaitSeconds * 1000;
  mc_sess_hndl_t s = 0;
  trace_info("asking %s to manage this node as %s", req.server.c_str(), req.hostname.c_str());
  if (int rc = mc_start_session_x(&p, &s)) {
    std::string why = thread_error_text();
    trace_error("session with %s: %d %s", req.server.c_str(), rc, why.c_str());
    // No session was opened, so there is none to end on this path.
    return session_error(rc, req, why);
  }
  RequestData data(req);
  mc_action_rsp_t* rsp = nullptr;
  std::uint32_t n = 0;
  int rc = mc_invoke_class_action_bp(s, &rsp, &n, kAuthClass, kRequest, data.get());
  cu_error_t* error = nullptr;
  // The order of these tests matters: rsp[0] may be read only once the call succeeded and gave an
  // answer, and its data only once it carries no error.
  if (rc != 0) {
    std::string why = thread_error_text();
    error = session_error(rc, req, why);
  } else if (n == 0 || !rsp) {
    error = pkg_error(kErrRefused, kMsgBadAnswer, "ask_to_be_managed", req.server.c_str(), "it gave no answer");
  } else if (rsp[0].mc_error.mc_errnum) {
    error = server_refusal(rsp[0].mc_error.mc_error_msg, req);
  } else {
    error = read_answer(rsp[0].mc_data, req.server, out);
  }
  // Freed only now, because server_refusal and read_answer read memory that belongs to the
  // response. Each outcome after the session start passes through here.
  mc_free_response(rsp);
  mc_end_session_1(s);
  return error;
}

}  // namespace mgmtsvr
