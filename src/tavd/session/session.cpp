/*
 * Takes a client session through its set-up, one command and one answer at a time, and then hands
 * its groups to the command layer. parse_cmd_msg checks each group and acts on the session's
 * state; security work goes to the security thread, and its answer returns through on_sec_answer.
 * The state changes in two places: the command handlers set it for some steps, and
 * cci_queue_session_response moves it on when a step succeeded. An answer with an error marks the
 * session to close once it is sent, while a misplaced or malformed command gets no answer. The
 * hooks must be registered before the first client is served.
 */
#include "tavd/session/session.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/group_check.h"
#include "proto/tav_client/group_header.h"
#include "proto/tav_client/pmsg_header.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/session_options.h"
#include "proto/tav_client/setup_records.h"
#include "tavd/alloc/memory.h"
#include "tavd/cci/cci.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/limits/client_limits.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/response/response.h"
#include "tavd/sec/sec_thread.h"

namespace {

// The path depends on the version. kVersion10 goes from START to METHODS or AUTH and from there to
// ESTABLISHED; kVersion11 goes through NEGOTIATE, METHODS, AUTH and INFO; kVersion12 adds PROTECT
// between AUTH and INFO. 0 is no state: parse_cmd_msg uses it to make every command misfit.
enum : std::uint16_t {
  ST_START = 1, ST_NEGOTIATE = 2, ST_METHODS = 3, ST_AUTH = 4, ST_PROTECT = 5, ST_INFO = 6, ST_ESTABLISHED = 7,
};

constexpr int kMsgBadMessage = 37;    // 2610-204
constexpr int kMsgSecFunction = 114;  // 2610-371

const char* locale_of(const log_conn_cb* s) { return kz_pmsg_locale_name_1(s->lccb_locale); }

// Reports only. Closing is up to the caller, by returning -1 or by setting LCCB_CLOSE_AFTER_RSP.
void bad_message(log_conn_cb* s, std::uint32_t mask) {
  log_err(LOG_DEST_STDERR, TAVD_HERE, kMsgBadMessage, static_cast<int>(mask));
  tavd_trace(TRC_CCI, 0, 0, "cci: session %u closed, incorrect message (0x%x)\n", s->lccb_index, mask);
}

// Keeps a copy of the client's locale record and its session locale; false
// when the record cannot be read (the connection closes).
bool save_locale_info(log_conn_cb* s, const std::uint8_t* rec, std::uint32_t rlen) {
  tavp::Blob b;
  if (!tavp::record_blob(rec, rlen, tavp::kOffLocaleOff, tavp::kOffLocaleLen, b) || !b.present) return false;
  kz_pmsg_locale_t l = 0;
  if (kz_pmsg_get_locale_1(rec + b.offset, b.length, &l) != 0) return false;
  // Replaced only after the new locale has been read, so a bad record leaves the old one in place.
  tavd_free(s->lccb_locale_info);
  s->lccb_locale_info = static_cast<std::uint8_t*>(tavd_malloc(b.length));
  std::memcpy(s->lccb_locale_info, rec + b.offset, b.length);
  s->lccb_locale_info_len = b.length;
  s->lccb_locale = l;
  return true;
}

// 0 saved; -1 refused and answered (0x30044); -2 the record is malformed.
int save_session_info(log_conn_cb* s, std::uint32_t code, std::uint32_t id, const std::uint8_t* rec,
                      std::uint32_t rlen) {
  tavp::SessionInfo si;
  if (!tavp::decode_session_info(rec, rlen, si)) return -2;
  s->lccb_client_pid = si.pid;
  s->lccb_client_start = si.start_time;
  const std::uint32_t words[6] = {si.word60, si.word64, si.word72, si.word76, si.word80, si.word84};
  std::memcpy(s->lccb_client_words, words, sizeof words);
  std::free(s->lccb_client_string);
  // This string comes from malloc and is released with free, unlike the locale record, which uses
  // tavd_malloc and tavd_free; the pairs must not be mixed. If the allocation fails, the session
  // goes on with a null string.
  s->lccb_client_string = static_cast<char*>(std::malloc(si.client_string.size() + 1));
  if (s->lccb_client_string) std::memcpy(s->lccb_client_string, si.client_string.c_str(), si.client_string.size() + 1);
  s->lccb_options = si.options;
  tavd_trace(TRC_CCI, 0, 0, "cci: session %u: pid %u client \"%s\" options 0x%x words %u %u %u %u %u %u\n",
             s->lccb_index, si.pid, si.client_string.c_str(), si.options, si.word60, si.word64, si.word72, si.word76,
             si.word80, si.word84);
  std::uint32_t scope = get_session_scope(si.options);
  if (!scope) {
    // The refusal is queued here, so a caller that gets -1 must not queue a second answer.
    cci_queue_session_response(s, code, id, {}, true, tavp::kErrScopeUnavailable, {});
    return -1;
  }
  // Non-zero scope bits also make the session subject to cci_check_sessions.
  s->lccb_flags = (s->lccb_flags & ~LCCB_SCOPE_BITS) | scope;
  // The domain is 0 for SR scope and 1 for DM scope; -1 stands for a local scope, which belongs to
  // neither.
  s->lccb_domain = scope == LCCB_SCOPE_SR ? 0 : scope == LCCB_SCOPE_DM ? 1 : -1;
  delete s->lccb_node_name;
  // This node's name in the session's domain (its first local name for a local scope).
  const char* name = kUnknownNodeName;
  // The name stays kUnknownNodeName when the local name is empty or the domain's table is not
  // there.
  if (scope == LCCB_SCOPE_LOCAL && !local_node_names[0].empty()) name = local_node_names[0].c_str();
  else if (scope == LCCB_SCOPE_SR && cluster_domain_info[DOMAIN_PEER].table)
    name = get_node_name_from_number(DOMAIN_PEER, static_cast<std::uint32_t>(node_number_SR));
  else if (scope == LCCB_SCOPE_DM && cluster_domain_info[DOMAIN_MGMT].table)
    name = get_node_name_from_number(DOMAIN_MGMT, node_number_DD);
  s->lccb_node_name = new std::string(name ? name : kUnknownNodeName);
  return 0;
}

// Has three outcomes: a blob that does not fit the record sets *malformed and queues nothing, an
// absent token is answered with kErrNotAuthenticated, and a present one goes to the security
// thread, whose answer is queued later by on_sec_answer.
void check_sec_authent(log_conn_cb* s, std::uint32_t code, std::uint32_t id, const std::uint8_t* rec,
                       std::uint32_t rlen, bool* malformed) {
  tavp::Blob b;
  if (!tavp::record_blob(rec, rlen, tavp::kOffDataOff32, tavp::kOffDataLen36, b)) {
    *malformed = true;
    return;
  }
  if (!b.present) {
    cci_queue_session_response(s, code, id, {}, true, tavp::kErrNotAuthenticated, {});
    return;
  }
  dsec_auth(s, code, id, rec + b.offset, b.length);
}

// Used for a start session that carries the method list itself, hence the field offsets as
// parameters. Without a list, the session goes straight to ST_AUTH and is answered at once.
void check_sec_methods(log_conn_cb* s, std::uint32_t code, std::uint32_t id, const std::uint8_t* rec,
                       std::uint32_t rlen, std::size_t off_field, std::size_t len_field, bool* malformed) {
  tavp::Blob b;
  if (!tavp::record_blob(rec, rlen, off_field, len_field, b)) {
    *malformed = true;
    return;
  }
  if (!b.present) {
    s->lccb_session_state = ST_AUTH;
    cci_queue_session_response(s, code, id, {}, true, 0, {});
    return;
  }
  // The later answer bears the start session's code, for which cci_queue_session_response does not
  // move the state. The session therefore stays in ST_METHODS, and that state has to accept an
  // authenticate command as well.
  s->lccb_session_state = ST_METHODS;
  dsec_reconcile_methods(s, code, id, rec + b.offset, b.length);
}

// Signing is required when the client asks, a context exists and its attribute wants protection,
// unless TAVD_F_MSG_DISABLED is set. The result goes to the client as 1 or 0 in word56.
void protection_check(log_conn_cb* s, std::uint32_t code, std::uint32_t id, const std::uint8_t* rec,
                      std::uint32_t rlen) {
  bool ask = rlen > tavp::kOffPcAsk && (rec[tavp::kOffPcAsk] & 1);
  bool required = false;
  if (ask && s->lccb_sec_ctx) {
    const char* function = nullptr;
    int rc = 0;
    std::uint32_t err = dsec_check_protect(s, &function, &rc);
    if (err) {
      // The error marks the session to close after this answer, so the state is left at
      // ST_PROTECT.
      cci_queue_session_response(s, code, id, {}, true, err, mcp_make_ced(locale_of(s), kMsgSecFunction, "si",
                                                                          function, rc));
      return;
    }
    required = (s->lccb_flags & LCCB_PROTECT_ASKED) != 0;
    if (required && (tavd_flags & TAVD_F_MSG_DISABLED)) required = false;
  }
  cci_queue_session_response(s, code, id, {}, true, 0, {}, required ? 1 : 0, 0);
  if (s->lccb_flags & LCCB_CLOSE_AFTER_RSP) return;  // the policy refused the session
  if (required) {
    // The next group from the client and every later response carry signature
    // blocks; this answer itself went out unsigned (its group is complete).
    s->lccb_flags |= LCCB_SIGNING;
    s->lccb_flags &= ~LCCB_PROTECT_ASKED;
  }
  s->lccb_session_state = ST_INFO;
}

// Receives the security thread's answers on the main thread. When another authentication step must
// follow, a.advance is false and the state stays ST_AUTH, so the client's next authenticate
// command fits. The function name and library code are added for kErrSecurityFunction alone.
void on_sec_answer(log_conn_cb* s, const dsec_answer& a) {
  std::vector<std::uint8_t> ced;
  if (a.error == tavp::kErrSecurityFunction)
    ced = mcp_make_ced(locale_of(s), kMsgSecFunction, "si", a.function.c_str(), a.rc);
  cci_queue_session_response(s, a.code, a.id, a.data, a.advance, a.error, ced);
}

unsigned state_of(const log_conn_cb* s) { return s->lccb_session_state; }

// The set-up is over: the session leaves the bound of those still in it.
void established(log_conn_cb* s) {
  s->lccb_session_state = ST_ESTABLISHED;
  client_usage_established(s->lccb_usage);
}

// The first record of a set-up group: (offset, length) inside the group.
bool first_record(const std::uint8_t* g, std::uint32_t length, std::uint32_t* off, std::uint32_t* rlen) {
  *off = load_u32(g + tavp::kOffFirstOff, kHostOrder);
  if (*off < tavp::kGroupFixedSize || *off + tavp::kCmdCommonSize > length) return false;
  *rlen = load_u32(g + *off, kHostOrder);
  return *rlen >= tavp::kCmdCommonSize && *rlen <= length - *off;
}

}  // namespace

