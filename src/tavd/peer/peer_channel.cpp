#include "tavd/peer/peer_channel.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>

#include "platform/kz_prm/prm.h"
#include "proto/tav_peer/peer_convert.h"
#include "proto/tav_peer/peer_header.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/alloc/memory.h"
#include "tavd/alloc/xmit.h"
#include "tavd/base/paths.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/base/test_settings.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/counters.h"
#include "tavd/core/dispatch.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/env/env.h"
#include "tavd/log/log.h"
#include "tavd/env/function_level.h"
#include "tavd/peer/dm_keys.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/peer/send_block.h"
#include "tavd/response/response.h"
#include "tavd/sched/sched.h"
#include "tavd/trace/tracing.h"

pci_hooks_t pci_hooks;
pci_bad_msg_state pci_bad_msgs;
std::uint16_t pci_uncfg_node = 0;

namespace {

// Daemon counters of the peer messaging (their rows in the counter table).
constexpr daemon_counter kCntToPeer = static_cast<daemon_counter>(41);
constexpr daemon_counter kCntRspMsgs = static_cast<daemon_counter>(42);
constexpr daemon_counter kCntRcvd = static_cast<daemon_counter>(43);
constexpr daemon_counter kCntNoData = static_cast<daemon_counter>(44);
constexpr daemon_counter kCntHbRecv = static_cast<daemon_counter>(45);
constexpr daemon_counter kCntBadMsg = static_cast<daemon_counter>(46);
constexpr daemon_counter kCntDataSink = static_cast<daemon_counter>(47);

constexpr double kBadReportSeconds = 599.0;
constexpr int kBadReportCount = 599;
// Messages of an invalid kind written to the log in one report period.
constexpr int kKindReports = 10;

int g_udp_port = -1;
std::uint8_t* g_sink_buf = nullptr;
int g_prm_fd = -1;
bool g_first_init_done = false;
bool g_sr_open = false;
bool g_dm_open = false;
int g_trailer = 0;
bool g_redrive_msg = false;
bool g_redrive_hb = false;
peer_handler g_handlers[tpeer::kCdefReply + 1] = {};
log_conn_cb* g_dispatching = nullptr;   // the session whose message is being handled
bool g_free_after_dispatch = false;

// What an application handle given to the library names.
struct handle_ref {
  std::uint16_t index;
  std::uint32_t seq;
  std::uint16_t frag;
};
std::map<std::int32_t, handle_ref> g_handles;
std::int32_t g_next_handle = 1;

std::int32_t new_handle(const send_msg_blk* b, std::size_t frag) {
  std::int32_t h;
  do {
    h = g_next_handle;
    g_next_handle = g_next_handle == 0x7FFFFFFF ? 1 : g_next_handle + 1;
  } while (g_handles.count(h));
  g_handles[h] = handle_ref{b->index, b->seq, static_cast<std::uint16_t>(frag)};
  return h;
}

send_msg_blk* block_of_handle(std::int32_t h, bool erase) {
  auto it = g_handles.find(h);
  if (it == g_handles.end()) return nullptr;
  handle_ref r = it->second;
  if (erase) g_handles.erase(it);
  auto* b = static_cast<send_msg_blk*>(get_ptr_for_index(idxctrl_send_msg_blk, r.index));
  return b && b->eye == kEyeSmb && b->seq == r.seq ? b : nullptr;
}

double now_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void split_token(int token, int* domain, std::uint16_t* node) {
  *domain = (token & kPrmTokenManagedNode) ? 1 : (token & kPrmTokenServer) ? 2 : 0;
  *node = static_cast<std::uint16_t>(token & 0xFFFF);
}

int token_of(int domain, std::uint16_t node) {
  return node | (domain == 1 ? kPrmTokenManagedNode : domain == 2 ? kPrmTokenServer : 0);
}

const char* domain_text(int domain) { return domain == 0 ? "0" : domain == 1 ? "1" : "2"; }

// ---- redrive

void sched_redrive(int kind);

void redrive_prm_msg(std::uintptr_t, std::uintptr_t) {
  g_redrive_msg = false;
  PrmRetry();
  if (!g_redrive_msg) sched_redrive(1);
}

void redrive_prm_hb(std::uintptr_t, std::uintptr_t) {
  g_redrive_hb = false;
  PrmDRCRedriveHB();
  if (!g_redrive_hb) sched_redrive(2);
}

void sched_redrive(int kind) {
  if (g_prm_fd < 0) return;
  timeval tv{};
  if (kind == 1) PrmNextTime(&tv);
  else PrmDRCNextHBTime(&tv);
  if (tv.tv_sec == -1) return;
  double delay = static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
  if (delay < 0) return;
  if (delay == 0) delay = 0.1;
  if (kind == 1) {
    sched_action(redrive_prm_msg, 0, delay);
    g_redrive_msg = true;
  } else {
    sched_action(redrive_prm_hb, 0, delay);
    g_redrive_hb = true;
  }
}

// ---- set-up

// The domain key the library is to use: KZ_PRM_KEY_FILE, else the
// configuration directory's kz_prm.key when it exists. False when there is none.
bool domain_key_present() {
  const char* k = std::getenv("KZ_PRM_KEY_FILE");
  if (k && *k) return true;
  std::string dflt = tavd_paths::cfg_dir() + "/kz_prm.key";
  struct stat st {};
  if (::stat(dflt.c_str(), &st) != 0) return false;
  ::setenv("KZ_PRM_KEY_FILE", dflt.c_str(), 1);
  return true;
}

// The peer domain's node table the library is to read: KZ_PRM_NODES, else the
// one the domain manager writes in the configuration directory (the library's
// own default is the installed directory's, whatever KZ_CFG_DIR says).
void default_node_table() {
  const char* t = std::getenv("KZ_PRM_NODES");
  if (t && *t) return;
  ::setenv("KZ_PRM_NODES", (tavd_paths::cfg_dir() + "/kz_prm.nodes").c_str(), 1);
}

void free_udp_soc_rsrcs(int* fd_out) {
  tavd_free(g_sink_buf);
  g_sink_buf = nullptr;
  *fd_out = pci_reserved_udp_soc;
  if (pci_reserved_udp_soc >= 0 && in_read_select(pci_reserved_udp_soc)) free_read_select(pci_reserved_udp_soc);
  pci_reserved_udp_soc = -1;
}

void pci_prm_first_init(const std::string& port_arg, int socket, int rc, const char* call) {
  if (rc != 0) {
    if (PrmErrno == PRM_EPORTINUSE) {
      log_entry(TAVD_EL_SERVICE_PORT, TAVD_HERE, {port_arg.substr(0, 7).c_str(), "udp"});
      tavd_exit(0);
    }
    log_assert(TAVD_HERE, rc, PrmErrno, call);
  }
  if (g_first_init_done) return;
  g_first_init_done = true;
  int set = PrmSet(2, 3, 0, 1);
  if (set != 0) log_assert(TAVD_HERE, set, PrmErrno, "PrmSet");
  g_prm_fd = socket;
  add_read_select(socket, pci_receive, 0);
  pci_bad_msgs.since = now_seconds();
  g_trailer = PrmMaxTrailerSize();
}

// ---- receiving

void drop(int domain, std::uint16_t node, const char* why) {
  tavd_trace(TRC_PCI, 0, 10, "pci: message from node %u of domain %d dropped: %s\n", node, domain, why);
}

void free_peer_session(log_conn_cb* s) {
  free_xcb_list(&s->lccb_send_list);
  if (s->lccb_open_rsp) {
    free_xcb(s->lccb_open_rsp);
    s->lccb_open_rsp = nullptr;
  }
  std::free(s->lccb_client_string);
  s->lccb_client_string = nullptr;
  delete s->lccb_node_name;
  s->lccb_node_name = nullptr;
  forget_peer_session(s);
  if (s->lccb_flags & LCCB_ON_RSP_QUEUE) {
    // The control loop's send step frees it (it skips sessions closed on the queue).
    s->lccb_flags |= LCCB_CLOSED_ON_RSP_Q;
    return;
  }
  s->eye = 0;
  tavd_free(s);
  count(CNT_LCCB_FREED);
}

void dispatch(int domain, std::uint16_t node, dcfg_entry* e, peer_link* link, tpeer::Message& m) {
  std::uint8_t kind = m.first().kind;
  if (kind == tpeer::kMnPdShort || kind == tpeer::kMnPdLong) {
    if (e->func_level <= 8) return drop(domain, node, "peer-domain notice from a node of level 8 or less");
    e->status = static_cast<std::uint16_t>((e->status & ~PN_MN_UNREPORTED) | PN_UP);
    if (pci_hooks.node_status) pci_hooks.node_status(domain, node);
  }
  peer_handler h = g_handlers[kind];
  if (!h) return drop(domain, node, "no receiver for its kind");
  // Commands and answers are converted by their readers; the other kinds'
  // records here, before any handler reads them.
  if (link->partial_conv && kind != tpeer::kCommand && kind != tpeer::kResponse &&
      tpeer::convert_message(&m) != tpeer::kOk)
    return drop(domain, node, "records that do not convert");
  log_conn_cb* s = pci_peer_session(domain, node);
  g_dispatching = s;
  h(s, m, link->partial_conv);
  g_dispatching = nullptr;
  if (g_free_after_dispatch) {
    g_free_after_dispatch = false;
    free_peer_session(s);
  }
}

void take_fragment(int domain, std::uint16_t node, dcfg_entry* e, tpeer::Bytes frag) {
  std::uint8_t conv = 0;
  int rc = tpeer::cnv_required(frag.data(), frag.size(), &conv);
  if (rc != tpeer::kOk) {
    // Neither read nor allowed to stop the daemon: counted with the bad
    // messages, whose report is bounded.
    tavd_trace(TRC_PCI, 0, 12, "pci: message from node %u of domain %s dropped: byte order %d\n", node,
               domain_text(domain), frag.size() > tpeer::kOffOrder ? frag[tpeer::kOffOrder] : -1);
    pci_count_bad_message(now_seconds());
    return;
  }
  if (const std::uint8_t kind = frag[tpeer::kOffKind]; !tpeer::kind_is_valid(kind)) {
    // A kind no daemon sends: told to the administrator as 2610-218, but only
    // for the first bad messages of each report period, so that a peer
    // sending nothing else cannot fill the log.
    pci_count_bad_message(now_seconds());
    if (pci_bad_msgs.count <= kKindReports)
      log_err(LOG_DEST_STDERR, TAVD_HERE, 137, static_cast<int>(kind), static_cast<int>(node), domain_text(domain));
    return drop(domain, node, "a kind no daemon sends");
  }
  if (conv) tpeer::convert_header(frag.data());
  tpeer::Header h;
  if (tpeer::check_fragment(frag.data(), frag.size(), &h) != tpeer::kOk) {
    pci_count_bad_message(now_seconds());
    return drop(domain, node, "a header that does not fit its bytes");
  }
  tavd_trace(TRC_PCI, 1, 11, "pci: from node %u kind %u seq %u smb %u fragment %u of %u, %u data bytes\n", node,
             h.kind, h.seqno, h.smb_index, h.frag_no, h.frag_count, h.data_len);
  peer_link* link = peer_link_of(domain, node);
  if (!link) return drop(domain, node, "node number out of range");
  if (link->partial.partial() && conv != link->partial_conv) link->partial.clear();
  tpeer::Offer o = link->partial.offer(std::move(frag), h);
  switch (o) {
    case tpeer::Offer::kStarted:
    case tpeer::Offer::kRestarted: link->partial_conv = conv; return;
    case tpeer::Offer::kContinued: return;
    case tpeer::Offer::kDropped: return drop(domain, node, "a fragment without its first");
    case tpeer::Offer::kDiscarded: return drop(domain, node, "a fragment out of order (the partial message went)");
    case tpeer::Offer::kComplete: break;
  }
  if (h.frag_no == 1) link->partial_conv = conv;
  tpeer::Message m = link->partial.take();
  dispatch(domain, node, e, link, m);
}

// ---- completions

void settle_block(send_msg_blk* b, int domain, std::uint16_t node) {
  if (b->acked + b->failed < b->frags.size()) return;
  if (b->flags & SMB_RESPONSE) {
    free_smb(b);
    return;
  }
  if (b->failed) {
    // A node being removed is unconfigured: what it had goes elsewhere at once.
    if (pci_hooks.no_node_error) pci_hooks.no_node_error(b, node == pci_uncfg_node ? 1 : 0);
    else free_smb(b);
    mcp_complete_response_queue();
    return;
  }
  if (pci_hooks.delivered) pci_hooks.delivered(b);
  (void)domain;
}

void fragment_settled(send_msg_blk* b, int domain, std::uint16_t node) {
  peer_link* link = find_peer_link(domain, node);
  if (link && link->outstanding) --link->outstanding;
  bool orphan = b->orphan;
  smb_fragment_settled(b);
  if (!orphan) settle_block(b, domain, node);
  dcfg_entry* e = peer_entry(domain, node);
  if (link && link->outstanding == 0 && e && (e->status & PN_RECOVERY)) {
    e->status = static_cast<std::uint16_t>(e->status & ~PN_RECOVERY);
    if (pci_hooks.peer_recovery) pci_hooks.peer_recovery(domain, node, node == pci_uncfg_node);
    if (domain != DOMAIN_PEER) {
      PrmDRCNodeRecovered(token_of(domain, node));
      if ((e = peer_entry(domain, node)) && (e->status & PN_SUSPEND_PENDING)) {
        e->status = static_cast<std::uint16_t>(e->status & ~PN_SUSPEND_PENDING);
        pci_suspend_node(domain, node);
      }
    }
    mcp_complete_response_queue();
  }
}

// ---- management domains: nodes, keys and addresses

int policy() {
  if (tavd_flags & TAVD_F_PEER_SEC_REQUIRED) return 4;
  if (tavd_flags & TAVD_F_PEER_SEC_DISABLED) return 1;
  return 2;
}

int get_node_token_from_ID(std::uint64_t* id, int* token) {
  if (!id || !token) return -1;
  for (int domain : {DOMAIN_MGMT, DOMAIN_MANAGED}) {
    std::uint16_t n = get_node_num_from_ID(&cluster_domain_info[domain], *id);
    if (n != kNoNode) {
      *token = token_of(domain, n);
      return 0;
    }
  }
  return -1;
}

// The session key cache (re)started with the local private key. When it cannot
// be: with security required (option -n) the daemon stops; otherwise the
// context is ended, security is switched off as with option -N, and the step
// and code are logged.
void key_cache_or_no_security() {
  int step = 0, code = 0;
  if (start_key_cache(&step, &code)) return;
  if (tavd_flags & TAVD_F_PEER_SEC_REQUIRED) log_assert(TAVD_HERE, step, code, "start_key_cache");
  end_key_cache();
  tavd_flags |= TAVD_F_PEER_SEC_DISABLED;
  log_err(LOG_DEST_STDERR, TAVD_HERE, 137, step, code, "key cache");
}

// The name the node's public key is read under: its table's key token (a
// managed node's entry of its server holds the name this node has there, not
// the server's), else its first name.
const char* host_name_of(int domain, std::uint16_t node) {
  const dcfg_entry* e = peer_entry(domain, node);
  if (!e) return nullptr;
  const std::string& key = dcfg_key_token(domain, node);
  if (!key.empty()) return key.c_str();
  return !e->names.empty() && !e->names[0].empty() ? e->names[0].c_str() : nullptr;
}

}  // namespace

