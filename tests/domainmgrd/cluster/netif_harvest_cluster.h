// What the interface harvest tests of a node share: the node's interfaces as
// its monitoring daemon lists them (through a client session, handles
// included), the events a client registered for them, the domain class's
// Harvest action as another node sends it, and the kernel's interfaces
// changed with `ip` inside the node's namespace.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_events.h"
#include "tests/domainmgrd/cluster/peer_domain_cluster.h"
#include "tests/tavd/support/event_log.h"
#include "tests/tavd/support/mc_session.h"

namespace pdtest {

inline std::string handle_text(const kz_resource_handle_t& h) {
  char b[96];
  std::snprintf(b, sizeof b, "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", h.header, h.location, h.id1,
                h.id2, h.id3, h.id4);
  return b;
}
inline bool same_handle(const kz_resource_handle_t& a, const kz_resource_handle_t& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// One interface resource as a client reads it.
struct Iface {
  kz_resource_handle_t rh{};
  std::string name, ip, mask, subnet, group, dst;
  std::uint32_t hb = 0, variety = 0;
  std::uint64_t node = 0;
  long opState = -1;  // -1: not read
};

// The attributes of an event: the registered one first.
struct IfaceEvent {
  std::uint32_t error = 0, flags = 0;
  kz_resource_handle_t rh{};
  std::string node, attr, text;
  long number = -1;
};
inline IfaceEvent take_iface_event(const mc_event_2_t& e) {
  IfaceEvent o;
  o.error = e.mc_error.mc_errnum;
  o.flags = e.mc_event_flags;
  o.rh = e.mc_rsrc_hndl;
  o.node = e.mc_node_name ? e.mc_node_name : "";
  if (e.mc_attr_count > 0) {
    const mc_attribute_t& a = e.mc_attrs[0];
    o.attr = a.mc_at_name ? a.mc_at_name : "";
    if (a.mc_at_dtype == KZ_CHAR_PTR) o.text = a.mc_at_value.ptr_char ? a.mc_at_value.ptr_char : "";
    else if (a.mc_at_dtype == KZ_UINT32 || a.mc_at_dtype == KZ_INT32) o.number = a.mc_at_value.val_uint32;
  }
  return o;
}
struct IfaceEvents : tavdtest::EventLog<IfaceEvent, take_iface_event> {
  // Events from `from` on that satisfy `f`.
  template <class F>
  int count(std::size_t from, F f) {
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (std::size_t i = from; i < got.size(); ++i) n += f(got[i]) ? 1 : 0;
    return n;
  }
  template <class F>
  bool wait(std::size_t from, std::chrono::milliseconds limit, F f) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < got.size(); ++i)
        if (f(got[i])) return true;
      return false;
    });
  }
  std::string describe() {
    std::lock_guard<std::mutex> lock(m);
    std::string out;
    for (const IfaceEvent& e : got)
      out += "  " + handle_text(e.rh) + " node '" + e.node + "' error " + std::to_string(e.error) + " flags 0x" +
             std::to_string(e.flags) + " " + e.attr + "=" + (e.text.empty() ? std::to_string(e.number) : e.text) + "\n";
    return out;
  }
};

class NetifCluster : public PeerDomainCluster {
 protected:
  // The harvest period the nodes' domain managers get (0: the installed one).
  virtual int harvest_seconds() { return 3; }
  std::string extra_tavd_env() override {
    return harvest_seconds() ? " KZ_DMG_HARVEST_PERIOD=" + std::to_string(harvest_seconds()) : "";
  }
  // One harvest and what follows it (a commit through the daemon group).
  std::chrono::milliseconds harvested() {
    return std::chrono::seconds((harvest_seconds() ? harvest_seconds() : 60) + 25);
  }

  // A client session on node n (scope 1 local, 2 the peer domain's).
  std::unique_ptr<tavdtest::McSession> session(int n, int scope = 1) {
    ::setenv("KZ_CFG_DIR", cfg(n).c_str(), 1);
    ::setenv("KZ_CAS_SOCKETDIR", (cas(n) / "s").c_str(), 1);
    ::setenv("KZ_TAV_VAR_DIR", var(n).c_str(), 1);
    auto s = std::make_unique<tavdtest::McSession>(scope);
    EXPECT_TRUE(s->ok()) << "session on node " << n << ": " << s->rc();
    return s;
  }

