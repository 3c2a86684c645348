/*
 * Collects table changes in memory and turns them into a new table file that the daemon is asked
 * to take. di_init_table_1 opens a transaction in g_txns, the entry and null-table calls check
 * their arguments and queue changes in it, and di_refresh_table_1 does the work: read the table in
 * force, apply the entries, write a fresh file, ask the daemon. Refreshing leaves the transaction
 * open, so di_free_table_1 must follow. The calls that use a transaction hold g_mu throughout, so
 * a refresh waiting for the daemon holds up the others.
 */
#include "platform/kz_di/kz_di.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_cluster.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/opctl/opctl.h"
#include "proto/dcfg/table_file.h"

namespace {

// A Kind goes to the daemon as the request's parm1, where di_set_dd_1 and di_tune_heartbeat_1 use
// 4 and 8, so a new table kind must not take those numbers. The kType values are the table files'
// types, each one above its Kind.
enum Kind { kNone = -1, kManaged = 0, kGroups = 1, kControlPoints = 2, kPeer = 3 };
enum : std::uint32_t { kTypeManaged = 1, kTypeGroups = 2, kTypeControlPoints = 3, kTypePeer = 4 };

// One shape serves all four tables, so a field's meaning depends on the transaction's kind. For a
// group, host is the group's name and names its members; for a managed node, host is stored as the
// record's key_token.
struct Entry {
  std::uint64_t node_id = 0;
  std::uint16_t node_number = 0;
  std::string host;
  std::string key_token;
  std::vector<std::string> names;
  std::vector<std::uint32_t> addrs;
  std::vector<std::string> addr_texts;
};

// The op matters to apply only as DELETE or not: SET, ADD and MODIFY all insert a missing entry
// and replace an existing one. from_empty only decides whether the file in force is read first.
struct Txn {
  di_table_op_t op = DI_TABLE_NOOP;
  Kind kind = kNone;
  bool from_empty = false;
  std::vector<Entry> entries;
};

// Guards g_txns and g_next, and the Txn pointers that txn returns.
std::mutex g_mu;
std::map<di_table_handle_t, Txn> g_txns;
di_table_handle_t g_next = 0;
std::atomic<unsigned> g_suffix{0};

std::string env_or(const char* n, const std::string& d) {
  const char* v = std::getenv(n);
  return v && *v ? v : d;
}
std::string var_root() { return env_or("KZ_TAV_VAR_DIR", "/var/kz"); }
std::string cfg_dir() { return env_or("KZ_CFG_DIR", var_root() + "/cfg"); }

// Accepts only a string that can stand as one directory name, because table_path puts it between
// slashes: "..", "a/b" and names with blanks or control characters fail.
bool safe_component(const std::string& s) {
  if (s.empty() || s.size() > 255 || s == "." || s == "..") return false;
  for (unsigned char c : s)
    if (c < 0x21 || c == '/' || c == 0x7F) return false;
  return true;
}

// Returns the code it records, so a caller can set the error and leave in one statement.
int err(int code, const char* text) {
  cu_set_error_1(code, "", "kzdi.cat", 1, code, "%1$s", text);
  return code;
}

// The table's path, or "" (with *rc) when none can be named.
std::string table_path(Kind k, int* rc) {
  if (k == kManaged) return cfg_dir() + "/kztav.mntbl";
  if (k == kGroups) return cfg_dir() + "/kztav.ngntbl";
  if (k == kControlPoints) return cfg_dir() + "/kztav.mcptbl";
  cu_cluster_info_t info{};
  if (cu_get_cluster_info_1(&info) != 0 || !safe_component(info.cu_cluster_ID)) {
    *rc = err(DI_EBUILD, "The peer domain's identifier cannot name its directory.");
    return "";
  }
  // Built on var_root, not cfg_dir, so KZ_CFG_DIR does not move the peer domain's table.
  return var_root() + "/" + info.cu_cluster_ID + "/cfg/kztav.srcntbl";
}

std::uint32_t type_of(Kind k) {
  return k == kManaged ? kTypeManaged : k == kGroups ? kTypeGroups : k == kControlPoints ? kTypeControlPoints : kTypePeer;
}

// The pointer leads into g_txns, so it may be used only while g_mu is held.
Txn* txn(di_table_handle_t h) {
  auto it = g_txns.find(h);
  return it == g_txns.end() ? nullptr : &it->second;
}

// The first entry or null-table call fixes the transaction's table; a later call for another table
// fails and changes nothing. A null t is accepted, so callers can pass on what txn returned. The
// kind stays set even if the caller then rejects its arguments.
int claim(Txn* t, Kind k) {
  if (!t) return err(DI_EINVAL, "The table handle is not valid.");
  if (t->kind != kNone && t->kind != k) return err(DI_EINVAL, "A transaction changes one table.");
  t->kind = k;
  return 0;
}

bool read_table(const std::string& path, std::uint32_t type, dcfg_file_image* img, int* rc) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return true;  // none yet: empty
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A file of exactly 64 MiB (67108864 bytes) still goes to the parser; one byte more is refused.
  if (b.size() > (64u << 20) || dcfg_parse_table(b.data(), b.size(), type, img) != DCFG_FILE_OK) {
    *rc = err(DI_EFILE, "The table in force cannot be read.");
    return false;
  }
  return true;
}