int refresh_keys(int token, int* status) {
  int domain;
  std::uint16_t node;
  split_token(token, &domain, &node);
  TAVD_ASSERT(domain == DOMAIN_MGMT || domain == DOMAIN_MANAGED, token, domain, "refresh_keys: domain");
  *status = 0;
  int rc = 0;
  dm_refresh_key_stamps(true);
  if (const char* host = host_name_of(domain, node)) {
    dm_key_slot* slot = dm_node_key(domain, node);
    int got = get_key(THL_timestamp, slot, host);
    if (got < 0) rc = -1;
    if (got > 0) {
      PrmDRCChangePublicKey(token, &slot->key);
      *status |= PRM_DRC_SECKEY_NEW_REM;
    }
  }
  dm_key_slot* local = dm_local_key();
  int got = get_key(QKF_timestamp, local, nullptr);
  if (got < 0) rc = -1;
  if (got > 0) {
    if (!(tavd_flags & TAVD_F_PEER_SEC_DISABLED)) key_cache_or_no_security();
    PrmDRCChangePrivateKey(&skc_context, &local->key);
    *status |= PRM_DRC_SECKEY_NEW_LOC;
  }
  tavd_trace(TRC_PCI, 0, 91, "pci: keys of node %u (domain %d) read again: status %d, result %d\n", node, domain,
             *status, rc);
  return rc;
}

