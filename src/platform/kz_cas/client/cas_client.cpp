// One request to the local authentication daemon per call.
#include "platform/kz_cas/cas_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_cas/cas_paths.h"
#include "platform/kz_cu/cu_error.h"
#include "proto/cas/deadline.h"
#include "proto/cas/cas_messages.h"
#include "proto/cas/envelope_codec.h"
#include "proto/cas/records_codec.h"

using namespace cas;

namespace {

constexpr int kDefaultTimeoutMs = 30000;

// Connects *fd to path; a full backlog is waited out until the deadline.
int connect_to(const std::string &path, std::int64_t deadline, int *fd) {
  *fd = -1;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The copy below includes the terminating zero, so a path as long as sun_path is already too
  // long: with Linux's 108 bytes, 107 characters fit.
  if (path.size() >= sizeof sa.sun_path) return fail(KZ_CAS_E_ARGUMENT, kMsgBadArgument, "kz_cas socket path");
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  // Non-blocking, so that a full backlog makes connect return EAGAIN at once instead of blocking
  // past the deadline.
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return fail(KZ_CAS_E_SOCKET, kMsgSocket, "socket()", errno);
  for (;;) {
    if (connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
      *fd = s;
      return 0;
    }
    if (errno == EINTR) continue;
    // A full backlog is retried every 5 ms. The deadline is looked at before each pause, so the
    // wait can overrun it by about one pause.
    if (errno == EAGAIN && monotonic_ms() < deadline) {
      struct timespec pause = {0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
      continue;
    }
    // Saved first, as close may change errno.
    int e = errno;
    close(s);
    return e == EAGAIN ? fail(KZ_CAS_E_TIMEOUT, kMsgTimedOut) : fail(KZ_CAS_E_SOCKET, kMsgSocket, "connect()", e);
  }
}

// Keeps result->status equal to the returned code; used as the last step of a return.
int finish(kz_cas_result *result, int status) {
  result->status = status;
  return status;
}

// Turns the daemon's reply record into the result.
int take_reply(hba_reply *rep, std::uint32_t request, kz_cas_result *result) {
  // This status is the request's own outcome inside the reply record; call has already checked the
  // envelope's separate status word.
  if (rep->hrp_magic != kReplyMagic || rep->hrp_version != 1) return finish(result, fail(KZ_CAS_E_ARGUMENT, kMsgBadData));
  int status = static_cast<int>(rep->hrp_status);
  if (status != 0) {
    // The daemon's own error becomes this thread's, so the caller can show it.
    if (rep->hrp_error != nullptr && rep->hrp_error->cu_msg_default != nullptr && rep->hrp_error->cu_msg_default[0])
      cu_pset_error_1(rep->hrp_error);
    else
      fail(status, kMsgBadCreds);
    return finish(result, status);
  }
  result->flags = rep->hrp_flags;
  if (request != kRequestAcquire) {
    const auto *id = static_cast<const char *>(rep->hrp_identity.value);
    // The length counts the terminating zero. For "bob@a" it is 6: id[5] must be zero and the five
    // bytes before it must hold none. A negative length becomes 0 and is refused. The strchr
    // stands last because it relies on the terminator checked before it.
    std::size_t n = rep->hrp_identity.length > 0 ? static_cast<std::size_t>(rep->hrp_identity.length) : 0;
    if (id == nullptr || n < 2 || id[n - 1] != '\0' || std::memchr(id, '\0', n - 1) != nullptr ||
        std::strchr(id, '@') == nullptr)
      return finish(result, fail(KZ_CAS_E_ARGUMENT, kMsgBadData));
    result->identity = strdup(id);
    if (result->identity == nullptr) return finish(result, fail(KZ_CAS_E_MEMORY, kMsgNoMemory, __FILE__, __LINE__));
  }
  // A reply without a key is no error: result->key then stays zeroed. A key that is present must
  // fill bytes exactly, which is what makes the fixed-size copy below valid.
  if (rep->hrp_key.hsk_key != nullptr && rep->hrp_key.hsk_length > 0) {
    if (rep->hrp_key.hsk_length != static_cast<std::int32_t>(sizeof result->key.bytes))
      return finish(result, fail(KZ_CAS_E_ARGUMENT, kMsgBadData));
    result->key.type = rep->hrp_key.hsk_type;
    result->key.length = rep->hrp_key.hsk_length;
    std::memcpy(result->key.bytes, rep->hrp_key.hsk_key, sizeof result->key.bytes);
  }
  if (request != kRequestAuthenticate) {
    if (rep->hrp_creds.value == nullptr || rep->hrp_creds.length <= 0 ||
        static_cast<std::size_t>(rep->hrp_creds.length) > KZ_CAS_MAX_CREDS)
      return finish(result, fail(KZ_CAS_E_ARGUMENT, kMsgBadData));
    // The buffer changes owner here without a copy. Emptying the reply's descriptor keeps
    // hba_release_reply in call from freeing what the caller now holds.
    result->creds = rep->hrp_creds;
    rep->hrp_creds = sec_buffer_desc{};
  }
  cu_set_no_error_1();
  return finish(result, 0);
}

// Runs the whole exchange for the public functions. Each step is taken only while rc is 0, so the
// first failure skips the rest and falls through to the common clean-up, which is why all the
// records start empty. *result must already be cleared by the caller.
int call(std::uint32_t request, const hba_request *req, const kz_cas_options *options, kz_cas_result *result) {
  sec_buffer_desc payload{}, body{}, answer{};
  cas_xdata out{}, in{};
  hba_reply rep{};
  const int timeout = options != nullptr && options->timeout_ms > 0 ? options->timeout_ms : kDefaultTimeoutMs;
  // One deadline covers connecting, sending and receiving; each step gets what is left. With 30000
  // ms, a connect that waited 2000 leaves about 28000 for the send.
  const std::int64_t deadline = monotonic_ms() + timeout;
  const std::string path =
      options != nullptr && options->socket_path != nullptr ? options->socket_path : server_socket_path();
  int fd = -1;
  int rc = hba_marshal_request(req, &payload);
  if (rc == 0) {
    out.xd_words[kWordMagic] = kEnvelopeMagic;
    out.xd_words[kWordVersion] = kEnvelopeVersion;
    out.xd_words[kWordService] = kServiceHba;
    out.xd_words[kWordRequest] = request;
    out.xd_length = static_cast<std::uint32_t>(payload.length);
    out.xd_payload = static_cast<unsigned char *>(payload.value);
    rc = cas__marshal_xdata(&out, &body);
    // out only borrowed the payload's bytes; payload still owns them and is released at the end.
    out.xd_payload = nullptr;
  }
  if (rc == 0) rc = connect_to(path, deadline, &fd);
  if (rc == 0) rc = cas__send_data(fd, &body, static_cast<int>(deadline - monotonic_ms()));
  if (rc == 0) rc = cas__receive_reply(fd, &answer, static_cast<int>(deadline - monotonic_ms()));
  // An answer of no bytes counts as a failed connection, not as a malformed reply.
  if (rc == 0 && answer.length == 0) rc = fail(KZ_CAS_E_SOCKET, kMsgReadInterrupted);
  if (rc == 0 && (rc = cas__unmarshal_xdata(&answer, &in)) != 0) rc = KZ_CAS_E_ARGUMENT;
  if (rc == 0) {
    // The status word is meaningful only once the magic matches, so the magic is tested first.
    // Status 0 with an empty payload is refused too, as there would be no reply record to decode.
    std::uint32_t status = in.xd_words[kWordStatus];
    if (in.xd_words[kWordMagic] != kEnvelopeMagic)
      rc = fail(KZ_CAS_E_ARGUMENT, kMsgBadBuffer, "kz_cas reply");
    else if (status == kStatusBusy)
      rc = fail(KZ_CAS_E_BUSY, kMsgServerBusy);
    else if (status == kStatusNoService)
      rc = fail(KZ_CAS_E_UNKNOWN_SERVICE, kMsgNoService, kServiceHba);
    else if (status == kStatusNoRequest)
      rc = fail(KZ_CAS_E_UNKNOWN_REQUEST, kMsgNoRequest, request, kServiceHba);
    else if (status != 0 || in.xd_length == 0)
      rc = fail(KZ_CAS_E_ARGUMENT, kMsgBadBuffer, "kz_cas reply");
  }
  if (rc == 0) {
    // rp borrows the envelope's payload, which stays owned by in; take_reply must therefore finish
    // before the releases below.
    sec_buffer_desc rp{static_cast<kz_int32_t>(in.xd_length), in.xd_payload};
    rc = hba_unmarshal_reply(&rp, &rep);
    if (rc == 0)
      rc = take_reply(&rep, request, result);
    else
      rc = KZ_CAS_E_ARGUMENT;
  }
  // fd is still -1 when an earlier step failed or connect_to gave up, which closes its own socket.
  if (fd >= 0) close(fd);
  hba_release_reply(&rep);
  cas__release_xdata(&in);
  cas__release_buffer(&answer);
  cas__release_buffer(&body);
  hba__free_buffer(&payload);
  // take_reply can fail after filling some fields: an authenticate-acquire reply without
  // credentials is refused when identity and key are already set. Releasing wipes them, so a
  // failed call hands out no partial result. It also zeroes status, so the code is stored
  // afterwards.
  if (rc != 0) {
    kz_cas_release_result(result);
    result->status = rc;
  }
  return rc;
}

// Describes a string without copying it, so s must outlive the request. The length includes the
// zero: "root" gives 5.
sec_buffer_desc text(const char *s) {
  return {static_cast<kz_int32_t>(std::strlen(s) + 1), const_cast<char *>(s)};
}

int authenticate(std::uint32_t request, const void *creds, std::size_t creds_length, std::uint32_t flags,
                 const kz_cas_options *options, kz_cas_result *result) {
  // With no result there is nowhere to store a status, so the code is only returned. Otherwise the
  // result is cleared before the other arguments are checked, and can be released after any
  // failure.
  if (result == nullptr) return fail(KZ_CAS_E_ARGUMENT, kMsgLibParam, "kz_cas_authenticate", 5, 0u);
  *result = kz_cas_result{};
  if (creds == nullptr || creds_length == 0 || creds_length > KZ_CAS_MAX_CREDS)
    return finish(result, fail(KZ_CAS_E_ARGUMENT, kMsgLibParam, "kz_cas_authenticate", 1, 0u));
  // The limit checked above, 32768, makes the narrowing to 32 bits lossless. Target name and host
  // stay empty: only the credentials matter for this request.
  hba_request req{kRequestMagic, 1, flags, {0, nullptr}, {0, nullptr},
                  {static_cast<kz_int32_t>(creds_length), const_cast<void *>(creds)}};
  return call(request, &req, options, result);
}

}  // namespace

int kz_cas_acquire_creds(const char *target_name, const char *target_host, std::uint32_t flags,
                         const kz_cas_options *options, kz_cas_result *result) {
  if (result == nullptr) return fail(KZ_CAS_E_ARGUMENT, kMsgLibParam, "kz_cas_acquire_creds", 5, 0u);
  *result = kz_cas_result{};
  if (target_name == nullptr || *target_name == '\0')
    return finish(result, fail(KZ_CAS_E_ARGUMENT, kMsgLibParam, "kz_cas_acquire_creds", 1, 0u));
  if (target_host == nullptr || *target_host == '\0')
    return finish(result, fail(KZ_CAS_E_ARGUMENT, kMsgLibParam, "kz_cas_acquire_creds", 2, 0u));
  // The reverse of the authenticate requests: name and host are given and the credentials stay
  // empty, to come back in the reply.
  hba_request req{kRequestMagic, 1, flags, text(target_name), text(target_host), {0, nullptr}};
  return call(kRequestAcquire, &req, options, result);
}

int kz_cas_authenticate(const void *creds, std::size_t creds_length, std::uint32_t flags,
                        const kz_cas_options *options, kz_cas_result *result) {
  return authenticate(kRequestAuthenticate, creds, creds_length, flags, options, result);
}

int kz_cas_authenticate_acquire(const void *creds, std::size_t creds_length, std::uint32_t flags,
                                const kz_cas_options *options, kz_cas_result *result) {
  // Differs from kz_cas_authenticate only in the request code, which also makes take_reply demand
  // credentials in the answer.
  return authenticate(kRequestAuthAcquire, creds, creds_length, flags, options, result);
}

// Reads the pointers in *result, so the structure must have been zeroed or filled by one of the
// calls. It ends cleared, so a second release finds no identity to free.
void kz_cas_release_result(kz_cas_result *result) {
  if (result == nullptr) return;
  if (result->identity != nullptr) {
    // explicit_bzero, because a plain memset just before free may be optimised away.
    explicit_bzero(result->identity, std::strlen(result->identity));
    std::free(result->identity);
  }
  hba__free_buffer(&result->creds);
  explicit_bzero(&result->key, sizeof result->key);
  *result = kz_cas_result{};
}

const char *kz_cas_server_path() {
  static thread_local std::string path;
  path = server_socket_path();
  return path.c_str();
}