// Compares what an entry can set and leaves out status, function level, flags and sequence number.
// The order of names and addresses counts, so listing the same names in another order is a change.
bool same_node(const dcfg_node_rec& a, const dcfg_node_rec& b) {
  return a.node_number == b.node_number && a.names == b.names && a.addresses == b.addresses &&
         a.key_token == b.key_token;
}

// Applies the entries to the image; sequence numbers of changed entries grow.
int apply(const Txn& t, dcfg_file_image* img) {
  if (t.kind == kGroups) {
    for (const Entry& e : t.entries) {
      auto it = std::find_if(img->groups.begin(), img->groups.end(),
                             [&](const dcfg_group_rec& g) { return g.name == e.host; });
      if (t.op == DI_TABLE_DELETE) {
        if (it != img->groups.end()) img->groups.erase(it);
        continue;
      }
      dcfg_group_rec g;
      g.name = e.host;
      g.members = e.names;
      if (it == img->groups.end()) {
        g.seqno = 1;
        img->groups.push_back(g);
      } else if (it->members != g.members) {
        // An unchanged member list leaves the group as it was. If one transaction names a new
        // group twice with different members, the second entry finds the first one's record and
        // raises its number from 1 to 2.
        g.seqno = it->seqno + 1;
        *it = g;
      }
    }
    return 0;
  }
  for (const Entry& e : t.entries) {
    auto it = std::find_if(img->nodes.begin(), img->nodes.end(),
                           [&](const dcfg_node_rec& n) { return n.node_id == e.node_id; });
    if (t.op == DI_TABLE_DELETE) {
      if (it != img->nodes.end()) img->nodes.erase(it);
      continue;
    }
    dcfg_node_rec n;
    n.node_id = e.node_id;
    n.node_number = e.node_number;
    n.names = e.names;
    n.addresses = e.addrs;
    if (t.kind == kManaged) n.key_token = e.host;
    if (t.kind == kControlPoints) n.key_token = e.key_token;
    if (it == img->nodes.end()) {
      n.seqno = 1;
      img->nodes.push_back(n);
    } else {
      // The daemon carries status and function level over itself.
      n.status = it->status;
      n.func_level = it->func_level;
      n.flags = it->flags;
      // di_mn_table_entry_1 queues no node number, so the recorded one is kept. Otherwise it would
      // fall to 0, and same_node would report a change that nobody asked for.
      if (t.kind == kManaged && !e.node_number) n.node_number = it->node_number;
      // With the old record at 7, an identical entry stays at 7 and a differing one gets 8.
      n.seqno = same_node(*it, n) ? it->seqno : it->seqno + 1;
      *it = n;
    }
  }
  // Checks the whole resulting table, so a new address can also clash with a node that was there
  // before. The same address twice on one node passes, since the recorded owner has the same
  // node_id.
  if (t.kind == kManaged) {
    std::map<std::uint32_t, std::uint64_t> seen;
    for (const dcfg_node_rec& n : img->nodes)
      for (std::uint32_t a : n.addresses) {
        auto [at, fresh] = seen.emplace(a, n.node_id);
        if (!fresh && at->second != n.node_id) {
          char text[INET_ADDRSTRLEN] = {};
          in_addr ia{};
          ia.s_addr = a;
          ::inet_ntop(AF_INET, &ia, text, sizeof text);
          cu_set_error_1(DI_DUPLICATE_ADDRESS, "", "kzdi.cat", 1, 16,
                         "2610-660 The address %1$s is given to two managed nodes.\n", text);
          return DI_DUPLICATE_ADDRESS;
        }
      }
  }
  // Deleting this node from the table, or starting one from empty without it, is refused here,
  // before a file is written.
  if (t.kind == kPeer) {
    std::uint64_t me = 0;
    cu_get_node_id_1(&me);
    int mine = 0;
    for (const dcfg_node_rec& n : img->nodes) mine += n.node_id == me;
    if (mine != 1) return err(DI_EBUILD, "The peer domain's table must name this node exactly once.");
  }
  return 0;
}

