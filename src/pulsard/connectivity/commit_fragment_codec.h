// Encoding and decoding of commit fragments and their acknowledgements (layouts in
// commit_fragment_wire.h). Decoders check every length against the bytes that came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pulsard/connectivity/commit_fragment_wire.h"
#include "hb_common/util/byte_order.h"

// Header and piece, in host order.
std::vector<std::uint8_t> encode_commit_fragment(const commit_fragment_hdr& h, const std::uint8_t* piece);
// The header and where the piece starts; false when the body is shorter than the
// header or than the piece it announces.
bool decode_commit_fragment(const std::uint8_t* data, std::size_t len, ByteOrder order, commit_fragment_hdr& h,
                            const std::uint8_t*& piece);

std::vector<std::uint8_t> encode_commit_fragment_ack(const commit_fragment_ack& a);
// false when num_frags is above 100 or the intervals are not all there.
bool decode_commit_fragment_ack(const std::uint8_t* data, std::size_t len, ByteOrder order, commit_fragment_ack& a);
