// The client's half of the session set-up dialogue, and the session calls.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/cu_locale.h"
#include "platform/kz_mc/mc_exchange.h"
#include "platform/kz_mc/mc_session.h"
#include "platform/kz_pmsg/kz_pmsg.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/pmsg_header.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_client/setup_records.h"

namespace kzmc {

namespace {

// Bounds the token rounds in authenticate: a daemon that answers without ever completing the
// context ends the set-up with MC_EAUTHFAIL after eight rounds instead of holding the caller in
// the loop.
constexpr int kMaxAuthRounds = 8;
// Offered when the caller names no versions. run_setup uses the literal count 4 with this table,
// so the two have to change together.
const std::uint16_t kDefaultVersions[] = {0x14, 0x13, 0x12, 0x11};

// An empty result is the failure signal, which run_setup turns into MC_ENOMEM. Once the locale
// info has been obtained, it is released whether or not the record could be built.
Bytes locale_record() {
  cu_locale_info_t* info = nullptr;
  Bytes out;
  if (cu_get_locale_info_1(&info) != 0) return out;
  out.resize(kz_pmsg_size_protocol_locale_info_1(info));
  if (kz_pmsg_build_protocol_locale_info_1(info, out.data(), out.size()) != 0) out.clear();
  cu_rel_locale_info_1(info);
  return out;
}

// Linux keeps at most 15 characters of the name here, so longer program names arrive cut. If the
// file cannot be read the name is empty and the set-up still goes on.
std::string program_name() {
  std::ifstream in("/proc/self/comm");
  std::string s;
  std::getline(in, s);
  return s;
}

// The text of the calling thread's error object.
std::string thread_error_text() {
  cu_error_t* e = nullptr;
  char* text = nullptr;
  cu_get_error_1(&e);
  if (e) cu_get_errmsg_1(e, &text);
  // The text is copied before the releases below, because the pointer must not be used after them.
  std::string out = text ? text : "";
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  return out.empty() ? "the security context cannot be started" : out;
}

// Turns a buffer of the security library into an owned copy and releases the original, so the
// caller must not touch b.value afterwards. A null value gives empty bytes whatever the length
// says.
Bytes take(sec_buffer_s& b) {
  Bytes v;
  if (b.value) v.assign(static_cast<std::uint8_t*>(b.value), static_cast<std::uint8_t*>(b.value) + b.length);
  sec_release_buffer(&b);
  return v;
}

// Sends one set-up record and reads its answer.
int ask(Session& s, const Bytes& record, tavp::SetupAnswer* a) {
  int rc = s.send_group({record}, false);
  if (rc) return rc;
  std::vector<Bytes> recs;
  if ((rc = s.read_group(&recs))) return rc;
  // The code and id are read back out of the encoded record, so the answer can be matched without
  // each caller passing them again. The record must reach past both offsets.
  std::uint32_t code = load_u32(record.data() + tavp::kOffCmdCode, kHostOrder);
  std::uint32_t id = load_u32(record.data() + tavp::kOffCmdId, kHostOrder);
  // The answer must be a single record that echoes the request's code and id. The order of the
  // tests matters: the fields of *a are compared only after decoding succeeded.
  if (recs.size() != 1 || !tavp::decode_setup_answer(recs[0].data(), recs[0].size(), kHostOrder, *a) ||
      a->code != code || a->id != id)
    return fail(MC_EPROTO, "mc_start_session", "the daemon's answer does not fit the set-up");
  // Stored for success too, so a 0 replaces the error of an earlier step. MC_OK means only that a
  // fitting answer came; callers still have to test a->error for a refusal.
  set_last_daemon_error(a->error);
  return MC_OK;
}

// The daemon refuses a scope without a word (its domain state does not
// have it): what that means for the scope asked for, and what to do.
std::string scope_refusal(unsigned options) {
  const char* own = " (error 0x30044); run the command on a node that is, or in the node's own scope "
                    "(KZ_MANAGEMENT_SCOPE=1)";
  // Only the scope bits are compared, so other options do not disturb the choice. A combination
  // that equals neither constant gets the general text.
  switch (options & MC_SESSION_OPTS_SCOPE_BITS) {
    case MC_SESSION_OPTS_SR_SCOPE:
      return std::string("the node the command reached is not online in a peer domain, so the peer domain's scope "
                         "(KZ_MANAGEMENT_SCOPE=2) is not available there") +
             own + "; reslist-api -s 'ZEQ.PeerDomain::::Name::OpState' there lists its domains and their OpState";
    case MC_SESSION_OPTS_DM_SCOPE:
      return std::string("the node the command reached is in no management domain (neither a managed node nor a "
                         "management server), so the management domain's scope (KZ_MANAGEMENT_SCOPE=3) is not "
                         "available there") +
             own;
    default:
      return std::string("the node the command reached is neither online in a peer domain nor in a management "
                         "domain, so the scope asked for is not available there") +
             own;
  }
}

// Maps the daemon's error to a library code, for instance 0x70003 to MC_ENOTAUTH; a number not
// listed becomes MC_EPROTO. The daemon's own number goes to fail_daemon as well, so the mapping
// does not lose it.
int answer_error(const tavp::SetupAnswer& a, unsigned options) {
  int code;
  switch (a.error) {
    case tavp::kErrNoCommonVersion: code = MC_EVERSION; break;
    case tavp::kErrNotAuthenticated: code = MC_EAUTHFAIL; break;
    case 0x70003: code = MC_ENOTAUTH; break;
    case tavp::kErrSecurityFunction: code = MC_ESECURITY; break;
    case tavp::kErrScopeUnavailable: code = MC_ESCOPE; break;
    default: code = MC_EPROTO;
  }
  std::string text = a.has_detail ? a.detail.message : "";
  // The daemon's message wins when it sent one; the built text fills in only for a scope refusal
  // that came without any.
  if (text.empty() && a.error == tavp::kErrScopeUnavailable) text = scope_refusal(options);
  return fail_daemon(code, "mc_start_session", a.error, text);
}

// Runs the token exchange: the first token comes from sec_client_start, and each daemon answer is
// fed to sec_client_continue, which yields the next one. id is the caller's running record number;
// it is raised for each token sent, so the records after authentication continue the sequence.
int authenticate(Session& s, const Bytes& reconciled, bool protect, const char* host, std::uint32_t* id) {
  unsigned flags = (s.remote ? SEC_F_REMOTE : SEC_F_LOCAL) | (protect ? SEC_F_PROTECT : 0);
  // Borrows the memory of reconciled without copying; the const_cast is needed only because the
  // buffer type has a non-const pointer. It is not passed to take, which would release memory that
  // the vector owns.
  sec_buffer_s list{static_cast<std::int32_t>(reconciled.size()), const_cast<std::uint8_t*>(reconciled.data())};
  sec_buffer_s token{};
  if (int rc = sec_client_start(s.fd, flags, reconciled.empty() ? nullptr : &list, host, &s.ctx, &token); rc != 0)
    return fail(rc == SEC_E_REFUSED ? MC_EAUTHFAIL : MC_ESECURITY, "mc_start_session", thread_error_text().c_str());
  s.mechanism = sec_mechanism_name(static_cast<std::uint32_t>(sec_context_mechanism(s.ctx)));
  Bytes t = take(token);
  for (int round = 0; round < kMaxAuthRounds; ++round) {
    tavp::SetupAnswer a;
    int rc = ask(s, tavp::encode_authenticate(++*id, t, kHostOrder), &a);
    if (rc) return rc;
    if (a.error) return answer_error(a, 0);
    sec_buffer_s server{static_cast<std::int32_t>(a.data.size()), a.data.data()}, next{};
    int complete = 0;
    if (sec_client_continue(s.ctx, &server, &next, &complete) != 0)
      return fail(MC_EAUTHFAIL, "mc_start_session", "the daemon's token is not usable");
    // Taken before the test for completion so that the buffer is released on the last round too. A
    // token produced together with completion is not sent.
    t = take(next);
    if (complete) return MC_OK;
  }
  return fail(MC_EAUTHFAIL, "mc_start_session", "authentication did not complete");
}

// Carries out the whole dialogue on a connected session, one ask at a time. Unnegotiated, it is a
// start record with everything in it, then authentication. Negotiated, it is start, versions,
// methods, authentication, the protection check from kVersion12 on, and session info last. Each
// step needs the state left by the one before, and the first failure ends the set-up.
int run_setup(Session& s, const mc_session_params_t& p) {
  Bytes locale = locale_record();
  if (locale.empty()) return fail(MC_ENOMEM, "mc_start_session", "no locale record");
  tavp::SessionInfo si;
  si.pid = static_cast<std::uint32_t>(::getpid());
  si.start_time = static_cast<std::uint32_t>(std::time(nullptr));
  si.client_string = program_name();
  si.options = p.options;
  sec_buffer_s mb{};
  if (sec_client_methods(s.remote ? SEC_F_REMOTE : SEC_F_LOCAL, &mb) != 0)
    return fail(MC_ESECURITY, "mc_start_session", "no method list");
  Bytes methods = take(mb);
  // A negative value leaves the choice to this line: protection is on for a remote daemon or when
  // MC_SESSION_OPTS_PRIVATE is given. With -1, a local session and no such option it is off; 0
  // forces it off and a positive value forces it on.
  bool protect = p.protect < 0 ? (s.remote || (p.options & MC_SESSION_OPTS_PRIVATE)) : p.protect != 0;
  std::uint32_t id = 0;
  tavp::SetupAnswer a;
  int rc;
  // The host the credentials are for may be named apart from the address connected to.
  const char* target = p.target_host && *p.target_host ? p.target_host : p.host;

  if (p.unnegotiated) {
    s.version = tavp::kVersion10;
    // An absent offer is kept distinct from an empty method list: with offer_no_methods set, the
    // optional stays without a value.
    std::optional<Bytes> offer;
    if (!p.offer_no_methods) offer = methods;
    if ((rc = ask(s, tavp::encode_start_session(++id, false, locale, offer, si, kHostOrder), &a))) return rc;
    if (a.error) return answer_error(a, p.options);
    if ((rc = authenticate(s, a.data, protect, target, &id))) return rc;
    s.options = p.options;
    return MC_OK;
  }

  const std::uint16_t* versions = p.versions ? p.versions : kDefaultVersions;
  int nversions = p.versions ? p.version_count : 4;
  std::vector<std::uint32_t> offered;
  // Starts at 0x11 and rises to the highest offered version that version_known accepts. If it
  // accepts 0x12 and 0x13, offering both gives 0x13. An unknown version still goes into the
  // offered list but does not raise this value.
  s.offered_version = 0x11;
  for (int i = 0; i < nversions; ++i) {
    offered.push_back(versions[i]);
    if (tavp::version_known(versions[i]) && versions[i] > s.offered_version) s.offered_version = versions[i];
  }
  // The opening record carries no locale, methods or session info here, as they follow in records
  // of their own. The answer must have the kRspNegotiate flag, or the dialogue stops.
  if ((rc = ask(s, tavp::encode_start_session(++id, true, {}, std::nullopt, {}, kHostOrder), &a))) return rc;
  if (a.error) return answer_error(a, p.options);
  if (!(a.flags & tavp::kRspNegotiate)) return fail(MC_EPROTO, "mc_start_session", "the daemon does not negotiate");
  if ((rc = ask(s, tavp::encode_version_negotiation(++id, locale, offered, kHostOrder), &a))) return rc;
  if (a.error) return answer_error(a, p.options);
  // The daemon's choice must be one of the versions sent, and s.version is set only after that is
  // established, because the steps below branch on it.
  bool ours = false;
  for (std::uint32_t v : offered) ours |= v == a.word60;
  if (!ours) return fail(MC_EPROTO, "mc_start_session", "the daemon chose a version that was not offered");
  s.version = a.word60;
  if ((rc = ask(s, tavp::encode_auth_methods(++id, methods, kHostOrder), &a))) return rc;
  if (a.error) return answer_error(a, p.options);
  if ((rc = authenticate(s, a.data, protect, target, &id))) return rc;
  // Below kVersion12 the check is not sent and signing keeps its initial false. From there on the
  // daemon's answer decides: only a word56 of 1 turns signing on, whatever protect asked for.
  // Since send_group signs when signing is in force, the session info that follows is the first
  // record affected.
  if (s.version >= tavp::kVersion12) {
    if ((rc = ask(s, tavp::encode_protection_check(++id, protect, kHostOrder), &a))) return rc;
    if (a.error) return answer_error(a, p.options);
    s.signing = a.word56 == 1;
  }
  if ((rc = ask(s, tavp::encode_session_info(++id, si, kHostOrder), &a))) return rc;
  if (a.error) return answer_error(a, p.options);
  s.options = p.options;
  return MC_OK;
}

}  // namespace

}  // namespace kzmc

