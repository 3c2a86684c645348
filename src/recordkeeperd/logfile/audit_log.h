// The audit log file: the mapped file (norq_base::CMemMap) with the log's
// application header {magic, last sequence number, oldest and newest record}
// and its records linked from oldest to newest in Time order (equal times in
// the order they were linked). Reads of a position are checked: a position
// whose block header does not lie inside the map reads as no record.
//
// Not thread-safe: the owner holds its log lock around every call (readers
// shared, writers exclusive). Addresses into the map are good only until the
// next allocation or compaction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/norq_base/c_mem_map.h"

namespace recordkeeper {

class LogFile {
 public:
  // Opens (creating when missing) the mapped file; throws norq_base::CException
  // when it cannot, or when the file's own header is not a map's (the caller
  // then rescues records from the raw bytes).
  explicit LogFile(const std::string& path);
  const std::string& path() const { return path_; }
  norq_base::CMemMap& map() { return *map_; }
  const norq_base::CMemMap& map() const { return *map_; }

  std::uint32_t magic() const;
  std::int64_t lastSeq() const;
  void setLastSeq(std::int64_t v);
  std::uint32_t oldest() const;
  std::uint32_t newest() const;
  void setOldest(std::uint32_t pos);
  void setNewest(std::uint32_t pos);
  // Writes the header of an empty current-format log with a last sequence number.
  void initHeader(std::int64_t lastSeq);

  // The block at a position when its 20-byte header and the five common slots
  // lie inside the map (null otherwise).
  unsigned char* block(std::uint32_t pos) const;
  // The room of the allocated block at `pos` (its size less the map's block
  // header), 0 when `pos` is not an allocated block.
  std::uint32_t room(std::uint32_t pos) const;
  // Whether the block at `pos` is a whole current-format record: magic, a body
  // length that fits its block. (Its fields are checked by their reader.)
  bool isRecord(std::uint32_t pos) const;

  std::uint32_t newer(std::uint32_t pos) const;
  std::uint32_t older(std::uint32_t pos) const;
  std::uint32_t length(std::uint32_t pos) const;
  std::int64_t time(std::uint32_t pos) const;
  std::uint32_t subsystem(std::uint32_t pos) const;
  std::int64_t seq(std::uint32_t pos) const;
  std::uint32_t category(std::uint32_t pos) const;
  std::uint32_t templateId(std::uint32_t pos) const;

  // Links a new record by its Time: after every record whose Time is at or
  // before it (walking from the newest end, so records in time order cost one
  // comparison).
  void linkByTime(std::uint32_t pos);
  // Appends a record at the newest end.
  void linkNewest(std::uint32_t pos);
  // Unlinks a record, clears its magic and body length and frees its block.
  void remove(std::uint32_t pos);
  // Seals a written record: magic, body length and checksum.
  void seal(std::uint32_t pos, std::uint32_t length);
  // Whether a record's stored checksum matches its body.
  bool checksumOk(std::uint32_t pos) const;

  // Allocates a block of `size` bytes and returns its position (0 when none).
  std::uint32_t allocate(std::uint32_t size, bool mayGrow);

 private:
  std::string path_;
  std::unique_ptr<norq_base::CMemMap> map_;
};

}  // namespace recordkeeper
