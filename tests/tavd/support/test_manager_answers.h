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
  // The first-failure id a manager hands its clients with the error.
  e.ffdc_id = "tst.ffdc." + std::to_string(code);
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

// One answer entry for each entry of a command's list: `first(entry)` gives
// what the answer repeats of the entry, `fill(entry, answer)` the rest.
template <class Out, class In, class First, class Fill>
std::vector<Out> each_entry(const std::vector<In>& in, First first, Fill fill) {
  std::vector<Out> out;
  out.reserve(in.size());
  for (const In& e : in) {
    Out o = first(e);
    fill(e, o);
    out.push_back(o);
  }
  return out;
}

// An answer entry of an attribute id, the rest as its type has it.
template <class Out>
Out with_id(std::int32_t id) {
  Out o;
  o.id = static_cast<decltype(o.id)>(id);
  return o;
}
inline rmp::IndexOut index_done(std::int32_t id) { return with_id<rmp::IndexOut>(id); }

// The answer to an unbind: the resources of those tag indexes are no longer bound.
template <class Resource>
rmp::Bytes answer_unbind_rcp(const rmp::ResponseHeader& h, const rmp::View& cmd, std::vector<Resource>& rsrcs) {
  std::vector<std::uint32_t> idx;
  rmp::read_unbind_rcp(cmd, &idx);
  auto first = [](std::uint32_t i) { return rmp::IndexOut{i, {}}; };
  auto fill = [&](std::uint32_t i, rmp::IndexOut&) {
    for (Resource& x : rsrcs)
      if (x.bound && x.index == i) x.bound = false;
  };
  return rmp::make_index_rsp(h, each_entry<rmp::IndexOut>(idx, first, fill));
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

// A bind of resources: `bind(entry, answer)` for each, its handle and
// reference already in the answer.
template <class Bind>
rmp::Bytes answer_bind_rcp(const rmp::ResponseHeader& h, const rmp::View& cmd, Bind bind) {
  std::vector<rmp::BindRcpEntry> in;
  rmp::read_bind_rcp(cmd, &in);
  auto first = [](const rmp::BindRcpEntry& e) {
    rmp::BindRcpOut o;
    o.handle = e.handle;
    o.ref = e.ref;
    return o;
  };
  return rmp::make_bind_rcp_rsp(h, each_entry<rmp::BindRcpOut>(in, first, bind));
}

// A query or a notification start of attributes: `value(id, answer)` for each id.
template <class Value>
rmp::Bytes answer_values(const rmp::ResponseHeader& h, const rmp::View& cmd, Value value) {
  std::vector<std::int32_t> ids;
  rmp::read_id_list(cmd, &ids);
  auto first = [](std::int32_t id) { return with_id<rmp::ValueRspOut>(id); };
  return rmp::make_value_rsp(h, each_entry<rmp::ValueRspOut>(ids, first, value));
}

// A notification or monitoring stop (`code`) of attributes: each id is
// answered done after `stop(id)`.
template <class Stop>
rmp::Bytes answer_stops(const rmp::ResponseHeader& h, std::uint16_t code, const rmp::View& cmd, Stop stop) {
  std::vector<std::int32_t> ids;
  if (code == rmp::kCmdStopMonitor) rmp::read_stop_monitor(cmd, &ids);
  else rmp::read_id_list(cmd, &ids);
  auto fill = [&](std::int32_t id, rmp::IndexOut&) { stop(id); };
  return rmp::make_index_rsp(h, each_entry<rmp::IndexOut>(ids, index_done, fill));
}

// A monitoring start: `monitor(item, answer)` for each attribute.
template <class Monitor>
rmp::Bytes answer_monitors(const rmp::ResponseHeader& h, const rmp::View& cmd, Monitor monitor) {
  std::vector<rmp::MonitorItem> items;
  rmp::read_start_monitor(cmd, &items);
  auto first = [](const rmp::MonitorItem& m) { return with_id<rmp::MonitorRspOut>(m.id); };
  return rmp::make_start_monitor_rsp(h, each_entry<rmp::MonitorRspOut>(items, first, monitor));
}

// A set of values: `set(value, area, answer)` for each (its values in `area`).
template <class Set>
rmp::Bytes answer_sets(const rmp::ResponseHeader& h, const rmp::View& cmd, Set set) {
  rmp::SetCmd s;
  rmp::read_set(cmd, &s);
  auto first = [](const rmp::ValueEntry& v) { return index_done(v.id); };
  auto fill = [&](const rmp::ValueEntry& v, rmp::IndexOut& o) { set(v, s.area, o); };
  return rmp::make_index_rsp(h, each_entry<rmp::IndexOut>(s.values, first, fill));
}

}  // namespace testmgr