// Connects, runs the dialogue and publishes the session only when both succeeded, so no other
// thread can find a session whose protocol state is still changing. *session is 0 after any
// failure past the argument check.
int mc_start_session_x(const mc_session_params_t* params, mc_sess_hndl_t* session) {
  using namespace kzmc;
  if (!params || !session) return fail(MC_EINVAL, "mc_start_session", "a required argument is missing");
  *session = 0;
  auto s = std::make_shared<Session>();
  s->wait_ms = params->wait_ms > 0 ? params->wait_ms : 0;
  int rc = s->connect_to(*params);
  if (rc == MC_OK) rc = run_setup(*s, *params);
  if (rc != MC_OK) {
    // Keep the thread's error text, with the code and the call first.
    cu_error_t* e = nullptr;
    char* text = nullptr;
    cu_get_error_1(&e);
    if (e) cu_get_errmsg_1(e, &text);
    // The old text has to be fetched before this call replaces the thread's error, and released
    // only after it, since it is an argument here. The new text reads as code, call name, a colon
    // and the old text.
    cu_set_error_1(rc, nullptr, "kzmc.cat", 1, rc, "%1$d %2$s: %3$s", rc, "mc_start_session", text ? text : "");
    cu_rel_errmsg_1(text);
    cu_rel_error_1(e);
    return rc;
  }
  *session = publish_session(s);
  return *session ? MC_OK : fail(MC_ENOMEM, "mc_start_session", "too many sessions");
}

