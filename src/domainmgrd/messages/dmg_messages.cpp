#include "domainmgrd/messages/dmg_messages.h"

#include <cstdio>

#include "platform/kz_tr/tr.h"
#include "platform/norq_rmf/rm_messages.h"

namespace dmg {

namespace {

const char* const kTexts[kMsgCount] = {
    "Reserved: DO NOT USE!",
    "2632-001 Attribute \"%1$s\" cannot be specified when defining a new resource.\n",
    "2632-002 Attribute %1$s appears in request more than once.\n",
    "2632-003 Class name %1$s is not recognized by this resource manager.\n",
    "2632-004 Could not initialize control point for class %1$s.\n",
    "2632-005 Attribute \"%1$s\" must be specified when defining a new resource.\n",
    "2632-006 Domain name \"%1$s\" is already defined.\n",
    "2632-007 The specified domain name is not valid. The name cannot be the word 'IW' or contain the character '/'.\n",
    "2632-008 The specified domain name \"%1$s\" is too long.\n",
    "2632-009 Internal error, buffer is too small to hold /var/kz/cfg/clusters.\n",
    "2632-010 Input to a class action is not valid.\n",
    "2632-011 Port %1$d is in use.\n",
    "2632-012 Operation is not available since node is not online in a domain.\n",
    "2632-013 The operation is accepted only from a member node of the domain or from the root user on this node.\n",
    "2632-014 The value specified for %1$s is not valid. Valid range is between 1024 and 65000.\n",
    "2632-015 The name or identifier \"%1$s\" is not valid.\n",
    "2632-016 The domain identifier %1$s is already in use by domain %2$s.\n",
    "2632-017 The domain definition cannot be removed from node %1$s by the RemoveConfig action while the domain is not offline.\n",
    "2632-018 The public key that node %1$s presented is not the key of its host public key resource, or the node could not be reached over an authenticated session. Make sure the nodes trust each other's host keys.\n",
    "2632-019 Attribute %1$s can only be changed while the domain %2$s is offline on this node.\n",
    "2632-020 The online operation cannot be performed because the node is already online in domain %1$s\n",
    "2632-021 The online or offline operation cannot be performed because a state change is already in progress.\n",
    "2632-022 Input to action \"PropagateConfig\" is not valid.\n",
    "2632-023 The specified domain does not exist.\n",
    "2632-024 The following error was returned from the TAV subsystem while attempting to contact node %1$s during a start domain operation.:\n %2$s\n",
    "2632-025 A response was received from a \"PropagateConfig\" action for node %1$s that does not have a valid format.\n",
    "2632-026 Operation is not available since the node %1$s is not offline. Stop it first (resstop-api -s \"ZEQ.PeerNode::Name=='%1$s'\" in the peer domain's scope, KZ_MANAGEMENT_SCOPE=2) and remove it once its OpState is 2 (offline); a removal waits up to 90 seconds for a stop that is under way.\n",
    "2632-027 The request to bring the node online in domain %1$s cannot be completed due to its configuration being down level and attempts to synchronize it with other nodes have failed.\n",
    "2632-028 The communication group cannot be defined because there is an existing communication group with name \"%1$s\".\n",
    "2632-029 The communication group \"%1$s\" cannot be removed since it is still referenced by one or more network or serial interfaces.\n",
    "2632-030 Attribute \"%1$s\" has an invalid or out of range data value.\n",
    "2632-031 The communication group \"%1$s\" is undefined.\n",
    "2632-032 The communication group \"%1$s\" can not be assigned to the network interface, because another network interface from the same node already belongs to \"%1$s\" .\n",
    "2632-033 The node is offline in the domain %1$s. Force option must be specified to remove the domain definition from the offline node.\n",
    "2632-034 The subsystem %1$s ended %2$d times soon after it was started. Its log is in %3$s; how it ended is in the subsystem controller's log %4$s.\n",
    "2632-035 Reserved.\n",
    "2632-036 Reserved.\n",
    "2632-037 The NIM path \"%1$s\" is undefined or not accessible.\n",
    "2632-038 The NIM path \"%1$s\" is not executable by the user.\n",
    "2632-039 The domain %1$s cannot be removed. The domain may be in a transition pending state, or was just be removed by another command.\n",
    "2632-040 Node %1$s cannot be pinged and is therefore not reachable.\n",
    "2632-041 One or more node names must be specified when defining a new domain.\n",
    "2632-042 The file %1$s does not have a valid format.\n",
    "2632-043 The string \"%1$s\" could not be resolved into an IP address or name.\n",
    "2632-044 The domain cannot be created due to the following errors that were detected while harvesting information from the target nodes:\n",
    "2632-045 The domain cannot be created due to the following errors that were detected while placing the domain configuration on the target nodes:\n",
    "2632-046 The following errors were detected while attempting to find the latest configuration for the domain.  The domain cannot be brought online.\n",
    "2632-047 The following errors were detected while attempting to find the latest configuration for the domain.  However, these errors do not prevent the domain from being brought online.\n",
    "2632-048 The following errors were detected while attempting to send the start node operation to each node defined to the domain.\n",
    "2632-049 Invalid Online Criteria %1$d.\n",
    "2632-050 The target node cannot be brought online because it is online in another domain.\n",
    "2632-051 Reserved.\n",
    "2632-052 Reserved.\n",
    "2632-053 Reserved.\n",
    "2632-054 The requested operation failed due to the rejection from the resource class %1$s.\nMessage returned from the resource class: %2$s.\n",
    "2632-055 The requested operation failed because a subsystem that required configuration coordination returned an invalid response code %1$d.\n",
    "2632-056 The following error was returned from the TAV subsystem while attempting to retrieve a list of classes that require configuration coordination:\n%1$s\n",
    "2632-057 The requested configuration change is not allowed since it will result in network partition(s) that will prevent some nodes from being brought online.\n",
    "2632-058 An exit code of %1$d was returned from the command that builds the configuration file for dudavude rareduve. The error output from this command is: %2$s\n",
    "2632-059 The following problems were detected while successfully creating the domain. Nodes that could not be harvested will not be included in the new domain.\n",
    "2632-060 Reserved.\n",
    "2632-061 Reserved.\n",
    "2632-062 The input to the internal action %1$s is not valid.\n",
    "2632-063 Reserved.\n",
    "2632-064 The specified value of the force option is not valid or has the wrong data type.\n",
    "2632-065 The specified list of node numbers is not valid.\n",
    "2632-066 The specified list of node numbers contains out of range values or duplicate values.\n",
    "2632-067 This node is a duplicate of node %1$s and will not be included in the domain definition.\n",
    "2632-068 This node has the same internal identifier as %1$s and cannot be included in the domain definition.\n",
    "2632-069 The operation cannot be completed because the node is going offline or is already offline.\n",
    "2632-070 The operation cannot be completed because an error %1$s occurred when the node was joining to the domain.\n",
    "2632-071 The node cannot be added to the domain because the version of NORQ on the node is earlier than the version that is active in the domain.\n",
    "2632-072 The operation cannot be performed because a majority of nodes or configuration daemons is not currently active in the domain, or because the quorum of the domain is not currently satisfied.\n",
    "2632-073 The specified node number is not valid or is in use.\n",
    "2632-074 The following problems were detected while successfully adding nodes to the domain. Nodes that could not be harvested were not added to the domain.\n",
    "2632-075 This node has a duplicate IP address (%1$s) with node %2$s. The duplicate address will not be used. Correct the network configuration on one of the nodes or use -c option to perform the operation.\n",
    "2632-076 This node has a duplicate IP address (%1$s) which will not be used. The duplicate address will not be used. Correct the network configuration on one of the nodes or use -c option to perform the operation.\n",
    "2632-077 The following problems were detected while adding nodes to the domain. As a result, no nodes will be added to the domain.\n",
    "2632-078 The following error was returned from the TAV subsystem while attempting update the IP configuration:\n %1$s\n",
    "2632-079 This node is already defined to a cluster that is not compatible with a Peer Domain so it will not be included in the cluster definition.\n",
    "2632-080 A new critical resource owner cannot be accepted because the sub-domain does not have operational quorum.\n",
    "2632-081 The installed version of NORQ on the node is older than the active version in the cluster.\n",
    "2632-082 An operation to complete the migration to a new version of NORQ is already running.\n",
    "2632-083 The minimum version in the cluster is the same as the active version so there is no migration to complete.\n",
    "2632-084 The request to bring the domain online using the local configuration cannot be completed since the indicated node is already online with a different configuration version.\n",
    "2632-085 The ownership of tie breaker must be set to either 0(Deny ownership) or 1(Grant ownership).\n",
    "2632-086 The operation to specify ownership of the tie breaker device cannot be performed since the current tie breaker is not of type \"Operator\".\n",
    "2632-087 The operation to specify ownership of the tie breaker device cannot be performed when the domain is not in a tie situation.\n",
    "2632-088 The specified tie breaker \"%1$s\" is not valid or is unavailable.\n",
    "2632-089 The value specified for the OpQuorumOverride attribute is not valid.\n",
    "2632-090 The value specified for the CritRsrcProtMethod attribute is not valid.\n",
    "2632-091 The predefined tie breaker \"%1$s\" cannot be removed.\n",
    "2632-092 The active tie breaker cannot be removed.\n",
    "2632-093 The tie breaker type \"%1$s\" does not exist.\n",
    "2632-094 The type of tie breaker specified does not support heartbeating so the non-zero value specified for the heartbeat period is not valid.\n",
    "2632-095 The time value specified for attribute \"%1$s\" is larger than the maximum period allowed of %2$d seconds.\n",
    "2632-096 A tie breaker may not be modified while it is active.\n",
    "2632-097 The tie breaker cannot be defined because there is an existing tie breaker with name \"%1$s\".\n",
    "2632-098 The node name \"%1$s\" that is specified in the value for the NodeInfo attribute does not exist.\n",
    "2632-099 The node is not network accessible.\n",
    "2632-100 The node is network accessible but the subsystems on it cannot be reached.\n",
    "2632-101 The communication group cannot be defined because the name specified is reserved for internal use.\n",
    "2632-102 The following error was returned from the TAV subsystem while attempting to retrieve the state from node %1$s of another domain during the process of merging two sub-domains: %2$s\n",
    "2632-103 The operation cannot be completed because it requires at least NORQ version %1$s but only version %2$s is active in the domain.\n",
    "2632-104 An exit code of %1$d was returned from the command that defines or undefines the dudavude rareduve subsystem. The error output from this command is: %2$s\n",
    "2632-105 An exit code of %1$d was returned from the command that defines or undefines the rudor adururer subsystem. The error output from this command is: %2$s\n",
    "2632-106 The fields DeviceInfo(%1$s) or NodeInfo(%2$s) of ZEQ.TieBreaker are not configured correctly.\n",
    "2632-107 Required memory could not be allocated during the tie-breaker operation.\n",
    "2632-108 Tie-Breaker device %1$s is not found or unable to access (status %2$d).\n",
    "2632-109 Reserved.\n",
    "2632-110 The operation was rejected by one or more nodes, probably because one or more resources are online or there was an error encountered in determining if any resources are online.\n",
    "2632-111 The operation was rejected by one or more nodes because the updates could not be applied.\n",
    "2632-112 An error code of %1$d was returned from the dudavude rareduve while enabling or disabling deadman switch for critical resources activation or deactivation.\n",
    "2632-113 The target node %1$s is not defined in domain %2$s\n",
    "2632-114 The operation cannot be performed because a majority of nodes or configuration daemons is not currently contacted.\n",
    "2632-115 The following errors were detected while attempting to synchronize the latest configuration for the domain.  The domain cannot be synchronized.\n",
    "2632-116 The specified QuorumType is not valid.\n",
    "2632-117 The specified QuorumType cannot be supported because the version of NORQ on a node is earlier than \"%1$s\".\n",
    "2632-118 A mkkpdomain operation is already executing on node %1$llx.\n",
    "2632-119 The target node %1$llx cannot be brought online because it is not defined in the domain.\n",
    "2632-120 The target node id (%1$llx) is not same as the defined node id (%2$llx) in peer domain.\n",
    "2632-121 The action \"SetQuorumState\" is not available for the given domain.\n",
    "2632-122 %1$s: The following error was returned from the TieBreaker subsystem: \n       %2$s",
    nullptr,  // 123: none
    "2632-124 The node was online in domain %1$s alone, without quorum, and every other node of the domain is offline: it follows them offline.\n",
    nullptr,  // 125: no longer used
    nullptr,  // 126: none
};

const kz_msg_table_t kTable = {kCatalog, kSet, kMsgCount, kTexts, "Bad message id for message set DomainMgr_set"};

norq_rmf::RMMessages g_messages{kTable, __FILE__, __LINE__};

constexpr int kDebugRecord = 392;

}  // namespace

const kz_msg_table_t& messages() { return kTable; }
const char* text(int msg) { return g_messages.text(msg); }

void set_trace(norq_base::CTraceComponent* component) { g_messages.setTrace(component); }
norq_base::CTraceComponent* trace() { return g_messages.trace(); }

void trace_error(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_messages.vtrace(0, 1, "", fmt, ap);
  va_end(ap);
}

void trace_info(int level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_messages.vtrace(1, level, "", fmt, ap);
  va_end(ap);
}

int chkdbglevel(int level) {
  if (level == 0) return 1;
  norq_base::CTraceComponent* t = trace();
  return t && level <= t->getLevel(2) ? 1 : 0;
}

int debugf(int level, const char* fmt, ...) {
  if (!trace() || !chkdbglevel(level)) return 0;
  va_list ap;
  va_start(ap, fmt);
  tr_record_vfmt_string_1(kComponent, kDebugRecord, fmt, ap);
  va_end(ap);
  return 0;
}

void trace_point(int recordId) {
  if (norq_base::CTraceComponent* t = trace()) t->recordId(1, 1, recordId);
}

void trace_point(int recordId, const char* fmt, ...) {
  norq_base::CTraceComponent* t = trace();
  if (!t || !t->isOn(1, 1)) return;
  va_list ap;
  va_start(ap, fmt);
  tr_record_vfmt_string_1(t->getId(), recordId, fmt, ap);
  va_end(ap);
}

void trace_point_at(int level, int recordId, const char* fmt, ...) {
  norq_base::CTraceComponent* t = trace();
  if (!t || !t->isOn(1, level)) return;
  va_list ap;
  va_start(ap, fmt);
  tr_record_vfmt_string_1(t->getId(), recordId, fmt, ap);
  va_end(ap);
}

void trace_error_point(int recordId, const char* fmt, ...) {
  norq_base::CTraceComponent* t = trace();
  if (!t || !t->isOn(0, 1)) return;
  va_list ap;
  va_start(ap, fmt);
  tr_record_vfmt_string_1(t->getId(), recordId, fmt, ap);
  va_end(ap);
}

void trace_debug_point(int level, int recordId, const char* fmt, ...) {
  norq_base::CTraceComponent* t = trace();
  if (!t || !t->isOn(2, level)) return;
  va_list ap;
  va_start(ap, fmt);
  tr_record_vfmt_string_1(t->getId(), recordId, fmt, ap);
  va_end(ap);
}

void trace_data(int recordId, const void* data, std::size_t length) {
  if (!trace() || !data) return;
  tr_record_data_1(kComponent, recordId, 1, data, length);
}

void trace_point_items(int recordId, const void* a, std::size_t aLength, const void* b, std::size_t bLength) {
  norq_base::CTraceComponent* t = trace();
  if (!t || !t->isOn(1, 1)) return;
  tr_record_data_1(t->getId(), recordId, 2, a, aLength, b, bLength);
}

void trace_cu_error(const char* function, const cu_error_t* err) { g_messages.record(function, err); }

cu_error_t* vpkg_error(int errorId, int msgId, const char* function, va_list ap) {
  return g_messages.vpkgError(errorId, msgId, function, ap);
}

cu_error_t* pkg_error(int errorId, int msgId, const char* function, ...) {
  va_list ap;
  va_start(ap, function);
  cu_error_t* e = vpkg_error(errorId, msgId, function, ap);
  va_end(ap);
  return e;
}

void DMGException(const char* function, unsigned line, const char* file, int errorId, int msgId, ...) {
  va_list ap;
  va_start(ap, msgId);
  cu_error_t* e = vpkg_error(errorId, msgId, function, ap);
  va_end(ap);
  DMGError x(function, static_cast<int>(line), file, e);
  cu_rel_error_1(e);
  throw x;
}

void DMGException(const char* function, unsigned line, const char* file, const cu_error_t* err) {
  trace_cu_error(function, err);
  throw DMGError(function, static_cast<int>(line), file, err);
}

}  // namespace dmg
