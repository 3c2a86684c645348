// The name server's table of group numbers: slot i belongs to group number
// i + 1 and holds the incarnation last used for that number and the directory
// entry that holds it now. One instance, gNsAnchor, filled only in the daemon
// that is (or is becoming) the name server.
//
// The table grows in steps of 16 slots and never shrinks; its slot count is a
// 16-bit number, so it holds at most kMaxSlots slots (group numbers 1 to
// 65520). It never owns the entries. Dispatch thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"

class NsGroup;
class TraceStream;

class NsAnchor {
 public:
  enum ELocateErrorFlag { kReportAllErrors = 0, kHighGroupIdOK = 1 };

  static constexpr unsigned int kGrowth = 16;
  static constexpr unsigned int kMaxSlots = 65520;

  explicit NsAnchor(unsigned short n = 0);
  virtual ~NsAnchor() = default;
  NsAnchor(const NsAnchor&) = delete;
  NsAnchor& operator=(const NsAnchor&) = delete;

  // The lowest free number, its incarnation stepped up; 0, or -1 (traced,
  // token untouched) when every number up to the limit is taken.
  int AllocateNewGroupId(NsGroup* nsGroup, GroupId& token);
  // The number and incarnation of gid, which must be set, not 0, not above
  // the limit and free (ValidDumpedGroupId says so); 0.
  int AllocateGroupId(NsGroup* nsGroup, GroupId gid);
  // 0, or -1 (traced) for a token that holds no slot.
  int ReleaseGroupId(GroupId token);
  NsGroup* Locate(const char* name);
  NsGroup* Locate(GroupId token, ELocateErrorFlag flag);
  NsGroup* Locate(unsigned short groupNum);
  void IncrementGroupIncarnationNumber(GroupId& groupId);
  void DecrementGroupIncarnationNumber(GroupId& groupId);
  // A node left the domain: every entry loses it (entries may be deleted).
  void Delete(NodeNum node);
  // The directory at level 0x10: message 55, or message 56 and one line per entry.
  void Display();

  unsigned int Slots() const { return max; }
  SequenceNum SlotIncarnation(unsigned int groupNum) const;
  // Whether a group id from outside (a dump) can take a slot of the table.
  static bool ValidDumpedGroupId(GroupId gid);
  // Entries in slot order (for status displays and tests).
  std::vector<NsGroup*> Entries() const;
  // Empties the table (tests).
  void Reset();

 private:
  struct NsAnchorElement {
    SequenceNum incarnationNumber = SequenceNum(0);
    NsGroup* nsGroup = nullptr;
  };
  void growTo(unsigned int slots);

  unsigned short max = 0;
  std::vector<NsAnchorElement> nsa;
};

extern NsAnchor gNsAnchor;

TraceStream& operator<<(TraceStream& ts, NsAnchor::ELocateErrorFlag f);
