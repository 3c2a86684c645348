/*
 * Opens and ends sessions with the monitoring daemon, passes requests to it one at a time, and
 * turns failures into error objects with advice for the administrator. The session constructor
 * throws when no session can be made, picking a detailed message if a host was named. Once a
 * session stands, failures of a request no longer throw: they are stored in the request by fail()
 * and stay there until the next run or clear(). Requests share the session handle, and a mutex
 * held for the whole submission keeps them in order.
 */
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_tavac/tavac.h"

void TAVACTrace::initializeTAVACTrace() {}

namespace {
// Packs the code into the low 16 bits beside the fixed bit 0x40000: code 5 gives 0x40005, and -1
// gives 0x4FFFF. The message text still shows the full code. Its numbered placeholders let the
// text name the call first although the code is the first argument.
cu_error_t* oper_error(const char* operation, int code) {
  cu_error_t* e = nullptr;
  cu_pkg_error_1(&e, 0x40000 | (code & 0xFFFF), "", "kztavac.cat", 1, 1,
                 "2610-650 The call %2$s failed with code %1$d.\n", code, operation ? operation : "?");
  return e;
}

bool loopback_address(const char* host) {
  unsigned char a[16];
  if (inet_pton(AF_INET, host, a) == 1) return a[0] == 127;
  if (inet_pton(AF_INET6, host, a) != 1) return false;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a, one, 16) == 0 || (std::memcmp(a, mapped, 12) == 0 && a[12] == 127);
}

std::string this_host_name() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the last zero stays as terminator even if the
  // name is cut. The fallback is a placeholder the reader of the command has to fill in.
  if (gethostname(name, sizeof name - 1) != 0 || !*name) return "<this host's name>";
  return name;
}

// A session with another node's daemon that could not be made: what the
// administrator of these nodes can do about it. A refusal the other daemon
// answered (daemonError not 0) is that node's trust of this one; without an
// answer, this node's authentication daemon found no key for the other.
cu_error_t* session_error(int code, const char* host, const char* why, std::uint32_t daemonError) {
  cu_error_t* e = nullptr;
  const char* op = "mc_start_session";
  // A loopback address reaches this node's own daemon (it listens on every
  // address) or none: whatever that daemon answered, the name is the fault.
  bool session_failed = code == MC_ENOSESSION || code == MC_EAUTHFAIL || code == MC_ENOTAUTH || code == MC_ESECURITY;
  if (session_failed && loopback_address(host))
    cu_pkg_error_1(&e, 0x40000 | code, "", "kztavac.cat", 1, 2,
                   "2610-651 The call %2$s failed with code %1$d: the monitoring daemon of %3$s could not be reached "
                   "as that node's (%4$s). %3$s is a loopback address, which the other nodes cannot reach: the node's name "
                   "resolves to it here, as a line such as Debian's \"127.0.1.1 <host name>\" in /etc/hosts makes it. "
                   "Remove that line on every node "
                   "(sed -i '/^127\\.0\\.1\\.1[[:space:]]/d' /etc/hosts) so that each node's name resolves to "
                   "the address its monitoring daemon listens on.\n",
                   code, op, host, why);
  else if (code == MC_ENOSESSION)
    cu_pkg_error_1(&e, 0x40000 | code, "", "kztavac.cat", 1, 2,
                   "2610-651 The call %2$s failed with code %1$d: the monitoring daemon of %3$s does not answer on its "
                   "TCP port (%4$s). That node's daemon must run with its listener for the other nodes (tavd -r, as "
                   "./scripts/start.sh defines it).\n",
                   code, op, host, why);
  else if (code == MC_EAUTHFAIL && daemonError == 0)
    cu_pkg_error_1(&e, 0x40000 | code, "", "kztavac.cat", 1, 4,
                   "2610-653 The call %2$s failed with code %1$d: this node does not trust the host key of %3$s, the "
                   "address it reaches that node's monitoring daemon at (%4$s). Trust that node here under this "
                   "address as well as under its name: trustlist -a -n %3$s -m rsa1024 -p <the key hostkeymake -d "
                   "prints on that node>.\n",
                   code, op, host, why);
  else if (code == MC_EAUTHFAIL || code == MC_ENOTAUTH)
    // The credentials are signed with this node's key and carry a session key
    // sealed with the key this node's list holds for the other: a refusal
    // is either list's, and the other daemon does not say which. A key made
    // anew there (hostkeymake -n) is the second case.
    cu_pkg_error_1(&e, 0x40000 | code, "", "kztavac.cat", 1, 3,
                   "2610-652 The call %2$s failed with code %1$d: the monitoring daemon of %3$s did not accept this "
                   "node's host credentials (%4$s). Either that node does not trust this node's host key under the "
                   "name %5$s, which the credentials carry: there, trustlist -a -n %5$s -m rsa1024 -p <the key "
                   "hostkeymake -d prints on this node>, and the same under each address of this node. Or this "
                   "node's trusted host list holds an old host key of %3$s (its key was made anew there): here, "
                   "trustlist -a -n %3$s -m rsa1024 -p <the key hostkeymake -d prints on that node>, and the same "
                   "under that node's name and each of its addresses.\n",
                   code, op, host, why, this_host_name().c_str());
  else if (code == MC_ESECURITY)
    cu_pkg_error_1(&e, 0x40000 | code, "", "kztavac.cat", 1, 3,
                   "2610-652 The call %2$s failed with code %1$d: the monitoring daemon of %3$s did not accept this "
                   "node's host credentials (%4$s). Each node must trust the other's host key: trustlist -a -n "
                   "<name or address> -m rsa1024 -p <the key hostkeymake -d prints there>, under every name and "
                   "address of the node.\n",
                   code, op, host, why);
  else
    e = oper_error(op, code);
  return e;
}

