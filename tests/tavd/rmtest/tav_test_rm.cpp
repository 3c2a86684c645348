// A scripted resource manager for the monitoring daemon's tests. It serves the
// class ZEQ.TestScript on the resource-manager stream: it takes its lock, listens
// on its socket, announces itself, and answers every command from a table the
// test writes (errors, delays, answers it never gives, an exit on a command,
// malformed answers), keeps its resources and their values, publishes counters
// and quantities in the daemon's shared-memory segment, and sends notifications
// when the test asks for them on its control socket.
//
// Its directory is the setting TAV_TEST_RM_DIR: "script" (read at start), "ctl"
// (the control socket it makes), "log" (one line per event, appended). The lock
// and socket directories follow KZ_TAV_VAR_DIR as the daemon's do.
//
// Script lines (# comments):
//   print TEXT              written to standard output at start
//   exit-at-start N         ends at once with status N
//   kill-at-start N         ends at once by signal N (a manager that crashes)
//   resource NAME [PORT]    a resource defined from the start
//   error CODE ERR [TEXT]   every command CODE (hex) is answered with error ERR (hex)
//   delay CODE MS           answers to CODE wait MS milliseconds
//   hang CODE               commands CODE are never answered
//   exit-on CODE N          ends with status N when a command CODE arrives
//   partial CODE            answers CODE once without the last flag, then ends
//   garbage CODE KIND       answers CODE with a malformed response: KIND "offset"
//                           (a value or error area outside the response), "length"
//                           (a stream that announces 64 MiB), "type" (a value of
//                           another type than the class defines)
//   later                   first values of states come by notification, not in the answer
//   redirect CODE NODE_ID   answers to CODE (hex) for resources (and to the start of
//                           match-set monitoring, 4023, for the class) say that the
//                           node of NODE_ID (hex) serves them (0: answered here again)
//   redirect-class CODE NODE_ID  as redirect, and answers to CODE for the class too
//   handle-node NODE_ID     resources defined after it carry the node of NODE_ID (hex)
//                           in their handles (the globalized class: one node has them)
//
// Started as "GlobalRM" it serves the globalized class ZEQ.TestGlobalScript (id 211)
// instead, whose handles carry no node, from the directory TAV_TEST_RM_DIR/global.
// Control lines (one reply line "ok" or "err ..."):
//   set NAME ATTR VALUE     a dynamic value (ATTR by name; NAME "-" the class): a
//                           state is notified when monitored, a counter or quantity
//                           stored in shared memory
//   pset NAME ATTR VALUE    a persistent value, notified when its notification is on
//                           (match sets it joins or leaves are told)
//   define NAME             a new resource (match sets are told)
//   undefine NAME           the resource goes (notified, match sets told)
//   leave NAME KIND         the resource leaves every match set that has it,
//                           told with change kind KIND (0 or 3)
//   raw HEX                 these bytes written to the daemon as they are
//   exit N                  ends with status N
//   count CODE              replies "ok N": commands CODE received so far
//   redirect CODE NODE_ID   as the script line
//   hang CODE               as the script line
//   move NAME NODE_ID       tells the daemon that the node of NODE_ID serves NAME now
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_cluster.h"
#include "platform/kz_cu/expr/cu_expr.h"
#include "proto/rm_stream/client_identity.h"
#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"
#include "proto/rm_stream/responses.h"
#include "proto/rm_stream/rm_paths.h"
#include "proto/rm_stream/shm_layout.h"
#include "tests/tavd/support/test_manager_answers.h"
#include "tests/tavd/support/test_manager_io.h"