// Until dsec_answer_sink is set, dsec_get_response drops answers silently, and a client waiting
// for one would hear nothing.
void tavd_session_register() {
  tavd_services.cci_check_sessions = cci_check_sessions;
  cci_group_handler = parse_cmd_msg;
  cci_session_state = state_of;
  dsec_answer_sink = on_sec_answer;
}

// Takes ownership of g: it is freed here or handed to the command layer. Returns 0 to go on and -1
// when the session is to be closed. A refused set-up step returns 0 as well, because its error
// answer still has to go out; LCCB_CLOSE_AFTER_RSP ends that session.
int parse_cmd_msg(log_conn_cb* s, std::uint8_t* g, std::uint32_t length) {
  std::uint32_t mask = tavp::check_command_group(g, length, s->lccb_version, s->lccb_expected_seq);
  // Moved on after the check, which needs the number expected for this group.
  s->lccb_expected_seq = tavp::next_seq(s->lccb_expected_seq);
  if (mask) {
    bad_message(s, mask);
    tavd_free(g);
    return -1;
  }
  if (s->lccb_session_state == ST_ESTABLISHED) {
    // The group goes to the command layer with its ownership, which is why this path skips the
    // tavd_free below.
    if (tavd_services.mcp_process_client_cmds) return tavd_services.mcp_process_client_cmds(s, g, length);
    tavd_trace(TRC_CCI, 0, 0, "cci: session %u: no command layer for its command group\n", s->lccb_index);
    tavd_free(g);
    return -1;
  }
  std::uint32_t off = 0, rlen = 0;
  if (!first_record(g, length, &off, &rlen)) {
    bad_message(s, tavp::kFaultContiguity);
    tavd_free(g);
    return -1;
  }
  const std::uint8_t* rec = g + off;
  std::uint32_t word = load_u32(rec + tavp::kOffCmdCode, kHostOrder);
  std::uint32_t id = load_u32(rec + tavp::kOffCmdId, kHostOrder);
  // A copy of the state the command met, so the trace at the end shows this one even if a handler
  // has changed the session's. While an answer is pending it shows 0.
  std::uint16_t state = s->lccb_session_state;
  bool malformed = false, fits = true;
  // One answer per command: nothing fits while the security thread works on
  // the last one (each extra authenticate would leave a context behind).
  if (s->lccb_flags & LCCB_SEC_PENDING) state = 0;
  switch (state) {
    case ST_START:
      if (word != tavp::kWordStartSession) {
        fits = false;
        break;
      }
      // The length is tested before the flag word is read; a record too short to hold it counts as
      // not asking for negotiation.
      if (rlen >= tavp::kOffSsFlags + 4 && (load_u32(rec + tavp::kOffSsFlags, kHostOrder) & tavp::kSsFlagNegotiate)) {
        // Set before the answer is queued, because cci_queue_session_response adds kRspNegotiate
        // only if it finds this state.
        s->lccb_session_state = ST_NEGOTIATE;
        cci_queue_session_response(s, word, id, {}, true, 0, {});
        break;
      }
      // A start session without negotiation means version 10, and this one record then brings the
      // locale, the session information and the method list.
      s->lccb_version = tavp::kVersion10;
      if (!save_locale_info(s, rec, rlen)) {
        malformed = true;
        break;
      }
      // A result of -1 needs nothing more here, since the refusal is already queued.
      if (int r = save_session_info(s, word, id, rec, rlen); r == -2)
        malformed = true;
      else if (r == 0)
        check_sec_methods(s, word, id, rec, rlen, tavp::kOffSsMethodsOff, tavp::kOffSsMethodsLen, &malformed);
      break;
    case ST_NEGOTIATE: {
      if (word != tavp::kWordVersionNegotiation) {
        fits = false;
        break;
      }
      std::vector<std::uint16_t> offered;
      if (!tavp::decode_version_list(rec, rlen, offered)) {
        malformed = true;
        break;
      }
      std::uint16_t chosen = 0;
      // The order of kDaemonVersions decides, not the client's. If the daemon's list were 0x12,
      // 0x11, a client offering 0x11 and 0x12 would get 0x12.
      for (std::uint8_t v : tavp::kDaemonVersions) {
        for (std::uint16_t o : offered)
          if (o == v) chosen = v;
        if (chosen) break;
      }
      if (!chosen) {
        s->lccb_version = tavp::kVersion11;  // so the answer carries a valid header
        cci_queue_session_response(s, word, id, {}, true, tavp::kErrNoCommonVersion, {}, 0, 0);
        break;
      }
      if (!s->lccb_locale_info && !save_locale_info(s, rec, rlen)) {
        malformed = true;
        break;
      }
      // Set before queuing, so the answer is already built for the chosen version, which it also
      // reports in word60.
      s->lccb_version = chosen;
      s->lccb_session_state = ST_METHODS;
      cci_queue_session_response(s, word, id, {}, true, 0, {}, 0, chosen);
      break;
    }
    case ST_METHODS:
      if (word == tavp::kWordAuthMethods) {
        // Every method list goes to the security thread, an absent one too
        // (it has nothing in common with the daemon's): only start session
        // may skip the reconciling.
        tavp::Blob b;
        if (!tavp::record_blob(rec, rlen, tavp::kOffDataOff32, tavp::kOffDataLen36, b))
          malformed = true;
        else
          dsec_reconcile_methods(s, word, id, b.present ? rec + b.offset : nullptr, b.present ? b.length : 0);
      } else if (word == tavp::kWordAuthenticate) {
        // The client may authenticate without a separate method command, as it does when its start
        // session already carried the list.
        s->lccb_session_state = ST_AUTH;
        check_sec_authent(s, word, id, rec, rlen, &malformed);
      } else {
        fits = false;
      }
      break;
    case ST_AUTH:
      if (word != tavp::kWordAuthenticate) {
        fits = false;
        break;
      }
      check_sec_authent(s, word, id, rec, rlen, &malformed);
      break;
    case ST_PROTECT:
      if (word != tavp::kWordProtectionCheck) {
        fits = false;
        break;
      }
      protection_check(s, word, id, rec, rlen);
      break;
    case ST_INFO:
      if (word != tavp::kWordSessionInfo) {
        fits = false;
        break;
      }
      if (int r = save_session_info(s, word, id, rec, rlen); r == -2) {
        malformed = true;
      } else if (r == 0) {
        // Reached only if the information was saved and a scope found. The state changes before
        // the answer is queued, so the client's next group goes to the command layer.
        established(s);
        cci_queue_session_response(s, word, id, {}, true, 0, {});
      }
      break;
    default:
      fits = false;
  }
  // Frees the group for every set-up path. The security thread does not need it any more, since
  // request_for copied the token or method list.
  tavd_free(g);
  if (!fits) {
    tavd_trace(TRC_CCI, 0, 0, "cci: session %u: command 0x%08x does not fit state %u (version 0x%x); closed\n",
               s->lccb_index, word, state, s->lccb_version);
    return -1;
  }
  if (malformed) {
    bad_message(s, tavp::kFaultContiguity);
    return -1;
  }
  return 0;
}