namespace {

// Only the first contact is looked at; further entries are ignored. With no contact, or with
// KZ_CONTACT unset or empty, host stays null. A protect of -1 leaves that decision to run_setup.
int start_with(const kz_contact_t* contacts, int count, unsigned options, mc_sess_hndl_t* session) {
  mc_session_params_t p{};
  p.options = options;
  p.protect = -1;
  if (contacts && count > 0) {
    if (contacts[0].kz_contact_type == KZ_CONTACT_ENV_VAR) {
      const char* c = std::getenv("KZ_CONTACT");
      p.host = c && *c ? c : nullptr;
    } else {
      p.host = contacts[0].kz_contact_name;
      p.port = contacts[0].kz_contact_port;
    }
  }
  return mc_start_session_x(&p, session);
}

}  // namespace

int mc_start_session(const void*, int, int scope, mc_sess_hndl_t* session) {
  return start_with(nullptr, 0, static_cast<unsigned>(scope), session);
}
int mc_start_session_2(const kz_contact_t* contacts, int count, unsigned options, mc_sess_hndl_t* session) {
  return start_with(contacts, count, options, session);
}
int mc_start_session_3(const kz_contact_t* contacts, int count, unsigned options, mc_sess_hndl_t* session) {
  return start_with(contacts, count, options, session);
}

