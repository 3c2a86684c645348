// The start of a domain that a client asked of this node and that has not
// ended yet ("<cfg>/DomainMgr.starting": the domain's identifier, the online
// criterion, the time limit of the search and the quorum type of the start,
// on one line). A manager that ends before the start does (killed, or ended
// after a failure) leaves it; the next one takes the start up again, so the
// other nodes are started too and not only this one.
//
// The file is replaced whole (a temporary file and a rename); a reader takes
// only a line whose identifier is a domain identifier and whose numbers are
// in range. Any thread; no lock (one start runs at a time: the state-change
// mark).
#pragma once

#include <cstdint>
#include <string>

namespace dmg {

struct StartRecord {
  std::string domainId;
  std::uint32_t criterion = 1;  // 1 to 3
  std::uint32_t timeLimit = 0;  // seconds
  std::uint32_t quorumType = 0;
};

std::string startRecordFile();
// Written at the start's beginning; a failure is traced (the start goes on).
void writeStartRecord(const StartRecord& r);
// False when there is none, or none that reads as one.
bool readStartRecord(StartRecord* r);
void removeStartRecord();

// Written while it lives, removed when it goes.
class StartUnderWay {
 public:
  explicit StartUnderWay(const StartRecord& r) { writeStartRecord(r); }
  ~StartUnderWay() { removeStartRecord(); }
  StartUnderWay(const StartUnderWay&) = delete;
  StartUnderWay& operator=(const StartUnderWay&) = delete;
};

}  // namespace dmg