// Encodes the answer, moves the state on if the step succeeded, and queues the record. After an
// authenticate, kVersion12 and later go to ST_PROTECT and leave the message policy to the
// protection check; earlier versions must meet the policy at once. An error or a policy violation
// still sends the answer and then closes the session.
void cci_queue_session_response(log_conn_cb* s, std::uint32_t code, std::uint32_t id,
                                const std::vector<std::uint8_t>& data, bool advance, std::uint32_t error,
                                const std::vector<std::uint8_t>& ced, std::uint32_t word56, std::uint32_t word60) {
  std::uint32_t c = code & tavp::kCodeMask;
  tavp::SetupAnswer a;
  a.code = code;
  a.id = id;
  a.flags = tavp::kRspLast;
  if (c == tavp::MC_PMSG_CMD_START_SESSION && s->lccb_session_state == ST_NEGOTIATE) a.flags |= tavp::kRspNegotiate;
  // Version 0 means none is settled yet, as when a start session that asks for negotiation is
  // answered; it is treated like kVersion10.
  a.v10_word = s->lccb_version == tavp::kVersion10 || s->lccb_version == 0 ? 0 : tavp::kAbsent;
  a.error = error;
  a.data = data;
  a.word56 = word56;
  a.word60 = word60;
  std::vector<std::uint8_t> rec = tavp::encode_setup_answer(a, ced, kHostOrder);

  bool violation = false;
  if (!error && advance) {
    if (c == tavp::MC_PMSG_CMD_AUTH_METHODS) {
      s->lccb_session_state = ST_AUTH;
    } else if (c == tavp::MC_PMSG_CMD_AUTHENTICATE) {
      if (s->lccb_version >= tavp::kVersion12)
        s->lccb_session_state = ST_PROTECT;
      else if (check_msg_policy(s))
        violation = true;
      else if (s->lccb_version == tavp::kVersion10)
        established(s);
      else
        s->lccb_session_state = ST_INFO;
    } else if (c == tavp::MC_PMSG_CMD_PROTECTION_CHECK) {
      // word56 of 1 tells the client that signing begins, which meets the policy; with 0 the
      // session has to pass the policy without it.
      violation = word56 == 0 && check_msg_policy(s);
    }
  }
  std::uint8_t* buf = mcp_get_next_rsp_buf(s, static_cast<std::uint32_t>(rec.size()), 1, tavp::kArchLittle);
  std::memcpy(buf, rec.data(), rec.size());
  mcp_complete_response(s);
  if (error || violation) s->lccb_flags |= LCCB_CLOSE_AFTER_RSP;
  if (violation) bad_message(s, tavp::kFaultPolicy);
}

