/*
 * Collects this node's identity and the addresses between it and a server, and changes three local
 * stores for that server: the trusted host list, the control-point table and the class's ACL
 * stanza. keep_server chains the three additions with a step of its caller and unwinds them in
 * reverse when one fails. The key is filed under the server's name, while the table entry and the
 * ACL identity go by its node id, so a complete undo needs both. Functions that return cu_error_t*
 * give null on success; the removals that return nothing only trace a failure.
 */
#include "platform/mgmtsvr/node_setup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "hostauth/keyfile/host_keys.h"
#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"
#include "platform/aclfile/acl_file.h"
#include "platform/aclfile/acl_refresh.h"
#include "platform/kz_cu/cu_cluster.h"
#include "platform/kz_di/kz_di.h"
#include "platform/mgmtsvr/mgmtsvr_defs.h"
#include "platform/mgmtsvr/mgmtsvr_messages.h"

namespace mgmtsvr {

namespace {


// Owns a token buffer the library hands out, so that each return path releases it. Keep it a plain
// local: a copy would hold the same pointer and release it a second time.
struct Token {
  sec_buffer_t t = nullptr;
  ~Token() {
    if (t) sec_release_host_token(&t);
  }
};

// One transaction on the control-point table.
cu_error_t* change_table(di_table_op_t op, std::uint64_t serverId, const char* localName, const char* server,
                         const std::vector<std::string>& addresses) {
  // These pointers borrow the buffers of `addresses`, which the caller holds for the whole
  // transaction.
  std::vector<char*> a;
  for (const std::string& s : addresses) a.push_back(const_cast<char*>(s.c_str()));
  di_table_handle_t h = 0;
  int rc = di_init_table_1(op, &h);
  if (rc == 0) {
    rc = di_mcp_table_entry_1(h, serverId, localName, server, a.empty() ? nullptr : a.data(),
                              static_cast<unsigned>(a.size()));
    // The refresh runs only for an entry that was accepted; the handle is freed below either way.
    if (rc == 0) rc = di_refresh_table_1(h);
  }
  // Written in place while the daemon is down: it reads the table at its start.
  if (rc == DI_WRITTEN) rc = 0;
  // The text is fetched before the handle is freed, so that nothing the free does can replace it.
  std::string why = rc ? thread_error_text() : std::string();
  if (h) di_free_table_1(h);
  if (rc == 0) return nullptr;
  return pkg_error(kErrRefused, kMsgTable, "change_table", rc, why.c_str());
}

}  // namespace

// Works in three steps, each with its own error. A failure leaves the fields of the earlier steps
// filled, so `out` counts only when the result is null.
cu_error_t* read_local_node(LocalNode* out) {
  // The zeroed buffer and the byte held back guarantee a terminating null, even for a name that
  // fills the rest.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || !*host)
    return pkg_error(kErrRefused, kMsgNoIdentity, "read_local_node", "host name", std::strerror(errno));
  out->hostname = host;
  if (cu_get_node_id_1(&out->nodeId) != 0 || out->nodeId == 0) {
    std::string why = thread_error_text();
    return pkg_error(kErrRefused, kMsgNoIdentity, "read_local_node", "node id", why.c_str());
  }
  // A token of length 0 counts as a failure, so publicKey is not empty after a null result.
  Token t;
  if (sec_get_localhost_token(2, &t.t) != 0 || !t.t || t.t->length <= 0) {
    std::string why = thread_error_text();
    return pkg_error(kErrRefused, kMsgNoIdentity, "read_local_node", "public host key", why.c_str());
  }
  auto* p = static_cast<const std::uint8_t*>(t.t->value);
  out->publicKey.assign(p, p + t.t->length);
  return nullptr;
}

// `local` may come back empty with a null result: not finding this node's own address is no error,
// while having no address for the server is one.
cu_error_t* server_addresses(const std::string& server, std::vector<std::string>* addresses, std::string* local) {
  addresses->clear();
  local->clear();
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
  hints.ai_socktype = SOCK_DGRAM;
  if (::getaddrinfo(server.c_str(), nullptr, &hints, &res) == 0) {
    for (addrinfo* r = res; r && addresses->size() < 32; r = r->ai_next) {
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr, text, sizeof text);
      // Repeats are dropped and the resolver's order is kept: A, B, A gives A, B. The first one
      // matters, since the local address is looked up towards it.
      bool seen = false;
      for (const std::string& a : *addresses) seen |= a == text;
      if (!seen) addresses->push_back(text);
    }
    ::freeaddrinfo(res);
  }
  if (addresses->empty()) return pkg_error(kErrRefused, kMsgNoServerAddress, "server_addresses", server.c_str());
  // The address the kernel sends from towards the server: the one it hears this node by.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, addresses->front().c_str(), &to.sin_addr);
  // Connecting a datagram socket sends nothing: the kernel only picks a route and a source
  // address, which getsockname then reads.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in me{};
    socklen_t n = sizeof me;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &n) == 0 &&
        ::inet_ntop(AF_INET, &me.sin_addr, text, sizeof text))
      *local = text;
  }
  if (fd >= 0) ::close(fd);
  return nullptr;
}

