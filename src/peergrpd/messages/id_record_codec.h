// Encoders and decoders of the identity records (id_record_format.h), in
// host order: writers stamp this daemon's order and receivers convert before
// the group layer reads. The caller has checked the room. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "peergrpd/messages/id_record_format.h"
#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/messages/provider_id.h"

namespace idwire {

void WriteProviderId2(const SProviderId& id, std::uint8_t* out);
// Level-1 form: no level bytes.
void WriteProviderId1(const SProviderId& id, std::uint8_t* out);
SProviderId ReadProviderId2(const std::uint8_t* in);
// Level-1 ids have no levels: client level 2 for an odd serial, else 1; the
// client-layer level is this daemon's own.
SProviderId ReadProviderId1(const std::uint8_t* in);
// By message layout (1: the 6-byte form, else the 8-byte form).
SProviderId ReadProviderId(const std::uint8_t* in, int layout);
void WriteProviderId(const SProviderId& id, std::uint8_t* out, int layout);
inline std::size_t ProviderIdSize(int layout) { return layout == 1 ? kProviderId1Size : kProviderId2Size; }

void WriteProtocolToken(const SProtocolToken& t, std::uint8_t* out);
SProtocolToken ReadProtocolToken(const std::uint8_t* in);

// Swaps the 16- and 32-bit fields of a record written in the other order.
void SwapProviderId(std::uint8_t* p);  // the three 16-bit fields (both forms)
void SwapProtocolToken(std::uint8_t* p);

}  // namespace idwire
