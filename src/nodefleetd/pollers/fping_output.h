// What one run of fping ("-u": only the targets that do not answer are
// printed, one a line) says about each target of the poll. Besides the plain
// line of a silent target, the lines fping writes for a target whose name
// does not resolve ("name: Name or service not known" and the resolver's
// other failures, the older "name address not found") name that target, so it
// counts as not reachable. Lines about anything else (ICMP errors from
// routers) name no target. The text comes from an outside program: any bytes
// are taken, nothing is trusted to be terminated or short. Any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace nodefleet {

// The target a line of fping's output names (the line itself when it is a
// plain target line).
std::string fping_line_target(std::string_view line);

// The targets named by the lines of `output` (standard output and error).
// *anyLine is false when the text holds no line but blank ones.
std::set<std::string> fping_silent_targets(std::string_view output, bool* anyLine);

}  // namespace nodefleet