// Sends the daemon's "dcfg_request" (0x105): its number, -1 when it could
// not be asked at all.
int ask_daemon(int kind, const std::string& text) {
  std::string subsystem = "kztav";
  char buf[sizeof(subreq) + 256] = {};
  auto* r = reinterpret_cast<subreq*>(buf);
  r->object = OPCTL_OBJ_SUBSYS;
  r->action = 0x105;
  r->parm1 = static_cast<std::int16_t>(kind);
  r->parm2 = 0;
  std::snprintf(r->objname, sizeof r->objname, "%s", subsystem.c_str());
  // The text follows the subreq directly and is cut to 255 bytes. As buf is zeroed and has room
  // for 256, a zero byte always follows the text, though the length sent does not count it.
  std::size_t n = std::min<std::size_t>(text.size(), 255);
  std::memcpy(buf + sizeof(subreq), text.data(), n);
  opctlrep rep{};
  short replen = sizeof rep;
  int cont = OPCTL_CONT_NEW;
  int rc = opctlsrqt(nullptr, subsystem.c_str(), 0, static_cast<short>(sizeof(subreq) + n), buf, &replen,
                     reinterpret_cast<char*>(&rep), 0, 0, &cont);
  if (rc < -9000 && rc > -9999 && rc != 0) {
    // The controller could not deliver it (no daemon, no controller).
    if (rc == OPCTL_ENOMASTER || rc == -9004 || rc == -9006 || rc == -9011 || rc == -9017) return -1;
  }
  int answer = 0;
  // The reply can come in several pages, and the last one that starts with a number gives the
  // answer. The limit of 16 ends the loop even if the controller never reports the final page.
  for (int pages = 0; pages < 16; ++pages) {
    rep.reply.rtnmsg[sizeof rep.reply.rtnmsg - 1] = 0;
    char* end = nullptr;
    long v = std::strtol(rep.reply.rtnmsg, &end, 10);
    if (end != rep.reply.rtnmsg) answer = static_cast<int>(v);
    if (cont == OPCTL_CONT_FINAL) break;
    // The calls get replen by pointer, so the full size is set again before each one.
    replen = sizeof rep;
    rc = opctlsrqt(nullptr, subsystem.c_str(), 0, static_cast<short>(sizeof(subreq) + n), buf, &replen,
                   reinterpret_cast<char*>(&rep), 0, 0, &cont);
    if (rc < 0 && cont == OPCTL_CONT_FINAL) break;
  }
  // A zero answer together with a failed call is no consent, so it is reported as not asked. A
  // nonzero answer that did arrive is returned even if the last call failed.
  if (answer == 0 && rc < 0) return -1;
  return answer;
}

int write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  size_t slash = path.rfind('/');
  // Creates each directory on the way: for "/var/kz/cfg/x" that is "/var", "/var/kz" and
  // "/var/kz/cfg". Results of mkdir are ignored because the directories usually exist; a real
  // failure shows up in open.
  if (slash != std::string::npos)
    for (size_t i = 1; i <= slash; ++i)
      if (i == slash || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return err(DI_EFILE, "The new table cannot be written.");
  // Waits for a write lock on the file's first byte; closing the descriptor releases it.
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  ::fcntl(fd, F_SETLKW, &fl);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0 && errno != EINTR) break;
    if (w > 0) done += static_cast<size_t>(w);
  }
  // Success needs the data flushed to disk as well as written, because the file is about to take
  // the place of the table in force.
  bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return err(DI_EFILE, "The new table cannot be written.");
  }
  return 0;
}

}  // namespace

int di_init_table_1(di_table_op_t op, di_table_handle_t* handle) {
  if (!handle || (op != DI_TABLE_SET && op != DI_TABLE_ADD && op != DI_TABLE_DELETE && op != DI_TABLE_MODIFY &&
                  op != DI_TABLE_NOOP && op != DI_TABLE_DUMP))
    return err(DI_EINVAL, "The table operation is not valid.");
  std::lock_guard<std::mutex> lock(g_mu);
  // Transactions count against this limit until they are freed, refreshed or not.
  if (g_txns.size() >= 64) return err(DI_TRY_AGAIN, "Too many table transactions are open.");
  di_table_handle_t h = ++g_next;
  // Handle 0 is never given out, even when the counter wraps.
  if (h == 0) h = ++g_next;
  Txn t;
  t.op = op;
  t.from_empty = op == DI_TABLE_SET;
  g_txns[h] = t;
  *handle = h;
  return 0;
}

