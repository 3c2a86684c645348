// The tuning file (tuning_file_format.h): its text, the file written for a
// domain's versioned update and recorded in it, and a bounded reader. Any
// thread.
#pragma once

#include <optional>
#include <string>

#include "domainmgrd/records/domain_records.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

// The defaults of a new domain: -1, -1, 0, -1, -1.
NORQParamsInfo defaultNORQParams();

std::string formatNORQParamsFile(const NORQParamsInfo& info);

// "<var>/<domain id>/cfg/norqparams.new"; raises norq_rmf::RMOperError
// ("fopen", EINVAL) for an id that is no safe file name.
std::string norqParamsFilePath(const char* domainId);

// Writes the file for the domain `domainId` and returns its path (the
// caller hands it to the versioned update and removes it). Raises
// norq_rmf::RMOperError naming the failing step.
std::string updateNORQParamsFile(const NORQParamsInfo& info, const char* domainId);

// Writes the file for the domain `domainId` (as updateNORQParamsFile) and
// makes it the versioned update's replicated file object 7 (every node's
// commit writes it as "<var>/<id>/cfg/norq.params"); the written file goes
// again on every path. Raises what the write or the update raises.
void recordNORQParamsFile(const NORQParamsInfo& info, norq_rmf2v::RMVerUpd* vu, const std::string& domainId);

// The values of a tuning file's text; none when it is malformed (`why`, when
// given, says what was wrong).
std::optional<NORQParamsInfo> parseNORQParamsFile(const std::string& text, std::string* why = nullptr);

}  // namespace dmg
