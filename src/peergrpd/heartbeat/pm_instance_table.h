// The instance numbers of one adapter-membership group's adapters when the
// group wants alias data: per node a counter of the last instance number
// handed out (never going back), and per adapter incarnation that is a
// member the instance number it got. 128 buckets by the low 7 bits of the
// node number. Dispatch thread only.
#pragma once

class TraceStream;

#include <cstdint>
#include <list>
#include <vector>

class PMInstanceTable {
 public:
  static constexpr unsigned int nodeHashSlots = 128;
  static constexpr std::uint16_t kNoInstance = 0xFFFF;

  // The incarnation's instance: a repeat keeps its number, a new one gets
  // the node's next number.
  std::uint16_t Insert(std::uint32_t incarnation, std::uint16_t node);
  // The dying incarnation's instance, kNoInstance when it was not a member.
  std::uint16_t Delete(std::uint32_t incarnation, std::uint16_t node);
  // One line per node record, at the stream's level; or on the daemon's
  // trace at the given level.
  void Write(TraceStream& ts) const;
  void Write(unsigned int level) const;

 private:
  struct Incarnation {
    std::uint32_t hbIncarnation;
    std::uint16_t adaptInstance;
  };
  struct Node {
    std::uint16_t nodeNumber;
    std::uint16_t nodeInstance;
    std::list<Incarnation> incarnations;
  };
  std::vector<std::list<Node>> buckets = std::vector<std::list<Node>>(nodeHashSlots);
};