int di_srcn_table_entry_1(di_table_handle_t h, std::uint64_t nodeId, std::uint16_t nodeNumber, char** names,
                          unsigned count) {
  std::lock_guard<std::mutex> lock(g_mu);
  Txn* t = txn(h);
  if (int rc = claim(t, kPeer)) return rc;
  if (count > kMaxPeerNames || (count && !names))
    return err(DI_EINVAL, "A peer-domain node has at most 32 names.");
  // The check runs when the entry is queued, against the file in force and not against earlier
  // entries of this transaction. Deleting one node twice therefore passes twice, and apply ignores
  // the second.
  if (t->op == DI_TABLE_DELETE) {
    int rc = 0;
    std::string path = table_path(kPeer, &rc);
    if (path.empty()) return rc;
    dcfg_file_image img;
    if (!read_table(path, kTypePeer, &img, &rc)) return rc;
    if (std::none_of(img.nodes.begin(), img.nodes.end(), [&](const dcfg_node_rec& n) { return n.node_id == nodeId; }))
      return DI_NOT_IN_TABLE;
  }
  Entry e;
  e.node_id = nodeId;
  e.node_number = nodeNumber;
  for (unsigned i = 0; i < count; ++i)
    if (names[i]) e.names.emplace_back(names[i]);
  t->entries.push_back(std::move(e));
  return 0;
}

int di_mn_null_table_1(di_table_handle_t h) {
  std::lock_guard<std::mutex> lock(g_mu);
  Txn* t = txn(h);
  if (int rc = claim(t, kManaged)) return rc;
  // Entries queued before this call are kept. With none at all, the refresh writes an empty table.
  t->from_empty = true;
  return 0;
}

int di_mn_table_entry_1(di_table_handle_t h, std::uint64_t nodeId, const char* hostName, char** names,
                        unsigned nameCount, char** addrs, unsigned addrCount) {
  std::lock_guard<std::mutex> lock(g_mu);
  Txn* t = txn(h);
  if (int rc = claim(t, kManaged)) return rc;
  if (nameCount > 32 || addrCount > 32 || (nameCount && !names) || (addrCount && !addrs))
    return err(DI_EINVAL, "A managed node has at most 32 names and 32 addresses.");
  Entry e;
  e.node_id = nodeId;
  e.host = hostName ? hostName : "";
  for (unsigned i = 0; i < nameCount; ++i)
    if (names[i]) e.names.emplace_back(names[i]);
  // One unreadable address rejects the whole entry, and nothing is queued. inet_pton leaves the
  // address in network byte order, the form apply later hands to inet_ntop.
  for (unsigned i = 0; i < addrCount; ++i) {
    in_addr a{};
    if (!addrs[i] || ::inet_pton(AF_INET, addrs[i], &a) != 1) return err(DI_EINVAL, "An address is not IPv4 dotted text.");
    e.addrs.push_back(a.s_addr);
  }
  t->entries.push_back(std::move(e));
  return 0;
}

int di_ngn_null_table_1(di_table_handle_t h) {
  std::lock_guard<std::mutex> lock(g_mu);
  Txn* t = txn(h);
  if (int rc = claim(t, kGroups)) return rc;
  t->from_empty = true;
  return 0;
}

int di_ngn_table_entry_1(di_table_handle_t h, const char* name, char** nodes, unsigned count) {
  std::lock_guard<std::mutex> lock(g_mu);
  Txn* t = txn(h);
  if (int rc = claim(t, kGroups)) return rc;
  // A group without members is accepted: count may be 0, and nodes may then be null.
  if (!name || !*name || (count && !nodes) || count > 65535) return err(DI_EINVAL, "A node group needs a name.");
  Entry e;
  e.host = name;
  for (unsigned i = 0; i < count; ++i)
    if (nodes[i]) e.names.emplace_back(nodes[i]);
  t->entries.push_back(std::move(e));
  return 0;
}

