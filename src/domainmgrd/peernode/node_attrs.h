// Persistent attributes of one node resource set by a client (Name,
// CritRsrcProtMethod): never written on the node asked alone. The request
// goes to the daemon group's leader, is checked there against the domain's
// active version and the values the attribute accepts, and is proposed to the
// daemon group as one resource change of the node; every online node applies
// and commits it (the node resource's callbacks follow it), so each node's
// configuration version stays the domain's. A refused request changes
// nothing anywhere. Threads: framework request threads.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace dmg {

// Checks the values of a set request in order with `one` (the first rule a
// value breaks, given the ids accepted before it, or none): one error per
// value, all none when the request may go ahead. Once a value fails, every
// value accepted before it and every one after it gets the framework's
// "not processed" (0x18026). The caller releases the errors.
std::vector<cu_error_t*> checkValuesInOrder(
    const rm_attribute_value* values, unsigned count, const char* fn,
    const std::function<cu_error_t*(const rm_attribute_value&, const std::set<int>& accepted)>& one);

class Domain;
class DomainChangeLocks;

// The opening both set requests of the node class share: 2632-012 without an
// online domain, then the control lock taken into `locks`, 2632-072 without
// configuration quorum (each answered for the first value's id and the
// response completed), then the redirect to the daemon group's leader once
// the active version reaches what `need` gives (0: any). Returns the domain
// to go on with, or null when the request is answered. `what` names the
// request in the redirect's trace.
Domain* openNodeAttrSet(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count,
                        std::optional<DomainChangeLocks>& locks, norq_rmf2v::RMRmcp* rmcp,
                        const std::function<norq_version_t(Domain*)>& need, const std::string& what, const char* fn);

// Answers every value with its error and completes the response when any
// value was refused (true); releases the errors either way.
bool answerRefusedValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count,
                         std::vector<cu_error_t*>& errs);

// Answers the first value's id with `e` (released).
void answerFirstValue(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count,
                      cu_error_t* e);

// What the checks of one request read of the domain and the resource.
struct NodeAttrContext {
  norq_version_t activeVersion = 0;
  std::string activeText;
  // 0, or the framework's common error for an id the resource's variety lacks.
  std::function<int(int id)> varietyError;
};

// The request's checks: an id above 9 (0x10006), an id given twice (2632-002),
// one the variety lacks (0x10015), a read-only one (0x10005), another data
// type (0x10014); CritRsrcProtMethod needs an active version above 2.3.0.9
// (2632-103) and a value of 0 to 6 (2632-090).
std::vector<cu_error_t*> checkNodeAttrs(const rm_attribute_value* values, unsigned count, const NodeAttrContext& ctx);

// The version the active one must reach for the request to be handed to the
// leader (0: any): 2.3.0.10 in a domain of mixed versions when it sets
// CritRsrcProtMethod. Below it the node asked checks (and refuses) it itself.
norq_version_t nodeAttrsRoutingVersion(const rm_attribute_value* values, unsigned count, bool mixedVersions);

class PeerNodeRcp;

// The node resource's set request: 2632-012 without an online domain,
// 2632-072 without configuration quorum (each for the first value's id), the
// redirect to the leader, the checks, then the change proposed under the lock
// pair; the group's refusal is the first value's error. Completes the
// response (a redirect ends it there).
void setNodeAttrs(PeerNodeRcp* n, norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count);

}  // namespace dmg
