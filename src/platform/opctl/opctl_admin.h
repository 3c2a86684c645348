// Administration calls of the controller beyond the classic libopctl ones,
// for the opctl command and for tests: one exchange with the master, defining
// and removing subsystems, listing definitions, stopping the master.
// Every call opens its own connection, blocks until the master answers and
// shares no state, so any thread may call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/opctl/client_msg.h"
#include "platform/opctl/def_record.h"

namespace opctl {

// Sends req to the master; packet answers (kinds 1 and 2) are passed to
// on_packet (may be empty) in the order received, on the calling thread; the
// final answer is stored in *final. Returns 0 when a final answer arrived
// (its rc is the master's result; OPCTL_EBUSY only once the busy wait is
// over), else OPCTL_ENOMASTER, OPCTL_EPERM, OPCTL_ENAMELONG or OPCTL_EBADREQ.
int exchange(const ClientRequest& req, const std::function<void(const ClientAnswer&)>& on_packet,
             ClientAnswer* final);

// 0 when name fits a request (a subsystem name, or a group name after its
// 0x01 byte, of at most OPCTL_NAME_MAX characters), else OPCTL_ENAMELONG.
int check_name(const std::string& name);

// Each returns 0 or a negative OPCTL_* code.
int define_subsystem(const SubsystemDef& def);
int remove_subsystem(const std::string& name);
int list_definitions(const std::string& name, std::vector<SubsystemDef>* defs);
int ping_master();
int shutdown_master();

}  // namespace opctl