namespace {

void prm_ip_stat_callback(int token, std::uint32_t address, int state) {
  int domain;
  std::uint16_t node;
  split_token(token, &domain, &node);
  const dcfg_entry* e = peer_entry(domain, node);
  if (domain != DOMAIN_MGMT || !e || e->func_level < 7) return;
  if (state != PRM_IP_UP && state != PRM_IP_DN) return;
  dcfg_addresses* a = dcfg_node_addresses(domain, node);
  if (!a) return;
  for (std::size_t i = 0; i < a->addresses.size() && i < a->status.size(); ++i) {
    if (a->addresses[i] != address) continue;
    if (state == PRM_IP_UP) a->status[i] |= 0x1;
    else a->status[i] = static_cast<std::uint8_t>(a->status[i] & ~0x1);
    tavd_trace(TRC_PCI, 1, 92, "pci: address 0x%08x of node %u %s\n", address, node, state == PRM_IP_UP ? "up" : "down");
    if (pci_hooks.ip_status) pci_hooks.ip_status(node, &address);
    return;
  }
}

// The management-domain nodes whose datagrams fail the domain key, logged
// since they were last heard.
std::set<std::pair<int, std::uint16_t>> g_key_refused;

// A node whose datagrams fail the domain key's check is not heard: the
// default log says so once (until it is heard again), and the managers hear
// its state, down, again (a state claimed elsewhere is put right).
void key_refused(int domain, std::uint16_t node, const dcfg_entry* e, int kind) {
  if (g_key_refused.insert({domain, node}).second) {
    const char* why = kind == PRM_KEY_OTHER   ? "they are made with another domain key"
                      : kind == PRM_KEY_PLAIN ? "they are plain: that node has no domain key"
                      : kind == PRM_KEY_KEYED ? "they are keyed and this node has no domain key"
                                              : "their authentication codes do not match the domain key";
    const char* key = std::getenv("KZ_PRM_KEY_FILE");
    char address[INET_ADDRSTRLEN] = "?";
    if (!e->addresses.empty()) ::inet_ntop(AF_INET, &e->addresses[0], address, sizeof address);
    log_text(LOG_DEST_STDERR, TAVD_HERE,
             "management-domain node %s (number %u, address %s) is not heard: its datagrams fail the domain "
             "key's check (%s); every node of the management domain must hold the same domain key as this one "
             "(%s)\n",
             !e->names.empty() && !e->names[0].empty() ? e->names[0].c_str() : "-", node, address, why,
             key && *key ? key : "KZ_PRM_KEY_FILE");
  }
  if (pci_hooks.node_status) pci_hooks.node_status(domain, node);
}

// What the library says of a management-domain node.
void node_event(int domain, std::uint16_t node, int event, int detail) {
  dcfg_entry* e = peer_entry(domain, node);
  tavd_trace(TRC_PCI, 0, 5, "pci: node event 0x%x for node %u of domain %d\n", event, node, domain);
  if (!e || domain == DOMAIN_PEER) return;
  const int token = token_of(domain, node);
  switch (event) {
    case PRM_EVENT_KEY_REFUSED:
      if (!(e->status & (PN_UP | PN_MN_UNREPORTED))) key_refused(domain, node, e, detail);
      return;
    case PRM_EVENT_REACHABLE: {
      g_key_refused.erase({domain, node});
      int level = 0;
      if (PrmDRCGetRemoteToken(token, &level) != 0) log_assert(TAVD_HERE, token, PrmErrno, "PrmDRCGetRemoteToken");
      e->func_level = static_cast<std::uint16_t>(level);
      if (e->func_level <= 10) e->status |= PN_BACK_LEVEL;
      else e->status = static_cast<std::uint16_t>(e->status & ~PN_BACK_LEVEL);
      bool was = (e->status & (PN_UP | PN_MN_UNREPORTED)) != 0;
      e->status = static_cast<std::uint16_t>(e->status & ~(PN_UP | PN_MN_UNREPORTED));
      // A managed node of a level that reports its peer domain is up once it has.
      e->status |= (domain == DOMAIN_MGMT && level > 8) ? PN_MN_UNREPORTED : PN_UP;
      if (!was) ++peer_up_count[domain];
      if ((e->status & PN_UP) && pci_hooks.node_status) pci_hooks.node_status(domain, node);
      if (pci_hooks.dm_node_reachable) pci_hooks.dm_node_reachable(domain, node, e->func_level);
      return;
    }
    case PRM_EVENT_UNREACHABLE:
    case PRM_EVENT_SUSPEND: {
      bool reported = (e->status & PN_UP) != 0;
      if (e->status & (PN_UP | PN_MN_UNREPORTED)) --peer_up_count[domain];
      e->status = static_cast<std::uint16_t>(e->status & ~(PN_UP | PN_MN_UNREPORTED));
      if (event == PRM_EVENT_UNREACHABLE && pci_hooks.node_status) pci_hooks.node_status(domain, node);
      if (pci_hooks.dm_node_unreachable) pci_hooks.dm_node_unreachable(domain, node, reported);
      peer_link* link = find_peer_link(domain, node);
      if (link && link->outstanding) {
        // Recovery (and the suspension) wait for the last completion.
        e->status |= PN_RECOVERY;
        if (event == PRM_EVENT_SUSPEND) e->status |= PN_SUSPEND_PENDING;
      } else {
        if (pci_hooks.peer_recovery) pci_hooks.peer_recovery(domain, node, node == pci_uncfg_node);
        PrmDRCNodeRecovered(token);
        if (event == PRM_EVENT_SUSPEND) pci_suspend_node(domain, node);
      }
      pci_close_peer_conn(domain, node);
      mcp_complete_response_queue();
      return;
    }
    case PRM_EVENT_REMOVED:
      e->status = static_cast<std::uint16_t>(e->status & ~PN_REMOVING);
      return;
    default:
      return;
  }
}

}  // namespace

