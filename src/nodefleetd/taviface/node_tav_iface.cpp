#include "nodefleetd/taviface/node_tav_iface.h"

#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/common/selection_text.h"
#include "platform/kz_cu/cu_host.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_qdef.h"

namespace nodefleet {

namespace {

std::atomic<unsigned> g_peer_node_wait{30};

// The calling thread's error: traced, copied to the cluster log, released.
void log_thread_error(const char* origin) {
  cu_error_t* e = nullptr;
  if (cu_get_error_1(&e) != 0 || !e) return;
  trace_record_error(origin, e);
  nodefleetlog_error(origin, e);
  cu_rel_error_1(e);
}

// The same, handed to the caller instead of released.
void thread_error(const char* origin, cu_error_t** error) {
  *error = nullptr;
  if (cu_get_error_1(error) != 0 || !*error) return;
  trace_record_error(origin, *error);
  nodefleetlog_error(origin, *error);
}

std::string response_text(const mc_errnum_t& e) { return e.mc_error_msg ? e.mc_error_msg : ""; }

bool has(const std::vector<std::string>& v, const std::string& s) {
  for (const std::string& x : v)
    if (x == s) return true;
  return false;
}

// A session that ends with its scope.
struct Session {
  mc_sess_hndl_t s = 0;
  bool open = false;
  ~Session() {
    if (open) mc_end_session_1(s);
  }
};

// The handles of the first answer of an enumeration; false on a failed
// request or an answer with an error (`errnum` then holds it).
bool enumerate(mc_sess_hndl_t s, const char* cls, const char* select, std::vector<kz_resource_handle_t>* out,
               std::uint32_t* errnum, std::string* text, const char* origin) {
  out->clear();
  mc_enumerate_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  int rc = mc_enumerate_resources_bp(s, &r, &n, cls, select);
  if (rc != 0) {
    log_thread_error(origin);
    mc_free_response(r);
    if (errnum) *errnum = 0;
    return false;
  }
  bool ok = true;
  if (n > 0 && r[0].mc_error.mc_errnum != 0) {
    if (errnum) *errnum = r[0].mc_error.mc_errnum;
    if (text) *text = response_text(r[0].mc_error);
    ok = false;
  } else {
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t k = 0; k < r[i].mc_rsrc_handle_count; ++k) out->push_back(r[i].mc_rsrc_handles[k]);
  }
  mc_free_response(r);
  return ok;
}

// One structured data of a force flag (an unsigned 32-bit 1).
struct Force {
  std::vector<unsigned char> b = std::vector<unsigned char>(KZ_SD_SIZE(1));
  Force() {
    auto* sd = reinterpret_cast<kz_structured_data_t*>(b.data());
    sd->count = 1;
    sd->elements[0].type = KZ_UINT32;
    sd->elements[0].value.val_uint32 = 1;
  }
  const kz_structured_data_t* get() const { return reinterpret_cast<const kz_structured_data_t*>(b.data()); }
};

// The dynamic OpState of one resource. kStateFailed: the request failed
// (logged under `origin`) or its answer carries an error (traced); kStateMissing:
// the answer holds no OpState.
enum StateQuery { kStateFound, kStateMissing, kStateFailed };
StateQuery op_state(mc_sess_hndl_t s, const kz_resource_handle_t& h, std::uint32_t* state, const char* origin) {
  const char* names[] = {"OpState"};
  mc_query_rsp_t* r = nullptr;
  int rc = mc_query_d_handle_bp(s, &r, &h, names, 1);
  if (rc != 0) {
    log_thread_error(origin);
    mc_free_response(r);
    return kStateFailed;
  }
  StateQuery out = kStateMissing;
  if (r && r->mc_error.mc_errnum) {
    nodefleetinfo_trace("NodeTAVIface::getPeerDomainStatus - Query Error %d", static_cast<int>(r->mc_error.mc_errnum));
    out = kStateFailed;
  }
  for (std::uint32_t i = 0; out != kStateFailed && r && i < r->mc_attr_count; ++i)
    if (r->mc_attrs[i].mc_at_name && std::strcmp(r->mc_attrs[i].mc_at_name, "OpState") == 0) {
      *state = r->mc_attrs[i].mc_at_value.val_uint32;
      out = kStateFound;
    }
  mc_free_response(r);
  return out;
}

}  // namespace