namespace {

using Clock = std::chrono::steady_clock;
std::uint16_t kClassId = 210;
bool g_global = false;  // the globalized class: handles name no node
constexpr std::uint32_t kErrNotDefined = 0x10001, kErrNotRun = 0x10002, kErrBadValue = 0x10003;

// ---- the class's attributes (ids in definition order)
struct AttrDef {
  const char* name;
  std::int32_t id;
  std::uint32_t type;
  int vartype;  // dynamic: 0 counter, 1 quantity, 2 state, 3 quantum; -1 persistent
  bool klass;
};
const AttrDef kAttrs[] = {
    {"Threshold", 0, KZ_UINT32, -1, true}, {"Name", 0, KZ_CHAR_PTR, -1, false}, {"Port", 1, KZ_INT32, -1, false},
    {"NodeIDs", 2, KZ_UINT64_ARRAY, -1, false},
    {"Census", 0, KZ_UINT32, 1, true},     {"OpState", 0, KZ_INT32, 2, false},  {"Load", 1, KZ_FLOAT64, 1, false},
    {"Requests", 2, KZ_UINT64, 0, false},  {"Alarm", 3, KZ_INT32, 3, false},    {"Status", 4, KZ_CHAR_PTR, 2, false},
};
const AttrDef* find_attr(bool dynamic, bool klass, std::int32_t id) {
  for (const AttrDef& a : kAttrs)
    if ((a.vartype >= 0) == dynamic && a.klass == klass && a.id == id) return &a;
  return nullptr;
}
const AttrDef* find_attr(const std::string& name) {
  for (const AttrDef& a : kAttrs)
    if (name == a.name) return &a;
  return nullptr;
}

struct Val {
  std::uint32_t type = KZ_NONE;
  std::uint64_t bits = 0;
  std::string text;
  std::vector<std::uint64_t> ids;  // KZ_UINT64_ARRAY
  mutable std::shared_ptr<std::vector<unsigned char>> array;
  kz_value_t kz() const {
    kz_value_t v{};
    if (type == KZ_CHAR_PTR) {
      v.ptr_char = const_cast<char*>(text.c_str());
    } else if (type == KZ_UINT64_ARRAY) {
      array = std::make_shared<std::vector<unsigned char>>(KZ_ARRAY_SIZE(ids.size()));
      auto* a = reinterpret_cast<kz_array_t*>(array->data());
      a->count = static_cast<std::uint32_t>(ids.size());
      for (std::size_t i = 0; i < ids.size(); ++i) a->elements[i].val_uint64 = ids[i];
      v.ptr_array = a;
    } else {
      std::memcpy(&v, &bits, 8);
    }
    return v;
  }
};
Val parse_val(std::uint32_t type, const std::string& s) {
  Val v;
  v.type = type;
  if (type == KZ_CHAR_PTR) v.text = s;
  else if (type == KZ_FLOAT64) {
    double d = std::strtod(s.c_str(), nullptr);
    std::memcpy(&v.bits, &d, 8);
  } else if (type == KZ_INT32) {
    std::int32_t i = static_cast<std::int32_t>(std::strtol(s.c_str(), nullptr, 0));
    std::uint32_t u;
    std::memcpy(&u, &i, 4);
    v.bits = u;
  } else {
    v.bits = std::strtoull(s.c_str(), nullptr, 0);
  }
  return v;
}

// One resource (or the class's own values: index -1).
struct Resource {
  std::string name;
  kz_resource_handle_t handle{};
  std::map<std::int32_t, Val> pvals, dvals;
  std::set<std::int32_t> monitored, notify;
  std::map<std::int32_t, std::uint64_t> shm_off;
  std::uint32_t index = 0;  // its tag index while bound
  bool bound = false;
  bool defined = true;
};

struct Rule {
  std::uint32_t error = 0;
  std::string text;
  int delay_ms = 0;
  bool hang = false;
  int exit_status = -1;
  bool partial = false;
  std::string garbage;
  std::uint64_t redirect = 0;  // answers for resources name this node's id
  bool redirect_class = false;  // and answers for the class
};

struct Pending {
  Clock::time_point due;
  std::vector<rmp::Bytes> messages;
  bool exit_after = false;
  int exit_status = 0;
  bool raw = false;
};

struct Match {
  std::uint32_t id, seq;
  cu_expr_handle_t expr = 0;
  std::set<std::string> members;
};

std::string g_name = "ScriptRM";
std::string g_dir;
std::map<std::uint16_t, Rule> g_rules;
std::map<std::uint16_t, int> g_counts;
std::vector<Resource> g_rsrcs;
Resource g_class;
std::vector<Pending> g_pending;
std::vector<Match> g_matches;
bool g_later = false;
int g_daemon = -1, g_listen = -1, g_ctl = -1;
std::vector<int> g_ctl_conns;

// The descriptors the main loop waits on, as an epoll set: a wait then costs
// what is ready, not registering every descriptor anew as poll() does. A
// descriptor leaves it (close_fd) before it is closed.
int g_epoll = -1;
std::set<int> g_watched;
void watch(const std::vector<pollfd>& fds) {
  for (const pollfd& p : fds) {
    if (g_watched.count(p.fd)) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = p.fd;
    if (::epoll_ctl(g_epoll, EPOLL_CTL_ADD, p.fd, &ev) == 0) g_watched.insert(p.fd);
  }
}
void close_fd(int fd) {
  if (g_watched.erase(fd)) ::epoll_ctl(g_epoll, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
}
// poll() on fds by way of the epoll set: revents filled as poll would.
void wait_for(std::vector<pollfd>& fds, int timeout) {
  if (g_epoll < 0) {
    ::poll(fds.data(), fds.size(), timeout);
    return;
  }
  watch(fds);
  epoll_event ev[16];
  int n = ::epoll_wait(g_epoll, ev, 16, timeout);
  for (int i = 0; i < n; ++i)
    for (pollfd& p : fds)
      if (p.fd == ev[i].data.fd) p.revents = static_cast<short>(ev[i].events);
}
std::uint8_t* g_shm = nullptr;
std::size_t g_shm_size = 0, g_page = 4096;
std::uint64_t g_next_off = 0;
std::uint32_t g_next_id = 1;
std::uint64_t g_handle_node = 0;  // the node the globalized class's handles name (0: none)

// What the commands of a group changed, told after their answers: 'p' a
// persistent value, 'd' a dynamic one, 'D' defined, 'U' undefined (resource by
// index, -1 the class).
struct Change {
  int rsrc;
  char what;
  std::int32_t id;
};
std::vector<Change> g_changes;
int index_of(const Resource* r) { return r == &g_class ? -1 : static_cast<int>(r - g_rsrcs.data()); }
Resource& at_index(int i) { return i < 0 ? g_class : g_rsrcs[static_cast<std::size_t>(i)]; }

void logf(const char* fmt, ...) {
  if (g_dir.empty()) return;
  static testmgr::KeptLog log(g_dir + "/log");
  va_list ap;
  va_start(ap, fmt);
  log.line(fmt, ap);
  va_end(ap);
}

[[noreturn]] void finish(int status) {
  logf("exit %d", status);
  std::exit(status);
}

Resource* by_name(const std::string& n) {
  if (n == "-") return &g_class;
  for (Resource& r : g_rsrcs)
    if (r.defined && r.name == n) return &r;
  return nullptr;
}
Resource* by_handle(const kz_resource_handle_t& h) { return testmgr::defined_by_handle(g_rsrcs, h); }
Resource* by_tag(std::uint64_t tag) {
  std::uint32_t index = rmp::tag_index(tag);
  for (Resource& r : g_rsrcs)
    if (r.bound && r.index == index) return &r;
  return nullptr;
}

Resource& add_resource(const std::string& name, std::int32_t port) {
  Resource r;
  r.name = name;
  // Resources of a subdivided class carry the node that has them.
  static std::uint64_t node = 0;
  if (!g_global && !node && cu_get_node_id_1(&node) != 0) node = 0;
  if (g_global) node = g_handle_node;
  r.handle.header = static_cast<std::uint16_t>(kClassId | (node ? 0x4000 : 0));
  r.handle.id1 = static_cast<std::uint32_t>(node);
  r.handle.id2 = static_cast<std::uint32_t>(node >> 32);
  r.handle.id4 = g_next_id++;
  r.pvals[0] = parse_val(KZ_CHAR_PTR, name);
  r.pvals[1] = parse_val(KZ_INT32, std::to_string(port));
  r.pvals[2].type = KZ_UINT64_ARRAY;
  if (node) r.pvals[2].ids.push_back(node);
  r.dvals[0] = parse_val(KZ_INT32, "0");
  r.dvals[1] = parse_val(KZ_FLOAT64, "0");
  r.dvals[2] = parse_val(KZ_UINT64, "0");
  r.dvals[4] = parse_val(KZ_CHAR_PTR, "");
  g_rsrcs.push_back(r);
  return g_rsrcs.back();
}

// ---- select strings over the persistent attributes
int sel_name_cb(void*, cu_expr_name_info_t* info) {
  const AttrDef* a = find_attr(info->name);
  if (!a || a->vartype >= 0 || a->klass) return 5;
  info->id = a->id;
  info->type = static_cast<kz_data_type_t>(a->type);
  return 0;
}
int sel_value_cb(void* data, const cu_expr_ref_t* ref, kz_value_t* value) {
  auto* r = static_cast<Resource*>(data);
  auto it = r->pvals.find(ref->id);
  if (it == r->pvals.end()) return 1;
  *value = it->second.kz();
  return 0;
}
cu_expr_handle_t compile(const std::string& s) {
  cu_expr_handle_t e = 0;
  if (s.empty() || cu_comp_expr_1(s.c_str(), 0, sel_name_cb, nullptr, &e) != 0) return 0;
  return e;
}
bool matches(cu_expr_handle_t e, Resource& r) {
  if (!e) return true;
  int result = 0;
  return cu_exec_expr_1(e, 0, sel_value_cb, &r, &result) == 0 && result;
}

// ---- sending
void send_now(const std::vector<rmp::Bytes>& messages) { testmgr::send_stream(g_daemon, messages); }
void queue(std::vector<rmp::Bytes> messages, int delay_ms) {
  if (delay_ms <= 0 && g_pending.empty()) {
    send_now(messages);
    return;
  }
  Pending p;
  p.due = Clock::now() + std::chrono::milliseconds(delay_ms);
  p.messages = std::move(messages);
  g_pending.push_back(std::move(p));
}

rmp::ErrorArea error_area(std::uint32_t code, const std::string& text) {
  return testmgr::error_area(code, text, "The test manager refused the command.", "tav_test_rm.cat");
}

void notify_dynamic(Resource& r, std::int32_t id) {
  if (!r.monitored.count(id)) return;
  bool klass = &r == &g_class;
  rmp::AttrValueIn v{id, r.dvals[id].type, r.dvals[id].kz()};
  queue({rmp::make_attrs_modified(rmp::kNotDattrModified, klass ? rmp::kTargetClass : rmp::kTargetResource,
                                     klass ? kClassId : rmp::make_tag(kClassId, r.index), {v})}, 0);
}
void notify_persistent(Resource& r, std::int32_t id) {
  if (!r.notify.count(id) || (&r != &g_class && !r.bound)) return;
  bool klass = &r == &g_class;
  rmp::AttrValueIn v{id, r.pvals[id].type, r.pvals[id].kz()};
  queue({rmp::make_attrs_modified(rmp::kNotPattrModified, klass ? rmp::kTargetClass : rmp::kTargetResource,
                                     klass ? kClassId : rmp::make_tag(kClassId, r.index), {v})}, 0);
}
void store_shm(Resource& r, std::int32_t id) {
  auto it = r.shm_off.find(id);
  if (it == r.shm_off.end() || !g_shm) return;
  rmp::shm::store_value(g_shm, it->second, r.dvals[id].type, r.dvals[id].bits);
}
void match_changed(Resource& r, std::uint32_t change) {
  for (Match& m : g_matches) {
    bool in = r.defined && matches(m.expr, r);
    bool was = m.members.count(r.name) > 0;
    std::uint32_t kind = change;
    if (change == 1 && !in) continue;
    if (change == 0 && !was) continue;
    if (change == 1) m.members.insert(r.name);
    if (change == 0) m.members.erase(r.name);
    queue({rmp::make_match_set_change(kClassId, r.handle, {{m.id, m.seq, kind}})}, 0);
  }
}

// After a persistent value changed: the match sets the resource joins or leaves are told.
void rematch(Resource& r) {
  for (Match& m : g_matches) {
    bool in = r.defined && matches(m.expr, r);
    bool was = m.members.count(r.name) > 0;
    if (in == was) continue;
    if (in) m.members.insert(r.name);
    else m.members.erase(r.name);
    queue({rmp::make_match_set_change(kClassId, r.handle, {{m.id, m.seq, in ? 1u : 0u}})}, 0);
  }
}

// ---- answering commands
Val value_from(const rmp::View& area, std::uint32_t type, rmp::Slot slot) {
  Val v;
  v.type = type;
  kz_value_t kv{};
  if (!rmp::decode_value(area, type, slot, &kv)) return v;
  if (type == KZ_CHAR_PTR) v.text = kv.ptr_char ? kv.ptr_char : "";
  else if (type == KZ_UINT64_ARRAY && kv.ptr_array)
    for (std::uint32_t i = 0; i < kv.ptr_array->count; ++i) v.ids.push_back(kv.ptr_array->elements[i].val_uint64);
  else if (type != KZ_UINT64_ARRAY) std::memcpy(&v.bits, &kv, 8);
  rmp::free_value(type, kv);
  return v;
}

// The answer of one command for one target; `error` forces an error answer.
rmp::Bytes answer(std::uint16_t code, const rmp::View& cmd, const rmp::CommandGroup& g, std::uint32_t ci,
                  const rmp::Target& t, const rmp::ErrorArea* error, std::vector<rmp::Bytes>* after) {
  rmp::ResponseHeader h = testmgr::response_header(code, g, ci, t);
  bool klass = t.kind == rmp::kTargetClass;
  Resource* r = klass ? &g_class : by_tag(t.value);
  rmp::ErrorArea none;
  rmp::ErrorArea missing = error_area(kErrNotDefined, "The resource is not defined.");
  const rmp::ErrorArea* err = error ? error : (!r ? &missing : nullptr);
  switch (code) {
    case rmp::kCmdBindRccp:
      return testmgr::answer_bind_rccp(h, cmd);
    case rmp::kCmdBindRcp:
      return testmgr::answer_bind_rcp(h, cmd, [&](const rmp::BindRcpEntry& e, rmp::BindRcpOut& o) {
        Resource* x = by_handle(e.handle);
        if (!x || error) {
          o.error = error ? *error : missing;
        } else {
          if (!x->bound) {
            x->bound = true;
            x->index = static_cast<std::uint32_t>(x - g_rsrcs.data());
          }
          o.tag = rmp::make_tag(kClassId, x->index);
        }
      });
    case rmp::kCmdUnbindRcp:
      return testmgr::answer_unbind_rcp(h, cmd, g_rsrcs);
    case rmp::kCmdEnumRsrc:
    case rmp::kCmdEnumSelectRsrc: {
      std::string select;
      rmp::read_enumerate(cmd, &select);
      if (err) return rmp::make_handles_rsp(h, err, {});
      cu_expr_handle_t e = compile(select);
      std::vector<kz_resource_handle_t> hs;
      for (Resource& x : g_rsrcs)
        if (x.defined && matches(e, x)) hs.push_back(x.handle);
      if (e) cu_free_expr_1(e, 0);
      return rmp::make_handles_rsp(h, nullptr, hs);
    }
    case rmp::kCmdDefineRsrc: {
      rmp::DefineCmd d;
      rmp::read_define(cmd, &d);
      if (error) return rmp::make_define_rsp(h, kz_resource_handle_t{}, error);
      std::string name = "unnamed";
      std::int32_t port = 80;
      for (const rmp::ValueEntry& v : d.values) {
        Val x = value_from(d.area, v.type, v.slot);
        if (v.id == 0) name = x.text;
        if (v.id == 1) port = static_cast<std::int32_t>(x.bits);
      }
      Resource& n = add_resource(name, port);
      kz_resource_handle_t made = n.handle;
      g_changes.push_back({index_of(&n), 'D', 0});
      return rmp::make_define_rsp(h, made, nullptr);
    }
    case rmp::kCmdUndefineRsrc: {
      rmp::UndefineCmd u;
      rmp::read_undefine(cmd, &u);
      Resource* x = by_handle(u.handle);
      if (error || !x) return rmp::make_define_rsp(h, u.handle, error ? error : &missing);
      x->defined = false;
      after->push_back(rmp::make_rsrcs_undefined(kClassId, {x->handle}));
      g_changes.push_back({index_of(x), 'U', 0});
      return rmp::make_define_rsp(h, u.handle, nullptr);
    }
    case rmp::kCmdGetAttrValue:
    case rmp::kCmdEnablePattrNot:
      return testmgr::answer_values(h, cmd, [&](std::int32_t id, rmp::ValueRspOut& o) {
        const AttrDef* a = find_attr(false, klass, id);
        if (err) o.error = *err;
        else if (!a) {
          logf("asked for attribute %d it does not have", id);
          o.error = error_area(rmp::kErrNotSupported, "no such attribute");
        } else {
          Val& v = klass ? g_class.pvals[id] : r->pvals[id];
          if (v.type == KZ_NONE) v = parse_val(a->type, klass ? "75" : "");
          o.type = v.type;
          o.value = v.kz();
          if (code == rmp::kCmdEnablePattrNot) (klass ? g_class : *r).notify.insert(id);
        }
      });
    case rmp::kCmdDisablePattrNot:
    case rmp::kCmdStopMonitor:
      return testmgr::answer_stops(h, code, cmd, [&](std::int32_t id) {
        if (r) (code == rmp::kCmdStopMonitor ? r->monitored : r->notify).erase(id);
      });
    case rmp::kCmdSetAttrValue:
      return testmgr::answer_sets(h, cmd, [&](const rmp::ValueEntry& v, const rmp::View& area, rmp::IndexOut& o) {
        const AttrDef* a = find_attr(false, klass, v.id);
        if (err) o.error = *err;
        else if (!a || a->type != v.type) o.error = error_area(kErrBadValue, "The value of %1$s is not accepted.");
        else {
          (klass ? g_class : *r).pvals[v.id] = value_from(area, v.type, v.slot);
          g_changes.push_back({index_of(klass ? &g_class : r), 'p', v.id});
        }
      });
    case rmp::kCmdInvokeAction: {
      rmp::ActionCmd a;
      rmp::read_action(cmd, &a);
      if (err) return rmp::make_action_rsp(h, err, {});
      rmp::ActionOut o;
      o.has_result = true;
      static kz_structured_data_t* sd = nullptr;
      if (!sd) {
        sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(2)));
        sd->count = 2;
        sd->elements[0].type = KZ_INT32;
        sd->elements[1].type = KZ_CHAR_PTR;
      }
      sd->elements[0].value.val_int32 = a.action_id;
      static std::string msg;
      msg = klass ? "class action done" : "done on " + r->name;
      sd->elements[1].value.ptr_char = msg.data();
      o.result.ptr_sd = sd;
      return rmp::make_action_rsp(h, nullptr, {o});
    }
    case rmp::kCmdOnline:
    case rmp::kCmdOffline:
    case rmp::kCmdReset:
    case rmp::kCmdRefreshConfig:
      if (!err && r && code != rmp::kCmdRefreshConfig) {
        r->dvals[0] = parse_val(KZ_INT32, code == rmp::kCmdOnline ? "1" : code == rmp::kCmdOffline ? "2" : "0");
        g_changes.push_back({index_of(r), 'd', 0});
      }
      return rmp::make_simple_rsp(h, err);
    case rmp::kCmdValidateHandles:
      return testmgr::answer_validate_handles(h, cmd, g_rsrcs, missing);
    case rmp::kCmdStartMonitor:
      return testmgr::answer_monitors(h, cmd, [&](const rmp::MonitorItem& m, rmp::MonitorRspOut& o) {
        const AttrDef* a = find_attr(true, klass, m.id);
        if (err) o.error = *err;
        else if (!a) o.error = error_area(rmp::kErrNotSupported, "no such attribute");
        else {
          Resource& x = klass ? g_class : *r;
          x.monitored.insert(m.id);
          Val& v = x.dvals[m.id];
          if (v.type == KZ_NONE && a->vartype != 3) v = parse_val(a->type, "0");
          if (a->vartype == 0 || a->vartype == 1) {
            if (!x.shm_off.count(m.id)) {
              x.shm_off[m.id] = g_page + g_next_off;
              g_next_off += 8;
            }
            o.flags = rmp::kMonInShm;
            o.shm_offset = static_cast<std::uint32_t>(x.shm_off[m.id]);
            store_shm(x, m.id);
          } else if (a->vartype == 2 && !g_later) {
            o.type = v.type;
            o.value = v.kz();
          } else if (a->vartype == 2) {
            o.flags = rmp::kMonValueLater;
            g_changes.push_back({index_of(&x), 'd', m.id});
          }
        }
      });
    case rmp::kCmdStartMonitorMatch: {
      rmp::MatchCmd m;
      rmp::read_monitor_match(cmd, &m);
      if (err) return rmp::make_handles_rsp(h, err, {});
      Match x{m.id, m.seq, compile(m.select), {}};
      std::vector<kz_resource_handle_t> hs;
      for (Resource& y : g_rsrcs)
        if (y.defined && matches(x.expr, y)) {
          hs.push_back(y.handle);
          x.members.insert(y.name);
        }
      g_matches.push_back(x);
      return rmp::make_handles_rsp(h, nullptr, hs);
    }
    case rmp::kCmdStopMonitorMatch: {
      rmp::MatchCmd m;
      rmp::read_monitor_match(cmd, &m);
      for (auto it = g_matches.begin(); it != g_matches.end(); ++it)
        if (it->id == m.id && it->seq == m.seq) {
          if (it->expr) cu_free_expr_1(it->expr, 0);
          g_matches.erase(it);
          break;
        }
      return rmp::make_simple_rsp(h, nullptr);
    }
    default:
      return rmp::make_simple_rsp(h, err ? err : &none);
  }
}