// The session is withdrawn first, so a second call with the same handle finds nothing, and then
// ended, which gives MC_ESESSEND to a blocked reader. Threads that already hold the shared pointer
// keep the object alive until they let go.
int mc_end_session(mc_sess_hndl_t session) {
  auto s = kzmc::withdraw_session(session);
  if (!s) return kzmc::fail(MC_EINVAL, "mc_end_session", "no such session");
  s->end();
  return MC_OK;
}
int mc_end_session_1(mc_sess_hndl_t session) { return mc_end_session(session); }

// Delivers events on the calling thread until next_event gives a code other than 0, so it does not
// return MC_OK. The shared pointer held here keeps the session valid if another thread ends it
// meanwhile.
int mc_dispatch(mc_sess_hndl_t session, int) {
  auto s = kzmc::find_session(session);
  if (!s) return MC_EINVAL;
  for (;;) {
    kzmc::Bytes event;
    int rc = s->next_event(&event);
    if (rc) return rc;
    kzmc::deliver_event(session, std::move(event));
  }
}
int mc_dispatch_1(mc_sess_hndl_t session, int options) { return mc_dispatch(session, options); }

// The response is released by one std::free, which follows no pointers, so strings and arrays
// reached through it must not be freed one by one.
void mc_free_response(void* response) { std::free(response); }
void mc_free_response_1(void* response) { std::free(response); }

int mc_session_info_x(mc_sess_hndl_t session, mc_session_info_t* info) {
  auto s = kzmc::find_session(session);
  if (!s || !info) return MC_EINVAL;
  *info = mc_session_info_t{};
  info->version = s->version;
  // A mechanism name longer than the caller's array is cut, and the result is terminated either
  // way.
  std::snprintf(info->mechanism, sizeof info->mechanism, "%s", s->mechanism.c_str());
  info->options = s->options;
  info->signing = s->signing;
  info->remote = s->remote;
  return MC_OK;
}

std::uint32_t mc_last_daemon_error_x() {
  return kzmc::last_daemon_error();
}