void NodeTAVIface::setPeerNodeWait(unsigned seconds) { g_peer_node_wait = seconds; }

int NodeTAVIface::getNameAndIpAddrList(const char* name, const kz_array_t* addrs, HostIdList* out) {
  out->names.clear();
  out->addresses.clear();
  if (!name || !*name) return -1;
  hostent* e = nullptr;
  if (cu_gethostbyname_1(name, &e) != 0 || !e) return -1;
  std::vector<std::string> names{name};
  if (e->h_name && names[0] != e->h_name) names.push_back(e->h_name);
  for (char** a = e->h_aliases; a && *a && names.size() < HostIdList::kMaxEntries; ++a)
    if (!has(names, *a)) names.push_back(*a);
  std::vector<std::string> addresses;
  if (addrs && addrs->count > 0) {
    // The node table takes the first 32 of a longer list.
    if (addrs->count > HostIdList::kMaxEntries)
      nodefleetinfo_trace("getNameAndIpAddrList: %s has %u addresses, the first %u are taken", name, addrs->count,
                          HostIdList::kMaxEntries);
    for (std::uint32_t i = 0; i < addrs->count && addresses.size() < HostIdList::kMaxEntries; ++i)
      addresses.push_back(addrs->elements[i].ptr_char ? addrs->elements[i].ptr_char : "");
  } else if (e->h_addrtype == AF_INET) {
    for (char** a = e->h_addr_list; a && *a && addresses.size() < HostIdList::kMaxEntries; ++a) {
      char text[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, *a, text, sizeof text) && !has(addresses, text)) addresses.push_back(text);
    }
  }
  out->names = std::move(names);
  out->addresses = std::move(addresses);
  return 0;
}

std::string NodeTAVIface::getPrimaryHostname(const char* name) {
  char local[256] = {};
  if (!name) {
    if (::gethostname(local, sizeof local - 1) != 0) return "";
    name = local;
  }
  hostent* e = nullptr;
  if (cu_gethostbyname_1(name, &e) == 0 && e && e->h_name && *e->h_name) return e->h_name;
  return name;
}

std::vector<std::string> NodeTAVIface::getAllHostnames(const char* name) {
  char local[256] = {};
  if (!name) {
    if (::gethostname(local, sizeof local - 1) != 0) return {};
    name = local;
  }
  HostIdList l;
  if (getNameAndIpAddrList(name, &l) != 0) return {};
  return l.names;
}

int NodeTAVIface::startSession(const char* contact, unsigned options, mc_sess_hndl_t* session) {
  if (contact) {
    kz_contact_t c{KZ_CONTACT_HOST, 0, contact};
    return mc_start_session_2(&c, 1, options, session);
  }
  return mc_start_session_2(nullptr, 0, options, session);
}

int NodeTAVIface::startLocalSession(const char* contact, mc_sess_hndl_t* session) {
  int rc = startSession(contact, 0x401, session);
  if (rc == MC_EAUTHFAIL) rc = startSession(contact, MC_SESSION_OPTS_LOCAL_SCOPE, session);
  return rc;
}

int NodeTAVIface::startDistributedSession(const char* contact, mc_sess_hndl_t* session) {
  return startSession(contact, MC_SESSION_OPTS_DM_SCOPE, session);
}

void NodeTAVIface::endSession(mc_sess_hndl_t session) { mc_end_session_1(session); }

