// Fuzz target of the resource-manager stream as a manager reads what the daemon
// sends: the input is one stream; every message is read by the reader of its kind
// and code (command groups with each command body, the daemon's notifications
// and the status data they carry), and every value those carry is decoded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/rm_stream/client_identity.h"
#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"

namespace {

// Decodes each entry's value against the area its slot points into. A value is freed only when
// decoding succeeded, since only then does it own memory, and with the type it was decoded as,
// because the union carries no type of its own.
void values(const rmp::View& area, const std::vector<rmp::ValueEntry>& entries) {
  for (const rmp::ValueEntry& e : entries) {
    kz_value_t v{};
    if (rmp::decode_value(area, e.type, e.slot, &v)) rmp::free_value(e.type, v);
  }
}

void arg(const rmp::View& area, const rmp::ArgValue& a) {
  kz_value_t v{};
  if (rmp::decode_value(area, a.type, a.slot, &v)) rmp::free_value(a.type, v);
}

void command(const rmp::View& c) {
  // The code alone picks the reader. Plain lists are read and dropped, as reading them is the
  // whole exercise; bodies that carry values are followed further by values() or arg(), and a code
  // without a case reads nothing.
  switch (rmp::command_code(c)) {
    case rmp::kCmdBindRccp: {
      std::vector<std::uint16_t> x;
      rmp::read_bind_rccp(c, &x);
      break;
    }
    case rmp::kCmdBindRcp: {
      std::vector<rmp::BindRcpEntry> x;
      rmp::read_bind_rcp(c, &x);
      break;
    }
    case rmp::kCmdUnbindRcp: {
      std::vector<std::uint32_t> x;
      rmp::read_unbind_rcp(c, &x);
      break;
    }
    case rmp::kCmdEnumRsrc:
    case rmp::kCmdEnumSelectRsrc: {
      std::string s;
      rmp::read_enumerate(c, &s);
      break;
    }
    case rmp::kCmdValidateHandles: {
      std::vector<kz_resource_handle_t> x;
      rmp::read_validate_handles(c, &x);
      break;
    }
    case rmp::kCmdDefineRsrc: {
      rmp::DefineCmd d;
      // The area and the values are filled in by the reader, so they are touched only after it has
      // accepted the body.
      if (rmp::read_define(c, &d)) {
        values(d.area, d.values);
        arg(d.area, d.arg);
      }
      break;
    }
    case rmp::kCmdUndefineRsrc: {
      rmp::UndefineCmd u;
      if (rmp::read_undefine(c, &u)) arg(u.area, u.arg);
      break;
    }
    case rmp::kCmdSetAttrValue: {
      rmp::SetCmd s;
      if (rmp::read_set(c, &s)) values(s.area, s.values);
      break;
    }
    // These three commands share one body, a list of attribute ids, so one reader serves them.
    case rmp::kCmdGetAttrValue:
    case rmp::kCmdEnablePattrNot:
    case rmp::kCmdDisablePattrNot: {
      std::vector<std::int32_t> x;
      rmp::read_id_list(c, &x);
      break;
    }
    case rmp::kCmdInvokeAction: {
      rmp::ActionCmd a;
      if (rmp::read_action(c, &a)) arg(a.area, a.input);
      break;
    }
    case rmp::kCmdOnline:
    case rmp::kCmdOffline:
    case rmp::kCmdReset: {
      rmp::StateCmd s;
      if (rmp::read_state_command(c, &s)) arg(s.area, s.arg);
      break;
    }
    case rmp::kCmdStartMonitor: {
      std::vector<rmp::MonitorItem> x;
      rmp::read_start_monitor(c, &x);
      break;
    }
    case rmp::kCmdStopMonitor: {
      std::vector<std::int32_t> x;
      rmp::read_stop_monitor(c, &x);
      break;
    }
    case rmp::kCmdStartMonitorMatch:
    case rmp::kCmdStopMonitorMatch: {
      rmp::MatchCmd m;
      rmp::read_monitor_match(c, &m);
      break;
    }
    default:
      break;
  }
}

void notification(const rmp::View& m) {
  rmp::read_notify_header(m);
  // The code is the 16-bit word at offset 4, right behind the length word. stream_message refuses
  // a notification shorter than its common part, so these bytes are there.
  switch (m.u16(4)) {
    case rmp::kNotError: {
      std::uint32_t kind = 0, code = 0;
      rmp::read_error_notification(m, &kind, &code);
      break;
    }
    case rmp::kNotMessageToRm: {
      rmp::TavMessage t;
      if (!rmp::read_tav_message(m, &t)) break;
      std::uint64_t id = 0;
      std::vector<rmp::IpAddressStatus> ips;
      bool up = false;
      // Both status readers get the same data whatever code the message carries, so each also
      // meets data laid out for the other and has to stay within it.
      rmp::read_ip_status(t.data, &id, &ips);
      rmp::read_node_status(t.data, &id, &up);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rmp::StreamInfo info;
  if (rmp::read_stream_header(data, size, &info) != rmp::kStreamOk) return 0;
  // The count comes from the input, so the cap of 256 bounds the work that one input can cause.
  for (std::uint32_t i = 0; i < info.count && i < 256; ++i) {
    rmp::View m;
    std::uint8_t kind = 0;
    // A nonzero result refuses this message only; the loop goes on, so a broken table entry does
    // not hide the messages after it.
    if (rmp::stream_message(data, info, i, &m, &kind)) continue;
    if (kind == rmp::kNotification) {
      notification(m);
    } else if (kind == rmp::kCommandGroup) {
      rmp::CommandGroup g;
      if (!rmp::read_command_group(m, &g)) continue;
      rmp::ClientIdentity who;
      // The result is dropped on purpose: a group with no identity, or with a broken one, still
      // has its commands read.
      rmp::read_client_identity(m, &who);
      for (const rmp::View& c : g.commands) command(c);
    }
  }
  return 0;
}