// What the library said of the last failure on this thread.
std::string last_reason() {
  // Must be called before another library call on this thread replaces the error. The text is
  // copied into why before it is released, and the error object goes last.
  cu_error_t* err = nullptr;
  std::string why;
  if (cu_get_error_1(&err) == 0 && err) {
    char* text = nullptr;
    if (cu_get_errmsg_1(err, &text) == 0 && text) why = text;
    cu_rel_errmsg_1(text);
  }
  cu_rel_error_1(err);
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  // Trailing newlines and blanks were removed above because the callers set the reason inside
  // parentheses in the middle of a sentence.
  return why.empty() ? "no reason given" : why;
}
}  // namespace

// Recognises the messages of session_error() by catalog, set and number. Number 1 is the plain
// failure from oper_error() and does not count, so a new session message needs a number within 2
// to 4 or a wider range here.
bool tavacIsSessionError(const cu_error_t* err) {
  return err && err->cu_msg_cat && std::strcmp(err->cu_msg_cat, "kztavac.cat") == 0 && err->cu_msg_set == 1 &&
         err->cu_msg_num >= 2 && err->cu_msg_num <= 4;
}

TAVACOperErrorV1::TAVACOperErrorV1(const char* operation, int code)
    : CErrorException("TAVACOperErrorV1", 0, "", oper_error(operation, code), "TAVACOperErrorV1"), code_(code) {
  setErrorCode(code);
}

// Replaces null strings before session_error() uses them. A null host becomes "?", which is no
// numeric address and so never takes the loopback branch.
TAVACOperErrorV1::TAVACOperErrorV1(int code, const char* host, const char* why, std::uint32_t daemonError)
    : CErrorException("TAVACOperErrorV1", 0, "",
                      session_error(code, host ? host : "?", why ? why : "", daemonError),
                      "TAVACOperErrorV1"),
      code_(code) {
  setErrorCode(code);
}

// A null or empty host means no contact is named and the library picks its default. If the
// constructor throws, the destructor does not run, so mc_end_session is not called for a session
// that never started.
TAVACSessionV1::TAVACSessionV1(unsigned char traceLevel, const char* host, unsigned int port,
                               mc_session_opts_t options)
    : trace_(traceLevel) {
  int rc;
  if (host && *host) {
    kz_contact_t c{KZ_CONTACT_HOST, static_cast<int>(port), host};
    rc = mc_start_session_2(&c, 1, options, &s_);
    if (rc != 0) {
      // Read at once, before last_reason() makes further library calls.
      std::uint32_t daemonError = mc_last_daemon_error_x();
      throw TAVACOperErrorV1(rc, host, last_reason().c_str(), daemonError);
    }
  } else {
    rc = mc_start_session_2(nullptr, 0, options, &s_);
  }
  // Reached with a nonzero rc only when no host was given; a failure with a host has already
  // thrown the detailed error.
  if (rc != 0) throw TAVACOperErrorV1("mc_start_session", rc);
}

TAVACSessionV1::~TAVACSessionV1() { endSession(); }

// May be called any number of times: the flag, checked under the lock, lets only the first call
// end the session, so an explicit call followed by the destructor ends it once.
void TAVACSessionV1::endSession() {
  std::lock_guard<std::mutex> lock(end_mu_);
  if (ended_) return;
  ended_ = true;
  mc_end_session(s_);
}

// The lock is held while run() calls the callback. A callback must therefore not submit on the
// same session, as std::mutex cannot be locked twice by one thread. The callback learns its
// request before any answer arrives.
void TAVACSessionV1::submitRequest(TAVACRequestBaseV1* request, TAVACCallbackBaseV1* callback) {
  if (!request) return;
  std::lock_guard<std::mutex> lock(submit_mu_);
  if (callback) callback->setRequest(request);
  request->run(s_, callback, nullptr);
}

void TAVACSessionV1::submitRequest(TAVACRequestBaseV1* request, TAVACResponseBaseV1* response) {
  if (!request) return;
  std::lock_guard<std::mutex> lock(submit_mu_);
  request->run(s_, nullptr, response);
}

TAVACRequestBaseV1::~TAVACRequestBaseV1() { clear(); }

// Releases an earlier error before err_ is overwritten; code_ is set afterwards because clear()
// resets it to 0.
void TAVACRequestBaseV1::fail(int code, const char* call) {
  clear();
  code_ = code;
  err_ = oper_error(call, code);
}

// Setting err_ to null keeps a later clear(), such as the destructor's, from releasing the same
// error again.
void TAVACRequestBaseV1::clear() {
  code_ = 0;
  cu_rel_error_1(err_);
  err_ = nullptr;
}

TAVACQdefResClassResponseV1::~TAVACQdefResClassResponseV1() { mc_free_response(rsp_); }

// Takes ownership of rsp and frees the array held before, so it must not be given the array it
// already holds. The members are set before the loop, so the step for each entry already sees the
// new array and count.
void TAVACQdefResClassResponseV1::processResponse(mc_qdef_rsrc_class_rsp_t* rsp, std::uint32_t count) {
  mc_free_response(rsp_);
  rsp_ = rsp;
  count_ = count;
  for (std::uint32_t i = 0; i < count; ++i) processIndividualResponse(rsp + i);
}

void TAVACQdefResClassResponseV1::processIndividualResponse(mc_qdef_rsrc_class_rsp_t*) {}

TAVACQdefActionResponseV1::~TAVACQdefActionResponseV1() { mc_free_response(rsp_); }

// Same ownership rule as for classes, but without a step for each entry.
void TAVACQdefActionResponseV1::processResponse(mc_qdef_actions_rsp_t* rsp, std::uint32_t count) {
  mc_free_response(rsp_);
  rsp_ = rsp;
  count_ = count;
}