bool NodeTAVIface::takeSyncPairs(const kz_structured_data_t* const* outputs, unsigned count, SyncedValues* out) {
  SyncedValues taken;
  unsigned pairs = 0;
  for (unsigned o = 0; o < count; ++o) {
    const kz_structured_data_t* sd = outputs[o];
    if (!sd) continue;
    for (std::uint32_t k = 1; k + 1 < sd->count; k += 2) {
      std::int32_t id = sd->elements[k].value.val_int32;
      const kz_sd_element_t& v = sd->elements[k + 1];
      // A negative id names no attribute of a managed node either: skipped
      // like one above 50, where the update would refuse the whole report.
      if (id < 0 || id > 50) continue;
      if (++pairs > kMaxSyncPairs) return false;
      rm_attribute_value a{id, static_cast<kz_data_type_t>(v.type), {}};
      if (v.type == KZ_CHAR_PTR) {
        if (v.value.ptr_char) {
          taken.texts.push_back(std::make_unique<std::string>(v.value.ptr_char));
          a.rm_value.ptr_char = taken.texts.back()->data();
        }
      } else if (v.type < KZ_TYPE_COUNT && (cu_dtc_table_1[v.type] & CU_DTC_POINTER)) {
        a.rm_value.ptr = nullptr;
      } else {
        a.rm_value = v.value;
      }
      taken.values.push_back(a);
    }
  }
  *out = std::move(taken);
  return true;
}

bool NodeTAVIface::syncNodeData(const char* nodeHost, const char* mgmtServer, const kz_structured_data_t* input,
                                SyncedValues* out, cu_error_t** error) {
  out->values.clear();
  out->texts.clear();
  *error = nullptr;
  Session s;
  if (startDistributedSession(nullptr, &s.s) != 0) {
    thread_error("NodeTAVIface::syncNodeData", error);
    return false;
  }
  s.open = true;
  std::string sel;
  sel_build(&sel, {"Hostname == ", sel_quoted(mgmtServer), " && ManagerType == \"DVX\" && NodeNameList IN {",
                   sel_quoted(nodeHost), "}"});
  nodefleetinfo_trace("syncNodeData: Select Str %s", sel.c_str());
  std::vector<kz_resource_handle_t> handles;
  std::uint32_t errnum = 0;
  std::string text;
  if (!enumerate(s.s, "ZEQ.ManagementServer", sel.c_str(), &handles, &errnum, &text, "NodeTAVIface::syncNodeData")) {
    if (errnum)
      *error = pkg_error(kErrRefused, kMsgFunctionError, "NodeTAVIface::syncNodeData", nullptr, "getNodeSystemData",
                         text.c_str());
    else
      cu_get_error_1(error);
    return false;
  }
  if (handles.empty()) {
    *error = pkg_error(kErrRefused, kMsgNoMgmtSvrResource, "NodeTAVIface::syncNodeData", nullptr);
    return false;
  }
  mc_action_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  if (mc_invoke_action_bp(s.s, &r, &n, &handles[0], "SyncData", input) != 0) {
    thread_error("NodeTAVIface::getNodeSystemData", error);
    mc_free_response(r);
    return false;
  }
  bool ok = true;
  if (n > 0 && r[0].mc_error.mc_errnum != 0) {
    *error = pkg_error(kErrRefused, kMsgFunctionError, "NodeTAVIface::getNodeSystemData", nullptr, "getNodeSystemData",
                       response_text(r[0].mc_error).c_str());
    ok = false;
  } else if (n > 0 && r[0].mc_data) {
    const kz_structured_data_t* outputs[] = {r[0].mc_data};
    if (!takeSyncPairs(outputs, 1, out)) {
      *error = pkg_error(kErrRefused, kMsgTooMany, "NodeTAVIface::syncNodeData", nullptr, "SyncData",
                         static_cast<int>(kMaxSyncPairs));
      ok = false;
    }
  }
  mc_free_response(r);
  return ok;
}

int NodeTAVIface::removeMgmtSvrInfo(const char* nodeHost, const char* mgmtServer) {
  if (!nodeHost || !*nodeHost) return -1;
  std::string server = mgmtServer && *mgmtServer ? mgmtServer : getPrimaryHostname(nullptr);
  if (server.empty()) return -1;
  std::string sel;
  if (!sel_build(&sel, {"Hostname==", sel_quoted(server.c_str()), " && NodeNameList IN {", sel_quoted(nodeHost), "}"}))
    return -1;
  Session s;
  if (startDistributedSession(nullptr, &s.s) != 0) {
    log_thread_error("NodeTAVIface::removeMgmtSvrInfo");
    return -1;
  }
  s.open = true;
  std::vector<kz_resource_handle_t> handles;
  if (!enumerate(s.s, "ZEQ.ManagementServer", sel.c_str(), &handles, nullptr, nullptr,
                 "NodeTAVIface::removeMgmtSvrInfo"))
    return -1;
  if (handles.empty()) return 0;
  Force force;
  mc_undefine_rsrc_rsp_t* r = nullptr;
  int rc = mc_undefine_resource_bp(s.s, &r, &handles[0], force.get());
  if (rc != 0) log_thread_error("NodeTAVIface::removeMgmtSvrInfo");
  mc_free_response(r);
  return rc == 0 ? 0 : -1;
}

