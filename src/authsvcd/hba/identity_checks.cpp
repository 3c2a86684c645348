/*
 * Decides whether credentials fit the user and host presenting them. hba__verify_creds_targetcheck
 * compares the user name, then has hba__verify_creds_hostcheck look for the target host in the
 * presenting user's host list, by address text or by name, with hba__verify_creds_testtargetip as
 * the fallback that compares resolved addresses. A loopback match leads to a second host check,
 * this time of the client's host. The host checks use 16 for "not this host" and 23 for "could not
 * tell", which the target check folds into 31. The ambiguity check and the version 2 list
 * comparison stand apart from this path.
 */
#include "authsvcd/hba/identity_checks.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "hostauth/common/ascii.h"
#include "platform/kz_cas/host_cache.h"
#include "proto/cas/cas_messages.h"

using namespace cas;

namespace {

const char *const hba__local_hostnames[] = {"localhost"};
const char *const hba__local_hostaddrs[] = {"127.0.0.1", "::1"};

bool equal_exact(const char *a, const char *b) { return std::strlen(a) == std::strlen(b) && std::strcmp(a, b) == 0; }

bool is_loopback_address(const char *text) {
  for (const char *a : hba__local_hostaddrs)
    if (equal_exact(text, a)) return true;
  return false;
}

const hba_hostidlist *list_of(const sec_buffer_desc &b) { return static_cast<const hba_hostidlist *>(b.value); }

}  // namespace

// A type other than the host name type is compared with the address texts, so "localhost" passed
// as an address gives false.
bool hba__is_loopback(const char *host, std::uint32_t type) {
  if (host == nullptr) return false;
  const std::size_t n = std::strlen(host);
  if (type == HBA_C_IDV_TYPE_HOSTNAME) {
    for (const char *h : hba__local_hostnames)
      if (hostauth::ascii_iequal(host, n, h, std::strlen(h))) return true;
    return false;
  }
  for (const char *a : hba__local_hostaddrs)
    if (hostauth::ascii_iequal(host, n, a, std::strlen(a))) return true;
  return false;
}

// The caller passes a non-null entry. 16 lets it try its next address, while 23 means the entry's
// family can be neither read nor compared.
int hba__verify_creds_testtargetip(const hostent *resolved, const char *address, int *loopback) {
  *loopback = 0;
  if (resolved->h_addr_list == nullptr || resolved->h_addr_list[0] == nullptr) return 16;
  const int family = resolved->h_addrtype;
  if (family != AF_INET && family != AF_INET6) return 23;
  // The address matches when it is the text of one of the host's addresses:
  // read once and written back (so only that very text matches), then its
  // bytes are compared, instead of writing each address out for each
  // address of the list.
  unsigned char bytes[16];
  // 46 bytes hold the longest IPv6 text, 45 characters, and its terminating zero.
  char text[46];
  // The text is read in the family of the resolved host, so "::1" against an IPv4 entry ends here
  // with 16. "0:0:0:0:0:0:0:1" can be read, but is written back as "::1" and so does not match
  // either.
  if (address == nullptr || inet_pton(family, address, bytes) != 1 ||
      inet_ntop(family, bytes, text, sizeof text) == nullptr || !equal_exact(text, address))
    return 16;
  const std::size_t len = family == AF_INET ? 4 : 16;
  for (int i = 0; resolved->h_addr_list[i] != nullptr; i++) {
    if (std::memcmp(resolved->h_addr_list[i], bytes, len) == 0) {
      *loopback = is_loopback_address(address) ? 1 : 0;
      return 0;
    }
  }
  return 16;
}

