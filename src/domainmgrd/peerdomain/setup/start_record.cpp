/*
 * Keeps a one-line record of a domain start for as long as a StartUnderWay object lives: its
 * constructor writes the line and its destructor unlinks the file. Reading gives back a fully
 * checked record or nothing.
 */
#include "domainmgrd/peerdomain/setup/start_record.h"

#include <unistd.h>

#include <sstream>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/base/names.h"
#include "domainmgrd/messages/dmg_messages.h"

namespace dmg {

std::string startRecordFile() { return cfg_path("DomainMgr.starting"); }

void writeStartRecord(const StartRecord& r) {
  std::ostringstream o;
  o << r.domainId << ' ' << r.criterion << ' ' << r.timeLimit << ' ' << r.quorumType << '\n';
  try {
    write_file_replace(startRecordFile(), o.str(), 0644);
  } catch (const std::exception& e) {
    trace_error("the start of domain %s is not recorded: %s", r.domainId.c_str(), e.what());
  }
}

bool readStartRecord(StartRecord* r) {
  std::string text;
  if (!read_small_file(startRecordFile(), 256, &text)) return false;
  std::istringstream in(text);
  // Filled apart from *r, so a false return leaves the caller's record as it was.
  StartRecord got;
  // Signed and wide on purpose: a limit of -5 stays -5 and fails the range test, where reading
  // into a uint32_t would wrap it to 4294967291.
  long long criterion = -1, limit = -1, quorum = -1;
  if (!(in >> got.domainId >> criterion >> limit >> quorum)) return false;
  if (!is_peer_domain_id(got.domainId.c_str()) || criterion < 1 || criterion > 3 || limit < 0 ||
      limit > 0x7fffffffLL || quorum < 0 || quorum > 3)
    return false;
  got.criterion = static_cast<std::uint32_t>(criterion);
  got.timeLimit = static_cast<std::uint32_t>(limit);
  got.quorumType = static_cast<std::uint32_t>(quorum);
  *r = got;
  return true;
}

void removeStartRecord() { ::unlink(startRecordFile().c_str()); }

}  // namespace dmg