int NodeTAVIface::regForMgmtSvrConfigChngEvnt(mc_sess_hndl_t session, mc_event_cb_t cb, void* arg,
                                              std::uint32_t* regId) {
  const char* names[] = {"Hostname"};
  mc_reg_rsp_t* r = nullptr;
  int rc = mc_reg_event_select_bp_2(session, &r, MC_REG_OPTS_IMMED_EVAL, "ZEQ.ManagementServer", nullptr, names, 1,
                                    "ConfigChanged", nullptr, cb, arg);
  if (rc != 0) {
    log_thread_error("NodeTAVIface::regForMgmtSvrConfigChngEvnt");
  } else if (r && r->mc_error.mc_errnum != 0) {
    ErrorRef e(pkg_error(kErrRefused, kMsgFunctionError, "NodeTAVIface::regForMgmtSvrConfigChngEvnt", nullptr,
                         "regForMgmtSvrConfigChngEvnt", response_text(r->mc_error).c_str()));
  } else if (r) {
    *regId = r->mc_registration_id;
  }
  mc_free_response(r);
  return rc;
}

int NodeTAVIface::getPeerDomainStatus(const char* contact, std::string* domainName) {
  domainName->clear();
  Session s;
  if (startLocalSession(contact, &s.s) != 0) {
    log_thread_error("NodeTAVIface::getPeerDomainStatus");
    return 127;
  }
  s.open = true;
  std::vector<kz_resource_handle_t> domains;
  std::uint32_t errnum = 0;
  if (!enumerate(s.s, "ZEQ.PeerDomain", nullptr, &domains, &errnum, nullptr, "NodeTAVIface::getPeerDomainStatus")) {
    // A failed request is in the trace and the cluster log already (errnum 0).
    if (errnum) nodefleetinfo_trace("NodeTAVIface::getPeerDomainStatus - Enumerate Error %d", errnum);
    return 127;
  }
  if (domains.empty()) {
    nodefleetinfo_trace("0 - No PeerDomain\n");
    return 0;
  }
  const char* names[] = {"Name"};
  mc_query_rsp_t* qr = nullptr;
  if (mc_query_p_handle_bp(s.s, &qr, &domains[0], names, 1) != 0) {
    log_thread_error("NodeTAVIface::getPeerDomainStatus");
    mc_free_response(qr);
    return 127;
  }
  if (qr && qr->mc_error.mc_errnum) {
    nodefleetinfo_trace("NodeTAVIface::getPeerDomainStatus - Query Error %d", static_cast<int>(qr->mc_error.mc_errnum));
    mc_free_response(qr);
    return 127;
  }
  for (std::uint32_t i = 0; qr && i < qr->mc_attr_count; ++i)
    if (qr->mc_attrs[i].mc_at_dtype == KZ_CHAR_PTR && qr->mc_attrs[i].mc_at_value.ptr_char)
      *domainName = qr->mc_attrs[i].mc_at_value.ptr_char;
  mc_free_response(qr);
  std::uint32_t state = 0;
  StateQuery q = op_state(s.s, domains[0], &state, "NodeTAVIface::getPeerDomainStatus");
  if (q == kStateFailed) return 127;
  if (q == kStateMissing || state != 1) {
    nodefleetinfo_trace("1 - PeerDomain Offline\n");
    return 1;
  }
  std::vector<kz_resource_handle_t> nodes;
  if (!enumerate(s.s, "ZEQ.PeerNode", nullptr, &nodes, &errnum, nullptr, "NodeTAVIface::getPeerDomainStatus")) {
    if (errnum) nodefleetinfo_trace("NodeTAVIface::getPeerDomainStatus - Enumerate Error %d", errnum);
    return 127;
  }
  std::vector<std::uint32_t> states;
  for (const kz_resource_handle_t& h : nodes) {
    if (states.size() >= 2) break;
    std::uint32_t st = 0;
    q = op_state(s.s, h, &st, "NodeTAVIface::getPeerDomainStatus");
    if (q == kStateFailed) return 127;
    if (q == kStateFound) states.push_back(st);
  }
  int online = 0;
  for (std::uint32_t st : states) online += st == 1;
  if (states.size() == 1 && online == 1) {
    nodefleetinfo_trace("2 - PeerDomain Online only local node Defined & Online\n");
    return 2;
  }
  if (states.size() == 2 && online == 2) {
    nodefleetinfo_trace("4 - PeerDomain Online both nodes Online\n");
    return 4;
  }
  if (states.size() == 2 && online == 1) {
    nodefleetinfo_trace("3 - PeerDomain Online both nodes Defined & only local node Online\n");
    return 3;
  }
  return 127;
}