// Malformed answers for the fault tests.
rmp::Bytes garbage(const std::string& kind, rmp::Bytes good) {
  if (kind == "offset" && good.size() >= 48) {
    // Every offset word after the common part points far outside the message.
    for (std::size_t off = 40; off + 4 <= good.size() && off < 64; off += 4) {
      std::uint32_t v = 0x7FFFFFF0;
      std::memcpy(good.data() + off, &v, 4);
    }
    std::uint32_t count = 1;
    std::memcpy(good.data() + 48, &count, 4);
  }
  if (kind == "type" && good.size() >= 64) {
    std::uint32_t t = KZ_CHAR_PTR;  // a string where the class defines a number
    std::memcpy(good.data() + 60, &t, 4);
  }
  return good;
}

void handle_group(const rmp::View& msg) {
  rmp::CommandGroup g;
  if (!rmp::read_command_group(msg, &g)) {
    logf("bad group");
    return;
  }
  // Who the daemon says asked: the tests check what a manager is told.
  rmp::ClientIdentity who;
  if (rmp::read_client_identity(msg, &who) == rmp::IdentityRead::kOk)
    logf("identity block %u flags %x uid %u network %s", g.block_index, who.flags, who.uid, who.network.c_str());
  // An ordered group of several commands runs all or nothing.
  const rmp::ErrorArea* group_error = nullptr;
  rmp::ErrorArea failed, not_run = error_area(kErrNotRun, "The command was not run: another command of its group failed.");
  int failing = -1;
  // The commands' log lines are written once the answers are on their way:
  // the daemon works on them meanwhile. (Counts are kept at once: the
  // control socket's "count" tells them.)
  std::vector<std::uint16_t> logged;
  auto log_commands = [&] {
    for (std::uint16_t code : logged)
      logf("cmd %04x block %u targets %zu commands %zu", code, g.block_index, g.targets.size(), g.commands.size());
    logged.clear();
  };
  // A target answered as served on another node is answered once for the
  // group, as the framework does: the daemon takes the later commands with it.
  std::vector<bool> moved(g.targets.size(), false);
  for (std::size_t i = 0; i < g.commands.size(); ++i) {
    std::uint16_t code = rmp::command_code(g.commands[i]);
    ++g_counts[code];
    logged.push_back(code);
    auto it = g_rules.find(code);
    if (it != g_rules.end() && it->second.error && failing < 0) {
      failing = static_cast<int>(i);
      failed = error_area(it->second.error, it->second.text);
      group_error = &failed;
    }
  }
  std::vector<rmp::Bytes> out, after;
  int delay = 0;
  bool hang = false, partial = false;
  int exit_status = -1;
  std::string garbage_kind;
  for (std::size_t i = 0; i < g.commands.size(); ++i) {
    std::uint16_t code = rmp::command_code(g.commands[i]);
    const Rule* rule = g_rules.count(code) ? &g_rules[code] : nullptr;
    if (rule) {
      delay = std::max(delay, rule->delay_ms);
      hang |= rule->hang;
      partial |= rule->partial;
      if (rule->exit_status >= 0) exit_status = rule->exit_status;
      if (!rule->garbage.empty()) garbage_kind = rule->garbage;
    }
    const rmp::ErrorArea* err = nullptr;
    if (group_error) err = static_cast<int>(i) == failing ? group_error : &not_run;
    for (std::size_t ti = 0; ti < g.targets.size(); ++ti) {
      const rmp::Target& t = g.targets[ti];
      if (t.slot > i || moved[ti]) continue;
      rmp::Bytes a = answer(code, g.commands[i], g, static_cast<std::uint32_t>(i), t, err, &after);
      if (!garbage_kind.empty()) a = garbage(garbage_kind, a);
      // Another node serves it (a resource; for the class, its match sets).
      bool redirectable = t.kind == rmp::kTargetResource || code == rmp::kCmdStartMonitorMatch ||
                          (rule && rule->redirect_class && t.kind == rmp::kTargetClass);
      if (rule && rule->redirect && redirectable && a.size() >= rmp::kResponseHeaderSize) {
        // The answer says so in its header.
        std::uint16_t flags = 0;
        std::memcpy(&flags, a.data() + 6, 2);
        flags = static_cast<std::uint16_t>(flags | rmp::kRspRedirected);
        std::memcpy(a.data() + 6, &flags, 2);
        std::memcpy(a.data() + 32, &rule->redirect, 8);
        logf("redirected %04x to %" PRIx64, code, rule->redirect);
        moved[ti] = true;
      }
      out.push_back(std::move(a));
    }
  }
  if (exit_status >= 0 || hang) log_commands();
  if (exit_status >= 0) finish(exit_status);
  if (hang) return;
  if (garbage_kind == "length") {
    log_commands();
    // A stream header that announces far more than the protocol allows.
    rmp::Bytes s = rmp::build_stream(out);
    std::uint32_t big = 64u << 20;
    std::memcpy(s.data(), &big, 4);
    Pending p;
    p.due = Clock::now();
    p.messages = {s};
    p.raw = true;
    g_pending.push_back(std::move(p));
    return;
  }
  if (partial && !out.empty()) {
    log_commands();
    rmp::Bytes first = out.front();
    std::uint16_t flags = 0;
    std::memcpy(first.data() + 6, &flags, 2);
    Pending p;
    p.due = Clock::now() + std::chrono::milliseconds(delay);
    p.messages = {first};
    p.exit_after = true;
    p.exit_status = 3;
    g_pending.push_back(std::move(p));
    return;
  }
  queue(out, delay);
  log_commands();
  std::vector<rmp::Bytes> notes;
  for (rmp::Bytes& b : after)
    if (!b.empty()) notes.push_back(std::move(b));
  if (!notes.empty()) queue(notes, delay);
  // What the commands changed that somebody watches.
  std::vector<Change> changes;
  changes.swap(g_changes);
  for (const Change& c : changes) {
    Resource& r = at_index(c.rsrc);
    if (c.what == 'p') notify_persistent(r, c.id);
    else if (c.what == 'd') notify_dynamic(r, c.id);
    else match_changed(r, c.what == 'D' ? 1 : 0);
  }
}

