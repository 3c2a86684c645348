// Converting peer records and the commands they carry from the other byte
// order, in place. Each converter reverses the byte order of the fields its
// record has (u16 two bytes, u32 four, u64 eight); strings and other bytes stay
// as they are. Counts and offsets are read after their own conversion. Every
// converter is bounded by the length it is given: a record, count or offset
// that runs past it gives kMalformed (the record may then be half converted
// and must be dropped). Any thread.
//
// Commands (convert_commands, by the command kind of the peer command record):
//  4  a resource-manager command group: header words 0 to 32, 40 and 48 (not
//     36, 44, 52), the command offsets at 56 + 8i, then each command: its u32
//     length and u16 code (0x4001 to 0x4024, else kCannotConvert) and the
//     fields its code gives (below). The shared data (select text) and the
//     sender's target list are left as they are.
//  1  registration: u32 at 0 to 24 and 32 to 44 (count n at 44), n u32 from 48;
//     the byte at 28 is the kind letter.
//  2  dynamic attribute query: u32 at 0 (end), 4, 8, 16 (start), 20 (n); n u32
//     from 24; every u32 from the start offset to the end offset.
//  3  definition query: u32 at 0 to 16, 24, 28 (n), n u32 from 32; the byte at
//     20 is the kind letter.
//  6, 7 select and monitor: u32 at 0, 4, 8, 12; u16 at 16.
//  8, 10 unregister: u32 at 0 to 16.
//  9  validate handles: u32 at 0, 4, 8, 12, 20 (n); n entries of 16 bytes from
//     24: u16 at 0, u16 at 2, u32 at 8.
//  11 event query: u32 at 0 to 16 and 24; the byte at 20 is the kind letter.
//  5 and others: kCannotConvert.
// Kind letters are single bytes, written and read as such.
//
// Resource-manager commands (offsets from the command start; value slots are
// converted by their data type, anchors counting from the command's data area,
// whose offset is the u32 at 8, length the u32 at 12):
//  0x4001 validate: n at 8, n handles from 12. 0x4002 bind classes: n at 8, u16
//  at 12, n u16 from 14. 0x4003 unbind classes: n at 8, n u16 from 14. 0x4004 to
//  0x4007, 0x400f, 0x4012, 0x4019, 0x401b, 0x4022: header only. 0x4008 define
//  constraint: u32 8, handle 12, u32 32, handle 36, u32 56, 60, 64 (n), n handles
//  from 68. 0x4009: u32 8. 0x400a: n at 8, n {u32, handle, handle} from 12.
//  0x400b bind resources: n at 8, n {handle, u32} from 12. 0x400c: n at 8, n u32.
//  0x400d define: u32 8, 12, 16 (type), 20, 32 (n), 36; value at 24; n entries
//  {u32 id, u32 type, value} from 40. 0x400e undefine: u32 8, 12, 16 (type), 20,
//  32 (n); value at 24; n handles from 36. 0x4010: u32 8, 12. 0x4011 action: u32
//  8, 12, 16, 20, 24 (type), 28; value at 32. 0x4013: n at 8, n u32. 0x4014 set:
//  u32 8, 12, 16 (n), 20; n entries from 24. 0x4015 online: as 0x400d's words,
//  n u64 node ids from 40, value at 24. 0x4016 offline, 0x401d: u32 8 to 28
//  (type at 24), value at 32. 0x4017 reset, 0x401a, 0x401c: u32 8, 12, 16 (type),
//  20, value at 24. 0x4018: u32 8. 0x401e, 0x401f: n at 8, n u32. 0x4020 start
//  monitor: u16 8, 10, n at 12, n {u32, u32} from 16. 0x4021: u16 8, 10, n at 12,
//  n u32 from 16. 0x4023 start match set: u64 8 (the match set's id), u32 16.
//  0x4024: u64 8.
//
// Values (convert_value, an 8-byte slot of a data type): int32, uint32, float32
// the first u32; int64, uint64, float64 the u64; 0, 1 and types above 22
// nothing; pointer types both u32 (offset, length), an offset 0xFFFFFFFF ends
// there, else at the area offset: string nothing, binary its u32 length, handle
// its 20 bytes, structured data u32 count n and the u32 after it then n elements
// {u32 type, u32, slot by that type}, arrays u32 count n and the u32 after it
// then n slots of the element type; serialized byte strings (12):
// kCannotConvert. Nesting stops at four levels (kMalformed). Nested anchors
// count from the same area as the outer one. A byte is never converted twice:
// a value that two anchors share is converted once, and a field that overlaps
// one already converted is kMalformed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/tav_peer/peer_format.h"
#include "proto/tav_peer/reassembly.h"

namespace tpeer {

// Records, each within `len` bytes.
int convert_pmc(std::uint8_t* rec, std::size_t len);
int convert_locinfo(std::uint8_t* rec, std::size_t len);
int convert_credinfo(std::uint8_t* rec, std::size_t len);
int convert_prh(std::uint8_t* rec, std::size_t len);
int convert_prt(std::uint8_t* rec, std::size_t len);
int convert_rh(std::uint8_t* array, std::size_t n, std::size_t len);
int convert_pmr(std::uint8_t* array, std::size_t n, std::size_t len);
int convert_psr(std::uint8_t* rec, std::size_t len);
int convert_prr(std::uint8_t* rec, std::size_t len);
int convert_ppdr(std::uint8_t* rec, std::size_t len, bool long_form);
int convert_pav(std::uint8_t* rec, std::size_t len);
int convert_pclr(std::uint8_t* rec, std::size_t len);
int convert_pfc(std::uint8_t* rec, std::size_t len);
int convert_cdef(std::uint8_t* rec, std::size_t len);

// The argument section of a peer command of `kind`.
int convert_commands(std::uint8_t* section, std::size_t len, std::uint8_t kind);
// One resource-manager command (from its 8-byte header on).
int convert_rm_command(std::uint8_t* cmd, std::size_t len);
// One value slot at `slot` of a data `type` with anchors into [area, area + area_len).
int convert_value(std::uint8_t* slot, std::uint32_t type, std::uint8_t* area, std::size_t area_len);

// The records of every fragment of a received message of kinds 3 to 10 whose
// headers are already in host order (kinds 1 and 2 are converted by their
// readers): select-and-monitor record and handles, reject, peer-domain records,
// active version, class list, fetch, class-definition reply headers.
int convert_message(Message* m);

}  // namespace tpeer