// ---- public

int pci_reserve_port(int* fd, int* error) {
  *fd = -1;
  *error = 0;
  // A test's daemon beside the node's own (on one network) takes a port of
  // its own, as for TCP.
  if (std::uint64_t p = tavd_test_settings::number("KZ_TAV_UDP_PORT", 0)) {
    g_udp_port = static_cast<int>(p);
  } else {
    servent* se = ::getservbyname("tav", "udp");
    if (!se) return 1;
    g_udp_port = ntohs(static_cast<std::uint16_t>(se->s_port));
  }
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    *error = errno;
    return 2;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(g_udp_port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    ::close(s);
    *error = e;
    return e == EADDRINUSE ? 3 : 4;
  }
  ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
  g_sink_buf = static_cast<std::uint8_t*>(tavd_malloc(64));
  *fd = s;
  return 0;
}

void pci_data_sink(std::uintptr_t arg) {
  int fd = static_cast<int>(arg);
  std::uint8_t local[64];
  std::uint8_t* buf = g_sink_buf ? g_sink_buf : local;
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  ssize_t n = ::recvfrom(fd, buf, 64, 0, reinterpret_cast<sockaddr*>(&from), &fl);
  if (n < 0) return;
  count(kCntDataSink);
  tavd_trace(TRC_PCI, 0, 1, "pci: data sink: %zd bytes from 0x%08x port %u dropped\n", n,
             static_cast<unsigned>(ntohl(from.sin_addr.s_addr)), static_cast<unsigned>(ntohs(from.sin_port)));
}

