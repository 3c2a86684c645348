// Writing and reading the shared security record (layout in security_record.h).
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pulsard/signing/security_record.h"

// Writes the whole record with the given sequence number into out. A key
// length above 256 is written as 0 with a zero field.
void encode_security_record(const SecurityRecord& record, std::uint32_t sequence_number,
                            std::uint8_t out[kSecurityRecordSize]);

// Reads a record of n bytes. False when n is short of the record or a stored
// length exceeds its field.
bool decode_security_record(const std::uint8_t* bytes, std::size_t n, SecurityRecord& record,
                            std::uint32_t& sequence_number);