void handle_message(std::uint8_t kind, const rmp::View& m) {
  if (kind == rmp::kCommandGroup) {
    handle_group(m);
    return;
  }
  std::uint16_t code = m.u16(4);
  if (code == rmp::kNotClientId) {
    logf("connected");
    send_now({rmp::make_shmseg_ready(rmp::kNone)});
  } else if (code == rmp::kNotShmSegId) {
    int id = static_cast<int>(m.u32(20));
    void* a = ::shmat(id, nullptr, 0);
    if (a != reinterpret_cast<void*>(-1)) {
      shmid_ds ds{};
      ::shmctl(id, IPC_STAT, &ds);
      g_shm = static_cast<std::uint8_t*>(a);
      g_shm_size = ds.shm_segsz;
      logf("segment %d size %zu", id, g_shm_size);
    }
  } else if (code == rmp::kNotError) {
    std::uint32_t kind_code = 0, err = 0;
    rmp::read_error_notification(m, &kind_code, &err);
    logf("error %u %u", kind_code, err);
  } else if (code == rmp::kNotRecoveryComplete) {
    logf("recovery %u", m.u16(12));
  }
}

void handle_stream(const std::uint8_t* p, std::size_t n) {
  if (!testmgr::each_message(p, n, handle_message)) logf("bad stream");
}