bool pci_init_prm_SR() {
  if (g_sr_open) return true;
  // Without the domain key the library takes a datagram's sender from its
  // source address, which anyone on the network can forge: the other nodes'
  // commands and answers would be taken from whoever sends them. The channel
  // stays closed, and the default log says why.
  if (!domain_key_present()) {
    log_text(LOG_DEST_STDERR, TAVD_HERE,
             "peer messaging not started: no domain key (KZ_PRM_KEY_FILE or %s/kz_prm.key); the other nodes' "
             "daemons stay unreachable\n",
             tavd_paths::cfg_dir().c_str());
    return false;
  }
  if (!std::getenv("KZ_PRM_LOCAL_NODE")) ::setenv("KZ_PRM_LOCAL_NODE", str_node_number_SR.c_str(), 1);
  default_node_table();
  int sock = -1;
  std::string arg = "tav";
  if (pci_reserved_udp_soc >= 0 && g_udp_port > 0) {
    arg = "port=" + std::to_string(g_udp_port);
    free_udp_soc_rsrcs(&sock);
  }
  int rc = PrmSRCInit(arg.c_str(), prm_callback, &sock, 0, 1);
  pci_prm_first_init(arg, sock, rc, "PrmSRCInit");
  g_sr_open = true;
  tavd_trace(TRC_PCI, 0, 2, "pci: peer-domain messaging started on %s, descriptor %d\n", arg.c_str(), g_prm_fd);
  return true;
}

bool pci_channel_open() { return g_sr_open; }

void pci_peer_node_joined() {
  // The library reads the domain's node table again only inside a call that
  // drives it, and refuses a datagram from an address its table does not hold.
  // A node the domain manager has just added is in the rewritten table by the
  // time its daemon joins; until this daemon sends it something, nothing else
  // would have the library read the table, and the node's commands (a request
  // one member hands to another, say) would never be taken here.
  if (g_sr_open && g_prm_fd >= 0) PrmRetry();
}

bool pci_open_prm_DM() {
  if (g_dm_open) return true;
  // As for the peer domain: no messaging whose senders anyone could forge.
  if (!domain_key_present()) {
    log_text(LOG_DEST_STDERR, TAVD_HERE,
             "management-domain messaging not started: no domain key (KZ_PRM_KEY_FILE or %s/kz_prm.key); the "
             "management domain's nodes stay unreachable\n",
             tavd_paths::cfg_dir().c_str());
    return false;
  }
  int sock = -1;
  std::string arg = "tav";
  if (pci_reserved_udp_soc >= 0 && g_udp_port > 0) {
    arg = "port=" + std::to_string(g_udp_port);
    free_udp_soc_rsrcs(&sock);
  }
  // Heartbeats carry this host's signature and are checked with the nodes'
  // keys from the trusted host list, unless option -N switched that off.
  dm_refresh_key_stamps(true);
  dm_key_slot* local = dm_local_key();
  get_key(QKF_timestamp, local, nullptr);
  if (!(tavd_flags & TAVD_F_PEER_SEC_DISABLED)) key_cache_or_no_security();
  std::uint64_t own = node_ID;
  int rc = PrmDRCInit(arg.c_str(), prm_callback, &sock, 0, &own, get_node_token_from_ID,
                      static_cast<int>(tavd_function_level()), &skc_context, refresh_keys,
                      local->held() ? &local->key : nullptr, 5, prm_ip_stat_callback);
  pci_prm_first_init(arg, sock, rc, "PrmDRCInit");
  g_dm_open = true;
  tavd_trace(TRC_PCI, 0, 9, "pci: management-domain messaging started on %s, descriptor %d\n", arg.c_str(), g_prm_fd);
  return true;
}

bool pci_dm_channel_open() { return g_dm_open; }

void pci_set_handler(std::uint8_t kind, peer_handler handler) {
  if (kind >= 1 && kind <= tpeer::kCdefReply) g_handlers[kind] = handler;
}

void pci_enqueue_smb(send_msg_blk* b) {
  peer_link* link = peer_link_of(b->domain, b->node);
  TAVD_ASSERT(link, b->node, b->domain, "pci_enqueue_smb: node");
  b->queued = true;
  link->queue.push_back(b);
}

