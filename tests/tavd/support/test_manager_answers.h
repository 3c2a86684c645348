// How the test resource managers answer a command group: the answer's header,
// and for the commands that carry a list (resources to bind, attribute ids,
// monitors, values to set) the reading of the list and the answer of one
// entry each, which the manager's own code fills in. Answers that need no
// state of the class are whole here.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/responses.h"
#include "proto/rm_stream/rm_stream.h"

namespace testmgr {

// An error answer: `text`, or `dflt` without one, from the manager's catalog.
inline rmp::ErrorArea error_area(std::uint32_t code, const std::string& text, const char* dflt, const char* catalog) {
  rmp::ErrorArea e;
  e.code = code;
  e.dflt = text.empty() ? dflt : text;
  e.catalog = catalog;
  e.set = 1;
  e.number = 1;
  return e;
}

// The header of the (last) answer to command `cmd` of a group for one target.
inline rmp::ResponseHeader response_header(std::uint16_t code, const rmp::CommandGroup& g, std::uint32_t cmd,
                                           const rmp::Target& t) {
  rmp::ResponseHeader h;
  h.code = code;
  h.flags = rmp::kRspLast;
  h.block_index = g.block_index;
  h.block_seq = g.block_seq;
  h.command_index = cmd;
  h.target_kind = t.kind;
  h.target = t.value;
  return h;
}

// The answer to a bind of the manager's classes: every class bound.
inline rmp::Bytes answer_bind_rccp(rmp::ResponseHeader h, const rmp::View& cmd) {
  std::vector<std::uint16_t> classes;
  rmp::read_bind_rccp(cmd, &classes);
  h.target_kind = rmp::kTargetManager;
  h.target = 0;
  return rmp::make_bind_rccp_rsp(h, classes, std::vector<rmp::ErrorArea>(classes.size()));
}

// The answer to an unbind: the resources of those tag indexes are no longer bound.
template <class Resource>
rmp::Bytes answer_unbind_rcp(const rmp::ResponseHeader& h, const rmp::View& cmd, std::vector<Resource>& rsrcs) {
  std::vector<std::uint32_t> idx;
  rmp::read_unbind_rcp(cmd, &idx);
  std::vector<rmp::IndexOut> out;
  for (std::uint32_t i : idx) {
    out.push_back({i, {}});
    for (Resource& x : rsrcs)
      if (x.bound && x.index == i) x.bound = false;
  }
  return rmp::make_index_rsp(h, out);
}

// The defined resource of a handle, or null.
template <class Resource>
Resource* defined_by_handle(std::vector<Resource>& rsrcs, const kz_resource_handle_t& h) {
  for (Resource& r : rsrcs)
    if (r.defined && std::memcmp(&r.handle, &h, sizeof h) == 0) return &r;
  return nullptr;
}

// The answer to a validation of handles: `missing` for those of no defined resource.
template <class Resource>
rmp::Bytes answer_validate_handles(const rmp::ResponseHeader& h, const rmp::View& cmd, std::vector<Resource>& rsrcs,
                                   const rmp::ErrorArea& missing) {
  std::vector<kz_resource_handle_t> hs;
  rmp::read_validate_handles(cmd, &hs);
  std::vector<rmp::ValidateOut> out;
  for (const kz_resource_handle_t& x : hs)
    out.push_back({x, defined_by_handle(rsrcs, x) ? rmp::ErrorArea{} : missing});
  return rmp::make_validate_rsp(h, out);
}

// A bind of resources: each entry's answer (handle and reference already
// copied) as `bind(entry, answer)` fills it in.
template <class Bind>
rmp::Bytes answer_bind_rcp(const rmp::ResponseHeader& h, const rmp::View& cmd, Bind bind) {
  std::vector<rmp::BindRcpEntry> in;
  rmp::read_bind_rcp(cmd, &in);
  std::vector<rmp::BindRcpOut> out;
  for (const rmp::BindRcpEntry& e : in) {
    rmp::BindRcpOut o;
    o.handle = e.handle;
    o.ref = e.ref;
    bind(e, o);
    out.push_back(o);
  }
  return rmp::make_bind_rcp_rsp(h, out);
}

// A query or a notification start of attributes: `value(id, answer)` for each id.
template <class Value>
rmp::Bytes answer_values(const rmp::ResponseHeader& h, const rmp::View& cmd, Value value) {
  std::vector<std::int32_t> ids;
  rmp::read_id_list(cmd, &ids);
  std::vector<rmp::ValueRspOut> out;
  for (std::int32_t id : ids) {
    rmp::ValueRspOut o;
    o.id = id;
    value(id, o);
    out.push_back(o);
  }
  return rmp::make_value_rsp(h, out);
}

// A notification or monitoring stop (`code`) of attributes: each id is
// answered done after `stop(id)`.
template <class Stop>
rmp::Bytes answer_stops(const rmp::ResponseHeader& h, std::uint16_t code, const rmp::View& cmd, Stop stop) {
  std::vector<std::int32_t> ids;
  if (code == rmp::kCmdStopMonitor) rmp::read_stop_monitor(cmd, &ids);
  else rmp::read_id_list(cmd, &ids);
  std::vector<rmp::IndexOut> out;
  for (std::int32_t id : ids) {
    out.push_back({static_cast<std::uint32_t>(id), {}});
    stop(id);
  }
  return rmp::make_index_rsp(h, out);
}

// A monitoring start: `monitor(item, answer)` for each attribute.
template <class Monitor>
rmp::Bytes answer_monitors(const rmp::ResponseHeader& h, const rmp::View& cmd, Monitor monitor) {
  std::vector<rmp::MonitorItem> items;
  rmp::read_start_monitor(cmd, &items);
  std::vector<rmp::MonitorRspOut> out;
  for (const rmp::MonitorItem& m : items) {
    rmp::MonitorRspOut o;
    o.id = m.id;
    monitor(m, o);
    out.push_back(o);
  }
  return rmp::make_start_monitor_rsp(h, out);
}

// A set of values: `set(value, area, answer)` for each (its values in `area`).
template <class Set>
rmp::Bytes answer_sets(const rmp::ResponseHeader& h, const rmp::View& cmd, Set set) {
  rmp::SetCmd s;
  rmp::read_set(cmd, &s);
  std::vector<rmp::IndexOut> out;
  for (const rmp::ValueEntry& v : s.values) {
    rmp::IndexOut o;
    o.id = static_cast<std::uint32_t>(v.id);
    set(v, s.area, o);
    out.push_back(o);
  }
  return rmp::make_index_rsp(h, out);
}

}  // namespace testmgr