  // The interfaces a session lists (those `select` picks), as an
  // administrator's listing reads them: the handles enumerated, then each
  // resource's attributes by its handle (a select query answers only this
  // node's resources of a class every node shares). The states are asked
  // through `states` (0: none asked): in a domain, a session of the domain's
  // scope, where another node's interface is answered by its node (a local
  // session's state query of it is never answered).
  static std::vector<Iface> read_ifaces(mc_sess_hndl_t s, const std::string& select = "", mc_sess_hndl_t states = 0) {
    std::vector<Iface> out;
    const char* names[] = {"Name", "IPAddress", "SubnetMask", "Subnet", "CommGroup", "HeartbeatActive", "Variety",
                           "NodeIDs", "DstAddress"};
    const char* dyn[] = {"OpState"};
    std::uint32_t error = 0;
    for (const kz_resource_handle_t& h :
         tavdtest::enumerate_handles(s, "ZEQ.NetworkInterface", select.empty() ? nullptr : select.c_str(), &error)) {
      mc_query_rsp_t* r = nullptr;
      if (mc_query_p_handle_bp(s, &r, &h, names, 9) != 0 || !r) continue;
      Iface f;
      f.rh = h;
      bool ok = r->mc_error.mc_errnum == 0;
      for (std::uint32_t k = 0; ok && k < r->mc_attr_count; ++k) {
        const mc_attribute_t& a = r->mc_attrs[k];
        std::string nm = a.mc_at_name ? a.mc_at_name : "";
        std::string t = a.mc_at_dtype == KZ_CHAR_PTR && a.mc_at_value.ptr_char ? a.mc_at_value.ptr_char : "";
        if (nm == "Name") f.name = t;
        else if (nm == "IPAddress") f.ip = t;
        else if (nm == "SubnetMask") f.mask = t;
        else if (nm == "Subnet") f.subnet = t;
        else if (nm == "CommGroup") f.group = t;
        else if (nm == "DstAddress") f.dst = t;
        else if (nm == "HeartbeatActive") f.hb = a.mc_at_value.val_uint32;
        else if (nm == "Variety") f.variety = a.mc_at_value.val_uint32;
        else if (nm == "NodeIDs" && a.mc_at_dtype == KZ_UINT64_ARRAY && a.mc_at_value.ptr_array &&
                 a.mc_at_value.ptr_array->count > 0)
          f.node = a.mc_at_value.ptr_array->elements[0].val_uint64;
      }
      mc_free_response(r);
      if (!ok) continue;
      r = nullptr;
      if (states && mc_query_d_handle_bp(states, &r, &h, dyn, 1) == 0 && r) {
        if (r->mc_error.mc_errnum == 0 && r->mc_attr_count > 0) f.opState = r->mc_attrs[0].mc_at_value.val_uint32;
        mc_free_response(r);
      }
      out.push_back(f);
    }
    return out;
  }
  static std::vector<Iface> named(const std::vector<Iface>& all, const std::string& name) {
    std::vector<Iface> out;
    for (const Iface& f : all)
      if (f.name == name) out.push_back(f);
    return out;
  }
  // The OpState of the one interface of that name (-2 when there is none or
  // more than one).
  static long state_of(mc_sess_hndl_t s, const std::string& name, mc_sess_hndl_t states) {
    std::vector<Iface> f = named(read_ifaces(s, "", states), name);
    return f.size() == 1 ? f[0].opState : -2;
  }
  static std::string describe(const std::vector<Iface>& all) {
    std::string out;
    for (const Iface& f : all)
      out += "  " + f.name + " " + f.ip + "/" + f.mask + " subnet " + f.subnet + " group '" + f.group + "' hb 0x" +
             hex(f.hb) + " variety " + std::to_string(f.variety) + " dst '" + f.dst + "' node 0x" + hex(f.node) +
             " OpState " + std::to_string(f.opState) + " " + handle_text(f.rh) + "\n";
    return out;
  }

  // The error number a session gets for a handle: validation, then a query.
  static std::pair<std::uint32_t, std::uint32_t> handle_errors(mc_sess_hndl_t s, const kz_resource_handle_t& h) {
    std::uint32_t valid = ~0u, query = ~0u;
    mc_rsrc_hndl_rsp_t* v = nullptr;
    std::uint32_t n = 0;
    if (mc_validate_rsrc_hndl_bp(s, &v, &n, &h, 1) == 0) {
      valid = n ? v[0].mc_error.mc_errnum : ~0u;
      mc_free_response(v);
    }
    const char* names[] = {"IPAddress"};
    mc_query_rsp_t* q = nullptr;
    if (mc_query_p_handle_bp(s, &q, &h, names, 1) == 0) {
      query = q ? q->mc_error.mc_errnum : ~0u;
      mc_free_response(q);
    }
    return {valid, query};
  }