void pci_send_to_node() {
  bool errors = false, sent = false;
  // The library reads the domain's node table again only when it is driven:
  // a node the domain manager has just added (and whose daemon this one has
  // just seen join) is in the rewritten table before anything goes to it.
  if (g_sr_open && g_prm_fd >= 0)
    for (peer_link* link : peer_links(DOMAIN_PEER))
      if (link && !link->queue.empty()) {
        PrmRetry();
        break;
      }
  for (int domain = 0; domain < DOMAIN_COUNT; ++domain) {
    std::vector<peer_link*>& links = peer_links(domain);
    for (std::size_t n = 0; n < links.size(); ++n) {
      peer_link* link = links[n];
      if (!link || link->queue.empty()) continue;
      std::vector<send_msg_blk*> q;
      q.swap(link->queue);
      for (send_msg_blk* b : q) b->queued = false;
      auto node = static_cast<std::uint16_t>(n);
      dcfg_entry* e = peer_entry(domain, node);
      for (send_msg_blk* b : q) {
        bool up = g_prm_fd >= 0 && e && (e->status & PN_UP);
        if (up && b->ctb && b->ctb->ctb_kind == 1 && b->ctb->ctb_req_dfl) {
          std::uint16_t level = pci_hooks.target_level ? pci_hooks.target_level(b, e) : e->func_level;
          if (level && level < b->ctb->ctb_req_dfl) {
            b->flags |= SMB_HELD_LEVEL;
            up = false;
          }
        }
        if (up && pci_hooks.held_back && pci_hooks.held_back(b, domain, node)) {
          tavd_trace(TRC_PCI, 1, 13, "pci: block %u not sent: node %u is not up in its managed peer domain\n",
                     b->index, node);
          up = false;
        }
        bool refused = false;
        if (up) {
          for (std::size_t i = 0; i < b->frags.size() && !refused; ++i) {
            tpeer::Bytes& f = b->frags[i];
            if (msg_trace_open()) dump_msg_bytes(f.data(), f.size(), 9, node);
            PrmBuffer buf{f.data(), static_cast<std::int32_t>(f.size())};
            std::int32_t h = new_handle(b, i);
            int rc = PrmSendMsg(token_of(domain, node), &buf, 1, h, 0);
            if (rc != 0) {
              // A node the library's table does not know: the rest of the block fails.
              g_handles.erase(h);
              tavd_trace(TRC_PCI, 0, 3, "pci: send to node %u refused: %s\n", node, PrmStrerror(PrmErrno));
              b->failed = static_cast<std::uint16_t>(b->frags.size() - i);
              refused = true;
              break;
            }
            ++b->at_library;
            ++link->outstanding;
            sent = true;
          }
          if (!refused) {
            tavd_trace(TRC_PCI, 1, 4, "pci: sent block %u (kind %u, %zu fragments) to node %u\n", b->index, b->kind,
                       b->frags.size(), node);
            continue;
          }
          if (b->at_library) continue;  // failed when the sent ones settle
        }
        if (b->flags & SMB_RESPONSE) {
          free_smb(b);
          continue;
        }
        b->failed = static_cast<std::uint16_t>(b->frags.size());
        errors = true;
        if (pci_hooks.no_node_error) pci_hooks.no_node_error(b, 0);
        else free_smb(b);
      }
    }
  }
  if (errors) mcp_complete_response_queue();
  if (sent && !g_redrive_msg) sched_redrive(1);
}

bool pci_count_bad_message(double now) {
  count(kCntBadMsg);
  ++pci_bad_msgs.count;
  bool by_time = now - pci_bad_msgs.since > kBadReportSeconds;
  if (!by_time && pci_bad_msgs.count <= kBadReportCount) return false;
  log_err(LOG_DEST_STDERR, TAVD_HERE, 136, pci_bad_msgs.count, (now - pci_bad_msgs.since) / 60.0, "tav");
  pci_bad_msgs.count = 0;
  if (by_time) pci_bad_msgs.since = now;
  return true;
}

void pci_receive(std::uintptr_t) {
  if (!g_redrive_msg) sched_redrive(1);
  tpeer::Bytes buf(tpeer::kMaxFragment + static_cast<std::size_t>(g_trailer));
  int token = 0, len = static_cast<int>(buf.size());
  int rc = PrmRecvFrom(&token, reinterpret_cast<char*>(buf.data()), &len, nullptr);
  if (rc == PRM_RECV_NODATA || (rc == PRM_RECV_ERROR && PrmErrno == PRM_NODATA)) {
    count(kCntNoData);
    return;
  }
  if (rc == PRM_RECV_HEARTBEAT) {
    count(kCntHbRecv);
    return;
  }
  if (rc == PRM_RECV_REFUSED || PrmErrno == PRM_BADMSG) {
    if (rc != 0) {
      pci_count_bad_message(now_seconds());
      return;
    }
  }
  if (rc != 0) log_assert(TAVD_HERE, rc, PrmErrno, "PrmRecvFrom");
  count(kCntRcvd);
  if (len < 0 || static_cast<std::size_t>(len) > buf.size()) return;
  buf.resize(static_cast<std::size_t>(len));
  pci_deliver(token, std::move(buf));
}

void pci_deliver(int token, tpeer::Bytes datagram) {
  int domain;
  std::uint16_t node;
  split_token(token, &domain, &node);
  if (datagram.size() > tpeer::kMaxFragment + static_cast<std::size_t>(g_trailer)) return drop(domain, node, "length");
  if (msg_trace_open()) dump_msg_bytes(datagram.data(), datagram.size(), 10, node);
  dcfg_entry* e = peer_entry(domain, node);
  if (!e || !(e->status & (PN_UP | PN_MN_UNREPORTED))) return drop(domain, node, "the node is not up");
  take_fragment(domain, node, e, std::move(datagram));
}