int NodeTAVIface::mkPeerDomain(const char* domainName, const char* node1, const char* node2) {
  kz_resource_handle_t h{};
  {
    Session s;
    if (startSession(nullptr, MC_SESSION_OPTS_LOCAL_SCOPE, &s.s) != 0) {
      log_thread_error("NodeTAVIface::mkPeerDomain");
      return -1;
    }
    s.open = true;
    std::vector<const char*> list;
    for (const char* n : {node1, node2})
      if (n) list.push_back(n);
    std::vector<unsigned char> arr(KZ_ARRAY_SIZE(list.size()));
    auto* a = reinterpret_cast<kz_array_t*>(arr.data());
    a->count = static_cast<std::uint32_t>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) a->elements[i].ptr_char = const_cast<char*>(list[i]);
    std::vector<unsigned char> opt(KZ_SD_SIZE(1));
    auto* sd = reinterpret_cast<kz_structured_data_t*>(opt.data());
    sd->count = 1;
    sd->elements[0].type = KZ_CHAR_PTR_ARRAY;
    sd->elements[0].value.ptr_array = a;
    mc_attribute_t attr{};
    attr.mc_at_name = const_cast<char*>("Name");
    attr.mc_at_dtype = KZ_CHAR_PTR;
    attr.mc_at_value.ptr_char = const_cast<char*>(domainName ? domainName : "");
    mc_define_rsrc_rsp_t* r = nullptr;
    int rc = mc_define_resource_bp(s.s, &r, "ZEQ.PeerDomain", &attr, 1, sd);
    if (rc != 0) {
      nodefleetinfo_trace("PeerDomain creation error rc %d\n", rc);
      mc_free_response(r);
      return -1;
    }
    if (r && r->mc_error.mc_errnum) {
      nodefleetinfo_trace("PeerDomain creation error errnum %d\n", static_cast<int>(r->mc_error.mc_errnum));
      mc_free_response(r);
      return -1;
    }
    if (r) h = r->mc_rsrc_hndl;
    mc_free_response(r);
  }
  Session s;
  if (startLocalSession(node1, &s.s) != 0) {
    log_thread_error("NodeTAVIface::mkPeerDomain");
    return -1;
  }
  s.open = true;
  mc_rsrc_hndl_rsp_t* r = nullptr;
  int rc = mc_online_bp(s.s, &r, &h, nullptr);
  if (rc != 0) log_thread_error("NodeTAVIface::mkPeerDomain");
  bool ok = rc == 0 && !(r && r->mc_error.mc_errnum);
  mc_free_response(r);
  return ok ? 0 : -1;
}

namespace {

// Online (1) or offline (0, forced) of a node's first peer domain.
int first_domain_state(const char* contact, bool online, const char* origin) {
  Session s;
  if (NodeTAVIface::startLocalSession(contact, &s.s) != 0) {
    log_thread_error(origin);
    return -1;
  }
  s.open = true;
  std::vector<kz_resource_handle_t> domains;
  if (!enumerate(s.s, "ZEQ.PeerDomain", nullptr, &domains, nullptr, nullptr, origin) || domains.empty()) return -1;
  mc_rsrc_hndl_rsp_t* r = nullptr;
  Force force;
  int rc = online ? mc_online_bp(s.s, &r, &domains[0], nullptr) : mc_offline_bp(s.s, &r, 1, &domains[0], force.get());
  if (rc != 0) log_thread_error(origin);
  bool ok = rc == 0;
  if (online && ok && r && r->mc_error.mc_errnum) {
    nodefleetinfo_trace("NodeTAVIface::startPeerDomain error is %d\n", static_cast<int>(r->mc_error.mc_errnum));
    ok = false;
  }
  mc_free_response(r);
  return ok ? 0 : -1;
}

}  // namespace