// Returns the scope the options lead to with the domains now up, or 0 if the wanted ones are not.
std::uint32_t get_session_scope(std::uint32_t options) {
  bool p = (tavd_flags & TAVD_F_PEER_DOMAIN) != 0, m = (tavd_flags & TAVD_F_MGMT_CP) != 0;
  const std::uint32_t L = LCCB_SCOPE_LOCAL, S = LCCB_SCOPE_SR, D = LCCB_SCOPE_DM;
  // The columns are: neither domain up, peer only, management only, both.
  // MC_SESSION_OPTS_SR_DM_SCOPE thus gives DM while only management is up, SR when both are, and 0
  // with neither; the variants with LOCAL fall back to the local scope instead of 0.
  auto pick = [&](std::uint32_t neither, std::uint32_t ponly, std::uint32_t monly, std::uint32_t both) {
    return p && m ? both : p ? ponly : m ? monly : neither;
  };
  switch (options & MC_SESSION_OPTS_SCOPE_BITS) {
    case MC_SESSION_OPTS_SR_SCOPE: return pick(0, S, 0, S);
    case MC_SESSION_OPTS_DM_SCOPE: return pick(0, 0, D, D);
    case MC_SESSION_OPTS_SR_LOCAL_SCOPE: return pick(L, S, L, S);
    case MC_SESSION_OPTS_DM_LOCAL_SCOPE: return pick(L, L, D, D);
    case MC_SESSION_OPTS_SR_DM_SCOPE: return pick(0, S, D, S);
    case MC_SESSION_OPTS_DM_SR_SCOPE: return pick(0, S, D, D);
    case MC_SESSION_OPTS_SR_DM_LOCAL_SCOPE: return pick(L, S, D, S);
    case MC_SESSION_OPTS_DM_SR_LOCAL_SCOPE: return pick(L, S, D, D);
    default: return L;
  }
}