void prm_callback(PrmResult_t r) {
  int domain;
  std::uint16_t node;
  split_token(r.Node, &domain, &node);
  if (r.RC == PRM_RC_NODE_EVENT) {
    node_event(domain, node, r.Errno, r.UseCnt);
    if (!r.ApplHandle) return;
    r.RC = PRM_RC_FAILED;  // a message given with the event failed
  }
  send_msg_blk* b = block_of_handle(r.ApplHandle, false);
  if (!b) {
    tavd_trace(TRC_PCI, 1, 6, "pci: result for an unknown handle %d\n", r.ApplHandle);
    g_handles.erase(r.ApplHandle);
    return;
  }
  bool response = (b->flags & SMB_RESPONSE) != 0;
  bool settled = false;
  if (r.RC == 0) {
    // A message counts once, when its last fragment is sent.
    auto ref = g_handles.find(r.ApplHandle);
    if (ref != g_handles.end() && ref->second.frag + 1u >= b->frags.size()) count(response ? kCntRspMsgs : kCntToPeer);
    if (r.UseCnt == 0) {
      ++b->acked;
      settled = true;
    }
  } else if (r.Errno == PRM_ERRNO_GONE) {
    ++b->failed;
    settled = true;
  } else {
    dcfg_entry* e = peer_entry(domain, node);
    if (e && (e->status & PN_UP) && !b->orphan) {
      count(response ? CNT_RETRY_RSP : CNT_RETRY_REQ);
      int rc = PrmTryAgain(r);
      if (rc != 0) log_assert(TAVD_HERE, rc, PrmErrno, "PrmTryAgain");
      return;
    }
    PrmGiveUp(r, 1);
    if (r.UseCnt <= 1) {
      ++b->failed;
      settled = true;
    }
  }
  if (!settled) return;
  g_handles.erase(r.ApplHandle);
  fragment_settled(b, domain, node);
}

void pci_suspend_node(int domain, std::uint16_t node) {
  dcfg_entry* e = peer_entry(domain, node);
  if (!e) return;
  int rc = PrmDRCSuspendNode(token_of(domain, node));
  if (rc != 0) log_assert(TAVD_HERE, rc, PrmErrno, "PrmDRCSuspendNode");
  e->status |= PN_SUSPENDED;
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  if (const dcfg_addresses* a = dcfg_node_addresses(domain, node); a && !a->addresses.empty()) {
    in_addr ia{};
    ia.s_addr = a->addresses[0];
    ::inet_ntop(AF_INET, &ia, text, sizeof text);
  }
  log_err(LOG_DEST_STDERR, TAVD_HERE, 203, text);
}

void pci_unsuspend_nodes() {
  for (int domain : {DOMAIN_MGMT, DOMAIN_MANAGED}) {
    dcfg_table* t = cluster_domain_info[domain].table;
    if (!t) continue;
    for (dcfg_entry& e : t->entries) {
      if (!(e.status & PN_SUSPENDED)) continue;
      int rc = PrmDRCUnsuspendNode(token_of(domain, e.node_number));
      if (rc != 0) log_assert(TAVD_HERE, rc, PrmErrno, "PrmDRCUnsuspendNode");
      e.status = static_cast<std::uint16_t>(e.status & ~PN_SUSPENDED);
      tavd_trace(TRC_PCI, 0, 93, "pci: node %u of domain %d resumed\n", e.node_number, domain);
    }
  }
  if (!g_redrive_hb) sched_redrive(2);
}

void pci_add_dm_node(int domain, std::uint16_t node) {
  dcfg_entry* e = peer_entry(domain, node);
  if (!e) return;
  int token = token_of(domain, node);
  dcfg_addresses* a = dcfg_node_addresses(domain, node);
  bool changed = (e->flags & 0x4) != 0, rekey = (e->flags & 0x8) != 0;
  e->flags &= static_cast<std::uint16_t>(~(0x4 | 0x8));
  const char* host = host_name_of(domain, node);
  dm_key_slot* slot = dm_node_key(domain, node);
  if (e->status & PN_ADDED) {
    if (changed && a) {
      bool any = false;
      for (std::size_t i = 0; i < a->addresses.size(); ++i) {
        int state = 0;
        int rc = PrmDRCAddIPAddr(token, a->addresses[i], &state);
        if (rc != 0) log_assert(TAVD_HERE, rc, PrmErrno, "PrmDRCAddIPAddr");
        if (domain == DOMAIN_MGMT && i < a->status.size()) {
          if (state == PRM_IP_UP) a->status[i] |= 0x1;
          else a->status[i] = static_cast<std::uint8_t>(a->status[i] & ~0x1);
          any = true;
        }
      }
      if (any && pci_hooks.ip_status) pci_hooks.ip_status(node, nullptr);
    }
    if (rekey && host) {
      slot->stamp = -2;
      if (get_key(THL_timestamp, slot, host) > 0) PrmDRCChangePublicKey(token, &slot->key);
    }
    return;
  }
  if (!a || a->addresses.empty()) {
    tavd_trace(TRC_PCI, 0, 70, "pci: node %u of domain %d has no address: not reachable\n", node, domain);
    return;
  }
  if (host) get_key(THL_timestamp, slot, host);
  std::uint64_t id = e->node_id;
  std::size_t count = a->addresses.size() > 64 ? 64 : a->addresses.size();
  if (PrmDRCAddNode(token, &id, a->addresses.data(), static_cast<int>(count), policy(),
                    slot->held() ? &slot->key : nullptr) != 0) {
    // A table that gives two nodes one address (the tools' mistake) leaves
    // the second out; the daemon goes on with the others. The default log
    // says so with the internal-error message: the library's error and the node.
    log_err(LOG_DEST_STDERR, TAVD_HERE, 137, static_cast<int>(PrmErrno), static_cast<int>(node), "PrmDRCAddNode");
    tavd_trace(TRC_PCI, 0, 97, "pci: management-domain node %u (domain %d) not added to the messaging: %s\n", node,
               domain, PrmStrerror(PrmErrno));
    return;
  }
  e->status = static_cast<std::uint16_t>((e->status & ~(PN_UP | PN_MN_UNREPORTED)) | PN_ADDED);
  tavd_trace(TRC_PCI, 0, 71, "pci: node %u of domain %d added with %zu addresses%s\n", node, domain, count,
             slot->held() ? " and its key" : "");
  if (!g_redrive_hb) sched_redrive(2);
}