  // What the domain class's Harvest action (as another node sends it when
  // it re-harvests this one) answers: the interface records of the node's
  // own table, name -> handles (a name twice is a duplicate row), and the
  // action's error number.
  struct HarvestAnswer {
    std::uint32_t error = 0;
    int hostRecords = 0;
    std::multimap<std::string, std::string> interfaces;  // name -> handle text
  };
  static HarvestAnswer harvest_action(mc_sess_hndl_t s) {
    HarvestAnswer out;
    std::vector<unsigned char> block(KZ_SD_SIZE(6), 0);
    auto* sd = reinterpret_cast<kz_structured_data_t*>(block.data());
    kz_resource_handle_t none{};
    std::memset(&none, 0xff, sizeof none);
    sd->count = 6;
    sd->elements[0].type = KZ_UINT32;
    sd->elements[0].value.val_uint32 = 0x10;  // a re-harvest: no domain or port checks
    sd->elements[1].type = KZ_CHAR_PTR;
    sd->elements[1].value.ptr_char = const_cast<char*>("harvested");
    sd->elements[2].type = KZ_RSRC_HANDLE_PTR;
    sd->elements[2].value.ptr_rsrc_handle = &none;
    for (int i = 3; i < 6; ++i) sd->elements[i].type = KZ_UINT32;
    mc_action_rsp_t* r = nullptr;
    std::uint32_t n = 0;
    if (mc_invoke_class_action_bp(s, &r, &n, "ZEQ.PeerDomain", "Harvest", sd) != 0) {
      out.error = ~0u;
      return out;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      if (r[i].mc_error.mc_errnum != 0) {
        out.error = r[i].mc_error.mc_errnum;
        continue;
      }
      const kz_structured_data_t* d = r[i].mc_data;
      if (!d || d->count < 1 || d->elements[0].type != KZ_UINT32) continue;
      if (d->elements[0].value.val_uint32 == 2) ++out.hostRecords;
      if (d->elements[0].value.val_uint32 != 1 || d->count < 6) continue;
      const char* name = d->elements[1].value.ptr_char;
      const kz_resource_handle_t* h = d->elements[5].value.ptr_rsrc_handle;
      out.interfaces.emplace(name ? name : "", h ? handle_text(*h) : "");
    }
    mc_free_response(r);
    return out;
  }

  // A client's registration; 0 when it was refused.
  static std::uint32_t reg_select(mc_sess_hndl_t s, const std::string& select, const std::string& expr,
                                  IfaceEvents* log) {
    mc_reg_rsp_t* r = nullptr;
    if (mc_reg_event_select_bp(s, &r, 0, "ZEQ.NetworkInterface", select.c_str(), nullptr, 0, expr.c_str(), nullptr,
                               IfaceEvents::cb, log) != 0 || !r)
      return 0;
    std::uint32_t id = r->mc_error.mc_errnum == 0 ? r->mc_registration_id : 0;
    EXPECT_EQ(r->mc_error.mc_errnum, 0u) << expr << ": " << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
    mc_free_response(r);
    return id;
  }
  static std::uint32_t reg_class(mc_sess_hndl_t s, const std::string& expr, IfaceEvents* log) {
    mc_reg_rsp_t* r = nullptr;
    if (mc_reg_class_event_bp(s, &r, 0, "ZEQ.NetworkInterface", nullptr, 0, expr.c_str(), nullptr, IfaceEvents::cb,
                              log) != 0 || !r)
      return 0;
    std::uint32_t id = r->mc_error.mc_errnum == 0 ? r->mc_registration_id : 0;
    EXPECT_EQ(r->mc_error.mc_errnum, 0u) << expr << ": " << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
    mc_free_response(r);
    return id;
  }

  cluster::ExecResult ip(int n, std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    return h().exec(n, {.argv = args}, 30s);
  }
  // A veth pair on node n, `a` addressed and both ends up.
  void add_veth(int n, const std::string& a, const std::string& b, const std::string& cidr) {
    ASSERT_TRUE(ip(n, {"link", "add", a, "type", "veth", "peer", "name", b}).ok());
    ASSERT_TRUE(ip(n, {"addr", "add", cidr, "dev", a}).ok());
    ASSERT_TRUE(ip(n, {"link", "set", b, "up"}).ok());
    ASSERT_TRUE(ip(n, {"link", "set", a, "up"}).ok());
  }
};

}  // namespace pdtest
