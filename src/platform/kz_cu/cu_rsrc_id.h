// Resource ids (four 32-bit words) as text.
//
// Decision taken for this stand-in: the text is 22 characters of the
// alphabet "0-9 A-Z a-z _ ." (6 bits each, most significant first; the first
// character carries only the top two bits, so it is a digit 0-3 and a text
// never starts with '.'): it names directories and list-file lines, so it
// holds no '-', '/' or blank.
#pragma once

#include <cstdint>

struct kz_resource_handle_t;

#define CU_RSRC_ID_TEXT_LENGTH 22

// Writes the 22 characters and a NUL to out (23 bytes). Returns out.
char* cu_rsrc_id_to_string_1(const std::uint32_t ids[4], char* out);
// The inverse; 0, or CU_ERR_INVALID (ids zeroed, the thread's error set) for a
// text that is not 22 characters of the alphabet or whose first one is above 3.
int cu_rsrc_id_from_string_1(const char* text, std::uint32_t ids[4]);

// A new handle of class `classId` for a resource of the cluster whose
// resource id begins with `clusterId1`: id1 is that word, so the handle names
// its cluster; id2 to id4 make it unique (id3 with its top bit set, as the
// cluster's own handle has it). Always 0.
//
// Decision taken for this stand-in: id2 and id4 are random, id3 mixes the
// time with a process-wide counter; location 0, node id not present.
int cu_mk_resource_handle_icid_1(std::uint16_t classId, std::uint32_t clusterId1, kz_resource_handle_t* out);