void pci_rm_dm_node_from_library(int domain, std::uint16_t node) {
  dcfg_entry* e = peer_entry(domain, node);
  if (!e || !(e->status & PN_ADDED)) return;
  e->status |= PN_REMOVING;
  pci_uncfg_node = node;
  // Its pending messages fail for good inside the call; node events it
  // delivers see the node as unconfigured.
  int rc = PrmDRCRemNode(token_of(domain, node), e);
  if (rc != 0) log_assert(TAVD_HERE, rc, PrmErrno, "PrmDRCRemNode");
  dm_release_key(dm_node_key(domain, node));
  pci_uncfg_node = 0;
  if ((e = peer_entry(domain, node))) {
    if (e->status & (PN_UP | PN_MN_UNREPORTED)) --peer_up_count[domain];
    e->status = static_cast<std::uint16_t>(e->status & ~(PN_ADDED | PN_UP | PN_MN_UNREPORTED | PN_REMOVING | PN_RECOVERY));
  }
}

log_conn_cb* pci_peer_session(int domain, std::uint16_t node) {
  peer_link* link = peer_link_of(domain, node);
  if (!link) return nullptr;
  if (link->session) return link->session;
  auto* s = static_cast<log_conn_cb*>(tavd_malloc_clear(sizeof(log_conn_cb)));
  s->eye = kEyeLccb;
  s->lccb_fd = -1;
  s->lccb_index = save_ptr_get_index(&idxctrl_log_conn_cb, s);
  s->lccb_seq = next_unique_seq();
  s->lccb_client_string = ::strdup("C");
  s->lccb_domain = domain;
  s->lccb_session_state = 7;
  s->lccb_flags = domain == 0 ? LCCB_SCOPE_SR : LCCB_SCOPE_DM;
  const char* name = domain == DOMAIN_PEER ? get_node_name_from_number(DOMAIN_PEER, static_cast<std::uint32_t>(node_number_SR))
                     : domain == DOMAIN_MANAGED ? get_node_name_from_number(DOMAIN_MANAGED, node)
                                                : kUnknownNodeName;
  s->lccb_node_name = new std::string(name ? name : kUnknownNodeName);
  link->session = s;
  note_peer_session(s, domain, node);
  count(CNT_LCCB_CREATED);
  tavd_trace(TRC_PCI, 0, 7, "pci: peer session %u for node %u of domain %d\n", s->lccb_index, node, domain);
  return s;
}

// The library keeps a message to a node that does not answer until its retry
// limit, and sends the next one to that node only then (one at a time): a
// command of two fragments waited two limits after the group daemon had taken
// the node down, since a message to a node that is down is given up only at
// the end of its limit. Nothing the node might still acknowledge is taken
// from it any more (a node that is not up is not heard), so the blocks fail
// now with the failure the limit would have given them; only the time changes.
void pci_fail_outstanding(int domain, std::uint16_t node) {
  std::vector<std::int32_t> mine;
  for (const auto& [h, ref] : g_handles) {
    auto* b = static_cast<send_msg_blk*>(get_ptr_for_index(idxctrl_send_msg_blk, ref.index));
    if (b && b->eye == kEyeSmb && b->seq == ref.seq && b->domain == domain && b->node == node) mine.push_back(h);
  }
  if (mine.empty()) return;
  tavd_trace(TRC_PCI, 0, 96, "pci: %zu fragments for node %u of domain %d withdrawn\n", mine.size(), node, domain);
  for (std::int32_t h : mine) {
    send_msg_blk* b = block_of_handle(h, true);
    PrmPurge(h);
    if (!b) continue;
    ++b->failed;
    fragment_settled(b, domain, node);
  }
}

void pci_close_peer_conn(int domain, std::uint16_t node) {
  peer_link* link = find_peer_link(domain, node);
  if (!link) return;
  link->partial.clear();
  link->cdef_file.clear();
  log_conn_cb* s = link->session;
  link->session = nullptr;
  cdef_peer_closed(&link->cdef);
  link->cdef = cdef_peer{};
  link->cdef.owner = link;
  if (!s) return;
  tavd_trace(TRC_PCI, 0, 8, "pci: peer session %u of node %u closed\n", s->lccb_index, node);
  if (pci_hooks.session_closing) pci_hooks.session_closing(s);
  remove_ptr_for_index(&idxctrl_log_conn_cb, s->lccb_index);
  if (s == g_dispatching) {
    g_free_after_dispatch = true;
    return;
  }
  free_peer_session(s);
}

void update_session_node_names_of(cluster_domain* domain, const char* name) {
  const idxctrl* t = idxctrl_log_conn_cb;
  if (!t || !domain) return;
  const int index = domain->index;
  int changed = 0;
  for (std::uint32_t i = 0; i <= t->highest; ++i) {
    auto* s = static_cast<log_conn_cb*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
    if (!s || s->eye != kEyeLccb || s->lccb_domain != index) continue;
    std::string now;
    if (index == DOMAIN_PEER) {
      now = name ? name : kUnknownNodeName;
    } else if (index == DOMAIN_MGMT) {
      // Clients of this server; its managed nodes' sessions stay unnamed.
      if (s->lccb_fd < 0) continue;
      now = name ? name : kUnknownNodeName;
    } else {
      // A server's session here: this node's name in that server's table.
      int d = 0;
      std::uint16_t node = 0;
      if (s->lccb_fd >= 0 || !peer_session_node(s, &d, &node)) continue;
      const char* n = get_node_name_from_number(DOMAIN_MANAGED, node);
      now = n ? n : kUnknownNodeName;
    }
    if (s->lccb_node_name && *s->lccb_node_name == now) continue;
    delete s->lccb_node_name;
    s->lccb_node_name = new std::string(now);
    ++changed;
  }
  if (changed)
    tavd_trace(TRC_PCI, 0, 95, "pci: %d sessions of domain %d now name this node %s\n", changed, index,
               name ? name : kUnknownNodeName);
}