int hba__verify_creds_hostcheck(const hba_user *presenting, const char *host, int kind, int *loopback) {
  *loopback = 0;
  const hba_hostidlist *list = list_of(presenting->hu_host);
  if (list == nullptr) return 16;
  if (kind == kHostAddress) {
    int rc = hba__find_host_in_list(host, HBA_C_IDV_TYPE_IPADDR, list);
    if (rc != 0) return rc;
    *loopback = is_loopback_address(host) ? 1 : 0;
    return 0;
  }
  // This host described by its name (credentials of clients that asked not
  // to resolve names): the host is compared with it as text. An address
  // text of the resolved host never equals a name.
  bool addresses = false;
  // The first pass needs no look-up: it compares names and only notes whether the list holds
  // addresses worth resolving host for.
  for (std::uint32_t i = 0; i < list->hil_count; i++) {
    const hba_hostid &e = list->hil_entries[i];
    if (e.hid_name == nullptr) continue;
    if (e.hid_type != HBA_C_IDV_TYPE_HOSTNAME) {
      addresses = true;
      continue;
    }
    if (hostauth::ascii_iequal(e.hid_name, std::strlen(e.hid_name), host, std::strlen(host))) {
      *loopback = hba__is_loopback(host, HBA_C_IDV_TYPE_HOSTNAME) ? 1 : 0;
      return 0;
    }
  }
  if (!addresses) return 16;
  hostent *resolved = nullptr;
  if (cas__gethostbyname(host, &resolved) != 0 || resolved == nullptr) return 23;
  // The entry is the look-up's per-thread copy until this thread's next one.
  for (std::uint32_t i = 0; i < list->hil_count; i++) {
    if (list->hil_entries[i].hid_name == nullptr || list->hil_entries[i].hid_type == HBA_C_IDV_TYPE_HOSTNAME) continue;
    int rc = hba__verify_creds_testtargetip(resolved, list->hil_entries[i].hid_name, loopback);
    // Only 16 goes on to the next entry. A 23 comes from the family of the resolved host, so
    // further entries would give the same.
    if (rc != 16) return rc;
  }
  return 16;
}

// For a name only the first resolved address is looked at. A kind that is neither name nor address
// returns 0 with ambiguous clear.
int hba__verify_creds_ambigcheck(const char *client_host, int kind, int *ambiguous) {
  *ambiguous = 0;
  char text[46] = {};
  if (kind == kHostName) {
    hostent *resolved = nullptr;
    if (cas__gethostbyname(client_host, &resolved) != 0 || resolved == nullptr || resolved->h_addr_list == nullptr ||
        resolved->h_addr_list[0] == nullptr)
      return 23;
    if ((resolved->h_addrtype != AF_INET && resolved->h_addrtype != AF_INET6) ||
        inet_ntop(resolved->h_addrtype, resolved->h_addr_list[0], text, sizeof text) == nullptr)
      return 23;
  } else if (kind == kHostAddress) {
    // A text over 45 characters is cut, which cannot turn it into a loopback text, as those have
    // at most 9.
    std::snprintf(text, sizeof text, "%s", client_host);
  } else {
    return 0;
  }
  *ambiguous = is_loopback_address(text) ? 1 : 0;
  return 0;
}

int hba__verify_creds_targetcheck(const hba_user *presenting, const hba_encdata *, const char *client_host,
                                  const char *target_name, const char *target_host, std::size_t name_length,
                                  int kind) {
  const char *user = presenting->hu_name.value != nullptr ? static_cast<const char *>(presenting->hu_name.value) : "";
  int loopback = 0;
  // The length test keeps a prefix from passing: target "bob" with length 3 would otherwise match
  // the user "bobby". It also lets target_name run on after name_length characters.
  bool ok = std::strlen(user) == name_length && strncasecmp(target_name, user, name_length) == 0 &&
            hba__verify_creds_hostcheck(presenting, target_host, kind, &loopback) == 0;
  // A loopback name or address means a different machine on every host, so it identifies this one
  // only if the client was here too.
  if (ok && loopback) {
    int again = 0;
    ok = hba__verify_creds_hostcheck(presenting, client_host, kind, &again) == 0;
  }
  if (!ok) return fail(31, kMsgIdentityMismatch, user);
  return 0;
}

int hba__verify_cred_challenge_v2(const char *candidate, std::uint32_t type, const hba_creds *creds,
                                  const hba_encdata *encdata) {
  const hba_hostidlist *plain = list_of(creds->hcr_client), *inner = list_of(encdata->hed_client_host);
  // The equal counts must be established before the loop, which uses one index for both lists.
  bool ok = plain != nullptr && inner != nullptr && hba__find_host_in_list(candidate, type, inner) == 0 &&
            plain->hil_count == inner->hil_count;
  for (std::uint32_t i = 0; ok && i < plain->hil_count; i++) {
    const hba_hostid &a = plain->hil_entries[i], &b = inner->hil_entries[i];
    // Order and letter case count: {A, B} against {B, A} fails at the first entry. A nameless
    // entry fails even when both lists have it.
    ok = a.hid_type == b.hid_type && a.hid_name != nullptr && b.hid_name != nullptr && equal_exact(a.hid_name, b.hid_name);
  }
  return ok ? 0 : fail(13, kMsgBadCreds);
}