// `added` is true only when this very call stored the key; keep_server relies on that to leave an
// older key alone when it unwinds.
cu_error_t* trust_server_key(const std::string& server, const std::vector<std::uint8_t>& key, bool* added) {
  *added = false;
  Token old;
  if (sec_get_host_token(server.c_str(), &old.t) == 0 && old.t) {
    // The lengths are compared first, so memcmp does not read past the end of the shorter buffer.
    bool same = static_cast<std::size_t>(old.t->length) == key.size() &&
                std::memcmp(old.t->value, key.data(), key.size()) == 0;
    return same ? nullptr : pkg_error(kErrRefused, kMsgKeyDiffers, "trust_server_key", server.c_str());
  }
  std::vector<std::uint8_t> copy = key;
  sec_buffer_desc b{static_cast<kz_int32_t>(copy.size()), copy.data()};
  if (int rc = sec_store_host_token(server.c_str(), &b))
    return pkg_error(kErrRefused, kMsgKeyStore, "trust_server_key", server.c_str(), rc);
  *added = true;
  return nullptr;
}

void untrust_server_key(const std::string& server, const std::vector<std::uint8_t>& key) {
  Token now;
  if (sec_get_host_token(server.c_str(), &now.t) != 0 || !now.t) return;
  if (static_cast<std::size_t>(now.t->length) != key.size() || std::memcmp(now.t->value, key.data(), key.size()) != 0)
    return;
  // In keep_server this runs while another error is on its way to the caller, so a failure here is
  // only traced.
  if (int rc = sec_delete_host_token(server.c_str()))
    trace_error("the key of %s stays in the trusted host list: code %d", server.c_str(), rc);
}

cu_error_t* keep_server(std::uint64_t serverId, const std::vector<std::uint8_t>& key, const std::string& server,
                        const std::string& localName, const std::vector<std::string>& addresses,
                        const std::function<cu_error_t*()>& last) {
  bool added = false;
  if (cu_error_t* e = trust_server_key(server, key, &added)) return e;
  auto undo_key = [&] {
    if (added) untrust_server_key(server, key);
  };
  // Access comes before the entry: once the entry makes the daemon exchange commands with the
  // server, the server's rights are already in place.
  if (cu_error_t* e = grant_server_access(serverId, server)) {
    undo_key();
    return e;
  }
  if (cu_error_t* e = add_server_entry(serverId, localName, server, addresses)) {
    remove_server_access(serverId);
    undo_key();
    return e;
  }
  if (cu_error_t* e = last()) {
    // A failed removal must not hide the reason for the unwinding, so its error is held here and
    // the one from `last` is returned.
    ErrorRef gone(remove_server_entry(serverId));
    remove_server_access(serverId);
    undo_key();
    return e;
  }
  return nullptr;
}

cu_error_t* add_server_entry(std::uint64_t serverId, const std::string& localName, const std::string& server,
                             const std::vector<std::string>& addresses) {
  return change_table(DI_TABLE_ADD, serverId, localName.c_str(), server.c_str(), addresses);
}

cu_error_t* remove_server_entry(std::uint64_t serverId) {
  return change_table(DI_TABLE_DELETE, serverId, nullptr, nullptr, {});
}

std::vector<std::uint64_t> server_entries() {
  // Room for 256 ids; n says how many were filled in. A failed read gives the same empty list as
  // an empty table, so an empty result does not prove that there are no servers.
  std::vector<std::uint64_t> ids(256);
  unsigned n = 0;
  if (di_mcp_node_ids_1(ids.data(), static_cast<unsigned>(ids.size()), &n) != 0) n = 0;
  ids.resize(n);
  return ids;
}

std::string server_identity(std::uint64_t serverId) {
  char id[32];
  // Always 16 hex digits: id 0x1a2b gives "root@0x0000000000001a2b", 23 characters. Granting and
  // removing both take the text from here, so they name the same ACL entry.
  std::snprintf(id, sizeof id, "root@0x%016llx", static_cast<unsigned long long>(serverId));
  return id;
}

cu_error_t* grant_server_access(std::uint64_t serverId, const std::string& server) {
  std::string who = server_identity(serverId);
  std::string comment = "management server " + server;
  ACLFile::StanzaEntry e;
  // The comment contains the server's name, which may make init refuse it; a fixed comment is then
  // tried, with the same rights.
  if (!e.init(who.c_str(), ACLFile::kBoth, ACLFile::kReadWrite, comment.c_str()) &&
      !e.init(who.c_str(), ACLFile::kBoth, ACLFile::kReadWrite, "management server"))
    return pkg_error(kErrRefused, kMsgAcl, "grant_server_access", server.c_str(), kClassName, ACLFile::kBadText);
  ACLFile f;
  int status = f.AddOrUpdateEntries(kClassName, &e, 1);
  // The daemon is told before the status is looked at, so a failed update refreshes it too.
  aclfile::refresh_daemon();
  if (status != ACLFile::kDone)
    return pkg_error(kErrRefused, kMsgAcl, "grant_server_access", server.c_str(), kClassName, status);
  return nullptr;
}

void remove_server_access(std::uint64_t serverId) {
  std::string who = server_identity(serverId);
  char* ids[] = {who.data()};
  ACLFile f;
  if (int status = f.DeleteEntries(kClassName, ids, 1))
    trace_error("the ACL entry of %s cannot be removed: status %d", who.c_str(), status);
  aclfile::refresh_daemon();
}

}  // namespace mgmtsvr