int NodeTAVIface::startPeerDomain(const char* contact) {
  return first_domain_state(contact, true, "NodeTAVIface::startPeerDomain");
}

int NodeTAVIface::stopPeerDomain(const char* contact) {
  return first_domain_state(contact, false, "NodeTAVIface::stopPeerDomain");
}

int NodeTAVIface::addPeerNode(const char* contact, const char* nodeName) {
  Session s;
  if (startLocalSession(contact, &s.s) != 0) {
    log_thread_error("NodeTAVIface::addPeerNode");
    return -1;
  }
  s.open = true;
  mc_attribute_t attr{};
  attr.mc_at_name = const_cast<char*>("Name");
  attr.mc_at_dtype = KZ_CHAR_PTR;
  attr.mc_at_value.ptr_char = const_cast<char*>(nodeName ? nodeName : "");
  mc_define_rsrc_rsp_t* r = nullptr;
  int rc = mc_define_resource_bp(s.s, &r, "ZEQ.PeerNode", &attr, 1, nullptr);
  bool ok = rc == 0;
  if (!ok) nodefleetinfo_trace("PeerNode add  error rc %d\n", rc);
  if (ok && r && r->mc_error.mc_errnum) {
    nodefleetinfo_trace("PeerNode add error errnum %d\n", static_cast<int>(r->mc_error.mc_errnum));
    ok = false;
  }
  mc_free_response(r);
  return ok ? 0 : -1;
}

int NodeTAVIface::rmPeerNode(const char* contact, const char* nodeName) {
  std::string sel;
  if (!sel_build(&sel, {"Name==", sel_quoted(nodeName)})) return -1;
  Session s;
  if (startLocalSession(contact, &s.s) != 0) {
    log_thread_error("NodeTAVIface::rmPeerNode");
    return -1;
  }
  s.open = true;
  std::vector<kz_resource_handle_t> nodes;
  if (!enumerate(s.s, "ZEQ.PeerNode", sel.c_str(), &nodes, nullptr, nullptr, "NodeTAVIface::rmPeerNode")) return -1;
  if (nodes.empty()) return 0;
  Force force;
  mc_rsrc_hndl_rsp_t* off = nullptr;
  int rc = mc_offline_bp(s.s, &off, 1, &nodes[0], force.get());
  mc_free_response(off);
  if (rc != 0) {
    nodefleetinfo_trace("PeerNode offline error rc %d\n", rc);
    return -1;
  }
  timespec wait{static_cast<time_t>(g_peer_node_wait.load()), 0};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
  mc_undefine_rsrc_rsp_t* r = nullptr;
  rc = mc_undefine_resource_bp(s.s, &r, &nodes[0], force.get());
  bool ok = rc == 0;
  if (!ok) nodefleetinfo_trace("PeerNode deletion error rc %d\n", rc);
  if (ok && r && r->mc_error.mc_errnum) {
    nodefleetinfo_trace("PeerNode deleteion error errnum %d\n", static_cast<int>(r->mc_error.mc_errnum));
    ok = false;
  }
  mc_free_response(r);
  return ok ? 0 : -1;
}

int NodeTAVIface::rmPeerDomain(const char* contact) {
  Session s;
  if (startLocalSession(contact, &s.s) != 0) {
    log_thread_error("NodeTAVIface::rmPeerDomain");
    return -1;
  }
  s.open = true;
  std::vector<kz_resource_handle_t> domains;
  if (!enumerate(s.s, "ZEQ.PeerDomain", nullptr, &domains, nullptr, nullptr, "NodeTAVIface::rmPeerDomain")) return -1;
  if (domains.empty()) return 0;
  Force force;
  mc_undefine_rsrc_rsp_t* r = nullptr;
  int rc = mc_undefine_resource_bp(s.s, &r, &domains[0], force.get());
  bool ok = rc == 0;
  if (!ok) nodefleetinfo_trace("PeerDomain deletion error rc %d\n", rc);
  if (ok && r && r->mc_error.mc_errnum) {
    nodefleetinfo_trace("PeerDomain remove error errnum %d\n", static_cast<int>(r->mc_error.mc_errnum));
    ok = false;
  }
  mc_free_response(r);
  return ok ? 0 : -1;
}