int di_mcp_table_entry_1(di_table_handle_t h, std::uint64_t nodeId, const char* localName, const char* keyToken,
                         char** addrs, unsigned addrCount) {
  std::lock_guard<std::mutex> lock(g_mu);
  Txn* t = txn(h);
  if (int rc = claim(t, kControlPoints)) return rc;
  Entry e;
  e.node_id = nodeId;
  // For DELETE the other arguments are not even looked at, as apply finds the record by node id.
  if (t->op != DI_TABLE_DELETE) {
    if (!localName || !*localName || !keyToken || !*keyToken || addrCount > 32 || (addrCount && !addrs))
      return err(DI_EINVAL, "A management server needs this node's name there, its key's name and at most 32 addresses.");
    e.names.emplace_back(localName);
    e.key_token = keyToken;
    for (unsigned i = 0; i < addrCount; ++i) {
      in_addr a{};
      if (!addrs[i] || ::inet_pton(AF_INET, addrs[i], &a) != 1)
        return err(DI_EINVAL, "An address is not IPv4 dotted text.");
      e.addrs.push_back(a.s_addr);
    }
  }
  t->entries.push_back(std::move(e));
  return 0;
}

int di_mcp_node_ids_1(std::uint64_t* ids, unsigned max, unsigned* count) {
  if (!count || (max && !ids)) return err(DI_EINVAL, "No place for the node ids.");
  *count = 0;
  int rc = 0;
  dcfg_file_image img;
  if (!read_table(table_path(kControlPoints, &rc), kTypeControlPoints, &img, &rc)) return rc;
  // *count is the number stored, not the number listed: five servers with max 3 give 3.
  for (const dcfg_node_rec& n : img.nodes)
    if (*count < max) ids[(*count)++] = n.node_id;
  return 0;
}

int di_refresh_table_1(di_table_handle_t h) {
  std::lock_guard<std::mutex> lock(g_mu);
  Txn* t = txn(h);
  if (!t) return err(DI_EINVAL, "The table handle is not valid.");
  // A transaction that never named a table ends here as a success, with no file written.
  if (t->kind == kNone || t->op == DI_TABLE_NOOP || t->op == DI_TABLE_DUMP) return 0;
  int rc = 0;
  std::string path = table_path(t->kind, &rc);
  if (path.empty()) return rc;
  dcfg_file_image img;
  img.type = type_of(t->kind);
  if (!t->from_empty && !read_table(path, img.type, &img, &rc)) return rc;
  // Set again after the read, so that the new file carries this table's type whatever the read
  // left in img.
  img.type = type_of(t->kind);
  img.seqno += 1;
  if ((rc = apply(*t, &img))) return rc;
  std::vector<std::uint8_t> bytes = dcfg_build_table(img);
  // The process id separates processes and the counter separates refreshes within one: process
  // 1234's third gives "1234_3", and the file "kztav.mntbl.1234_3". The daemon is sent only the
  // suffix.
  std::string suffix = std::to_string(::getpid()) + "_" + std::to_string(++g_suffix);
  std::string fresh = path + "." + suffix;
  if ((rc = write_file(fresh, bytes))) return rc;
  int answer = ask_daemon(t->kind, suffix);
  if (answer < 0) {
    // No daemon to ask: the table goes in place, and it reads it at its start.
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
      ::unlink(fresh.c_str());
      return err(DI_EFILE, "The new table cannot be put in place.");
    }
    return DI_WRITTEN;
  }
  if (answer == 0) return 0;
  ::unlink(fresh.c_str());
  // The fresh file is gone but the entries are still queued, so refreshing the same handle again
  // applies them to the table then in force, under a new suffix.
  if (answer == 2) return DI_TRY_AGAIN;
  cu_set_error_1(DI_EREFUSED, "", "kzdi.cat", 1, 6, "2610-661 The monitoring daemon refused the table with code %1$d.\n",
                 answer);
  return DI_EREFUSED;
}

int di_free_table_1(di_table_handle_t h) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Entries that were not refreshed are dropped with the transaction.
  return g_txns.erase(h) ? 0 : err(DI_EINVAL, "The table handle is not valid.");
}

int di_set_dd_1() {
  int a = ask_daemon(4, "");
  return a < 0 ? err(DI_EREFUSED, "The monitoring daemon cannot be asked.") : a == 0 ? 0 : DI_EREFUSED;
}

int di_tune_heartbeat_1(unsigned frequency, unsigned sensitivity) {
  // The daemon gets both numbers as one text: 2 and 4 become "2:4".
  int a = ask_daemon(8, std::to_string(frequency) + ":" + std::to_string(sensitivity));
  // A daemon that cannot be asked counts as success here, while di_set_dd_1 returns DI_EREFUSED
  // for it.
  return a <= 0 ? 0 : DI_EREFUSED;
}