void announce() { logf(testmgr::announce(g_name) ? "announced" : "announce failed"); }

std::string control(const std::string& line) {
  std::istringstream in(line);
  std::string op, a, b, c;
  in >> op >> a >> b;
  std::getline(in, c);
  if (!c.empty() && c[0] == ' ') c.erase(0, 1);
  if (op == "exit") finish(std::atoi(a.c_str()));
  if (op == "count") return "ok " + std::to_string(g_counts[static_cast<std::uint16_t>(std::strtoul(a.c_str(), nullptr, 16))]);
  if (op == "define") {
    int i = index_of(&add_resource(a, b.empty() ? 80 : std::atoi(b.c_str())));
    match_changed(at_index(i), 1);
    return "ok";
  }
  if (op == "undefine") {
    Resource* r = by_name(a);
    if (!r || r == &g_class) return "err no such resource";
    r->defined = false;
    send_now({rmp::make_rsrcs_undefined(kClassId, {r->handle})});
    match_changed(*r, 0);
    return "ok";
  }
  if (op == "leave") {
    Resource* r = by_name(a);
    if (!r || r == &g_class) return "err no such resource";
    auto kind = static_cast<std::uint32_t>(std::strtoul(b.c_str(), nullptr, 10));
    for (Match& m : g_matches)
      if (m.members.erase(r->name)) queue({rmp::make_match_set_change(kClassId, r->handle, {{m.id, m.seq, kind}})}, 0);
    return "ok";
  }
  if (op == "set" || op == "pset") {
    Resource* r = by_name(a);
    const AttrDef* d = find_attr(b);
    if (!r || !d) return "err no such resource or attribute";
    Val v = parse_val(d->type, c);
    if (op == "pset") {
      r->pvals[d->id] = v;
      notify_persistent(*r, d->id);
      rematch(*r);
      return "ok";
    }
    r->dvals[d->id] = v;
    if (d->vartype == 0 || d->vartype == 1) store_shm(*r, d->id);
    else notify_dynamic(*r, d->id);
    return "ok";
  }
  if (op == "hang") {
    g_rules[static_cast<std::uint16_t>(std::strtoul(a.c_str(), nullptr, 16))].hang = true;
    return "ok";
  }
  if (op == "redirect") {
    g_rules[static_cast<std::uint16_t>(std::strtoul(a.c_str(), nullptr, 16))].redirect = std::strtoull(b.c_str(), nullptr, 16);
    return "ok";
  }
  if (op == "move") {
    Resource* r = by_name(a);
    if (!r || r == &g_class) return "err no such resource";
    send_now({rmp::make_rsrc_moved(kClassId, r->handle, std::strtoull(b.c_str(), nullptr, 16))});
    return "ok";
  }
  if (op == "raw") {
    rmp::Bytes bytes;
    for (std::size_t i = 0; i + 1 < a.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::strtoul(a.substr(i, 2).c_str(), nullptr, 16)));
    if (g_daemon >= 0) (void)!::write(g_daemon, bytes.data(), bytes.size());
    return "ok";
  }
  return "err unknown";
}