int NodeTAVIface::syncPeerDomainConfig(const char* domainName, const char* node1, const char* node2) {
  Session s;
  if (startLocalSession(node1, &s.s) != 0) {
    log_thread_error("NodeTAVIface::syncPeerDomainConfig");
    return -1;
  }
  s.open = true;
  std::vector<unsigned char> arr(KZ_ARRAY_SIZE(2));
  auto* a = reinterpret_cast<kz_array_t*>(arr.data());
  a->count = 2;
  a->elements[0].ptr_char = const_cast<char*>(node1 ? node1 : "");
  a->elements[1].ptr_char = const_cast<char*>(node2 ? node2 : "");
  std::vector<unsigned char> in(KZ_SD_SIZE(5));
  auto* sd = reinterpret_cast<kz_structured_data_t*>(in.data());
  sd->count = 5;
  sd->elements[0].type = KZ_CHAR_PTR;
  sd->elements[0].value.ptr_char = const_cast<char*>(domainName ? domainName : "");
  sd->elements[1].type = KZ_RSRC_HANDLE_PTR;
  sd->elements[1].value.ptr_rsrc_handle = cu_ptr_invld_rsrc_hndl_1;
  sd->elements[2].type = KZ_CHAR_PTR_ARRAY;
  sd->elements[2].value.ptr_array = a;
  sd->elements[3].type = KZ_UINT32;
  sd->elements[3].value.val_uint32 = 1;
  sd->elements[4].type = KZ_UINT32;
  sd->elements[4].value.val_uint32 = 1;
  nodefleetinfo_trace("syncPeerDomainConfig: %s on %s and %s", domainName ? domainName : "", node1 ? node1 : "",
                      node2 ? node2 : "");
  mc_action_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  int rc = mc_invoke_class_action_bp(s.s, &r, &n, "ZEQ.PeerDomain", "SyncConfig", sd);
  bool ok = rc == 0;
  if (!ok) log_thread_error("NodeTAVIface::syncPeerDomainConfig");
  if (ok && n > 0 && r[0].mc_error.mc_errnum) {
    nodefleetinfo_trace("Error code from TAV when invoking SyncConfig was %d, message is [%s]",
                        static_cast<int>(r[0].mc_error.mc_errnum), response_text(r[0].mc_error).c_str());
    ok = false;
  }
  mc_free_response(r);
  return ok ? 0 : -1;
}

int NodeTAVIface::prepPeerNode(const char* contact, const char* address) {
  Session s;
  if (startLocalSession(contact, &s.s) != 0) {
    log_thread_error("NodeTAVIface::prepPeerNode");
    return -1;
  }
  s.open = true;
  std::vector<unsigned char> in(KZ_SD_SIZE(1));
  auto* sd = reinterpret_cast<kz_structured_data_t*>(in.data());
  sd->count = 1;
  sd->elements[0].type = KZ_CHAR_PTR;
  sd->elements[0].value.ptr_char = const_cast<char*>(address ? address : "");
  nodefleetinfo_trace("NodeTAVIface::prepPeerNode Invoking DoPrepkpnode");
  mc_action_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  int rc = mc_invoke_class_action_bp(s.s, &r, &n, "ZEQ.ManagementServer", "DoPrepkpnode", sd);
  if (rc != 0)
    log_thread_error("NodeTAVIface::prepPeerNode");
  else if (n > 0 && r[0].mc_error.mc_errnum)
    nodefleetinfo_trace("Error code from TAV when invoking DoPrepkpnode was %d, message is [%s]",
                        static_cast<int>(r[0].mc_error.mc_errnum), response_text(r[0].mc_error).c_str());
  mc_free_response(r);
  return rc == 0 ? 0 : -1;
}

}  // namespace nodefleet