namespace {

// A session without an identity record yields "" and so does not count as unauthenticated here.
bool session_unauthenticated(const log_conn_cb* s) {
  return identity_of_record(s->lccb_identity, s->lccb_identity_len) == kUnauthenticatedIdentity;
}

}  // namespace

// Non-zero means the session breaks the policy: it is remote and not "UNAUTHENT", has neither
// signing nor a request for protection, and the daemon requires message protection. Versions below
// kVersion12 skip the protection check, so nothing in their set-up switches signing on.
int check_msg_policy(const log_conn_cb* s) {
  return (s->lccb_flags & LCCB_REMOTE) && !session_unauthenticated(s) &&
         !(s->lccb_flags & (LCCB_SIGNING | LCCB_PROTECT_ASKED)) && (tavd_flags & TAVD_F_MSG_REQUIRED);
}

void cci_check_sessions() {
  for (std::uint32_t i = 0; i < cci_session_slots(); ++i) {
    log_conn_cb* s = cci_session_at(static_cast<std::uint16_t>(i));
    // A session still in set-up has no scope yet to lose: compared with the
    // local scope its options would give, every client in the middle of its
    // set-up would be cut off at each change of the domain tables.
    if (!s || !(s->lccb_flags & LCCB_SCOPE_BITS)) continue;
    // Any difference closes the session, a better scope included: one that asked for SR before DM
    // and got DM is closed when the peer domain comes up, because the options now give SR.
    if (get_session_scope(s->lccb_options) != (s->lccb_flags & LCCB_SCOPE_BITS)) close_client_conn(s);
  }
}