// One line from a control connection and its reply; the connection goes
// at its end. With MSG_DONTWAIT, a line not there yet is left for the poll.
void serve_control(int fd, int flags) {
  char buf[4096];
  ssize_t n = ::recv(fd, buf, sizeof buf - 1, flags);
  if (n < 0 && (flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    close_fd(fd);
    std::erase(g_ctl_conns, fd);
    return;
  }
  buf[n] = 0;
  std::string line(buf);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::string reply = control(line) + "\n";
  (void)!::write(fd, reply.c_str(), reply.size());
}

void read_script() {
  testmgr::each_script_line(g_dir + "/script", [](const std::string& s) {
    std::istringstream in(s);
    std::string op, a, b, rest;
    in >> op >> a >> b;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    auto code = [&] { return static_cast<std::uint16_t>(std::strtoul(a.c_str(), nullptr, 16)); };
    if (op == "print") {
      std::printf("%s\n", s.substr(6).c_str());
      std::fflush(stdout);
    } else if (op == "exit-at-start") {
      finish(std::atoi(a.c_str()));
    } else if (op == "kill-at-start") {
      ::signal(std::atoi(a.c_str()), SIG_DFL);
      ::raise(std::atoi(a.c_str()));
    } else if (op == "resource") {
      add_resource(a, b.empty() ? 80 : std::atoi(b.c_str()));
    } else if (op == "error") {
      g_rules[code()].error = static_cast<std::uint32_t>(std::strtoul(b.c_str(), nullptr, 16));
      g_rules[code()].text = rest;
    } else if (op == "delay") {
      g_rules[code()].delay_ms = std::atoi(b.c_str());
    } else if (op == "hang") {
      g_rules[code()].hang = true;
    } else if (op == "exit-on") {
      g_rules[code()].exit_status = std::atoi(b.c_str());
    } else if (op == "partial") {
      g_rules[code()].partial = true;
    } else if (op == "garbage") {
      g_rules[code()].garbage = b;
    } else if (op == "redirect" || op == "redirect-class") {
      g_rules[code()].redirect = std::strtoull(b.c_str(), nullptr, 16);
      g_rules[code()].redirect_class = op == "redirect-class";
    } else if (op == "later") {
      g_later = true;
    } else if (op == "handle-node") {
      g_handle_node = std::strtoull(a.c_str(), nullptr, 16);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "-s") return 0;  // the stop command
  if (argc > 1) g_name = argv[1];
  ::signal(SIGPIPE, SIG_IGN);
  if (const char* d = std::getenv("TAV_TEST_RM_DIR")) g_dir = d;
  if (g_name == "GlobalRM") {
    g_global = true;
    kClassId = 211;
    if (!g_dir.empty()) g_dir += "/global";
  }
  g_page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  g_class.dvals[0] = parse_val(KZ_UINT32, "0");
  g_class.pvals[0] = parse_val(KZ_UINT32, "75");
  logf("start %d", static_cast<int>(::getpid()));
  read_script();
  if (!testmgr::take_lock(g_name)) finish(2);
  g_listen = testmgr::listen_at(rmp::rm_socket(rmp::default_soc_dir(), g_name), 8);
  if (g_listen < 0) finish(2);
  if (!g_dir.empty()) g_ctl = testmgr::listen_at(g_dir + "/ctl", 8);
  announce();
  g_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  rmp::Bytes in;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({g_listen, POLLIN, 0});
    if (g_daemon >= 0) fds.push_back({g_daemon, POLLIN, 0});
    if (g_ctl >= 0) fds.push_back({g_ctl, POLLIN, 0});
    for (int c : g_ctl_conns) fds.push_back({c, POLLIN, 0});
    int timeout = -1;
    auto now = Clock::now();
    for (const Pending& p : g_pending) {
      int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(p.due - now).count());
      timeout = timeout < 0 ? std::max(ms, 0) : std::min(timeout, std::max(ms, 0));
    }
    wait_for(fds, timeout);
    now = Clock::now();
    while (!g_pending.empty() && g_pending.front().due <= now) {
      Pending p = std::move(g_pending.front());
      g_pending.erase(g_pending.begin());
      if (p.raw) {
        for (const rmp::Bytes& b : p.messages)
          if (g_daemon >= 0) (void)!::write(g_daemon, b.data(), b.size());
      } else {
        send_now(p.messages);
      }
      if (p.exit_after) finish(p.exit_status);
    }
    for (const pollfd& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (p.fd == g_listen) {
        int c = ::accept4(g_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        if (g_daemon >= 0) close_fd(g_daemon);
        g_daemon = c;
        in.clear();
        for (Resource& r : g_rsrcs) {
          r.bound = false;
          r.monitored.clear();
          r.notify.clear();
        }
        g_class.monitored.clear();
        g_class.notify.clear();
        g_matches.clear();
      } else if (p.fd == g_daemon) {
        testmgr::ReadResult got = testmgr::read_streams(g_daemon, in, handle_stream);
        if (got == testmgr::ReadResult::kClosed) {
          close_fd(g_daemon);
          g_daemon = -1;
          logf("disconnected");
          if (g_shm) ::shmdt(g_shm);
          g_shm = nullptr;
          announce();
          continue;
        }
        if (got == testmgr::ReadResult::kBadLength) in.clear();
      } else if (p.fd == g_ctl) {
        int c = ::accept4(g_ctl, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        g_ctl_conns.push_back(c);
        // Its line has mostly come with it: served now, not after another poll.
        serve_control(c, MSG_DONTWAIT);
      } else {
        serve_control(p.fd, 0);
      }
    }
  }
}
