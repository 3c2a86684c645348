/*
 * Turns provider ids and protocol tokens into fixed-width byte records and back, each field at its
 * set offset. The layout-taking ReadProviderId and WriteProviderId pick the 6-byte form for layout
 * 1 and the 8-byte form for any other number. Reads and writes use host order, so the swap
 * functions must run on a foreign record before it is read, and only once, since a second swap
 * undoes the first.
 */
#include "peergrpd/messages/id_record_codec.h"

#include "peergrpd/messages/host_fields.h"
#include "peergrpd/messages/id_record_format.h"

namespace idwire {

void WriteProviderId1(const SProviderId& id, std::uint8_t* out) {
  id.Flatten(out + kIdInstance, out + kIdNode);
  hf::wr16(out + kIdSerial, id.providerSerial);
}

void WriteProviderId2(const SProviderId& id, std::uint8_t* out) {
  // Flatten is given the place of the client level only, so the other level's offset has to be
  // tied to it here.
  static_assert(kIdSuppLevel == kIdClientLevel + 1, "the two level bytes follow each other");
  id.Flatten(out + kIdInstance, out + kIdNode, out + kIdSerial, out + kIdClientLevel);
}

SProviderId ReadProviderId2(const std::uint8_t* in) {
  return SProviderId(hf::rd16(in + kIdNode), hf::rd16(in + kIdInstance), hf::rd16(in + kIdSerial),
                     in[kIdClientLevel], in[kIdSuppLevel]);
}

SProviderId ReadProviderId1(const std::uint8_t* in) {
  std::uint16_t serial = hf::rd16(in + kIdSerial);
  // The low bit decides: serial 6 gives level 1, serial 7 gives ourSuppExpelLevel.
  auto clientLevel = static_cast<std::uint8_t>((serial & 1) ? ourSuppExpelLevel : 1);
  return SProviderId(hf::rd16(in + kIdNode), hf::rd16(in + kIdInstance), serial, clientLevel,
                     static_cast<std::uint8_t>(ourSuppVersion));
}

SProviderId ReadProviderId(const std::uint8_t* in, int layout) {
  return layout == 1 ? ReadProviderId1(in) : ReadProviderId2(in);
}

void WriteProviderId(const SProviderId& id, std::uint8_t* out, int layout) {
  if (layout == 1)
    WriteProviderId1(id, out);
  else
    WriteProviderId2(id, out);
}

void WriteProtocolToken(const SProtocolToken& t, std::uint8_t* out) {
  t.Flatten(out + kTokenSequence, out + kTokenLevel);
}

SProtocolToken ReadProtocolToken(const std::uint8_t* in) {
  // Keeps the low 16 bits, so 0x0000FFFF comes back as sequence 0xFFFF.
  return SProtocolToken(static_cast<std::uint16_t>(hf::rd32(in + kTokenSequence) & 0xFFFFu),
                        hf::rdi32(in + kTokenLevel));
}

void SwapProviderId(std::uint8_t* p) {
  hf::swap16(p + kIdInstance);
  hf::swap16(p + kIdNode);
  hf::swap16(p + kIdSerial);
}

void SwapProtocolToken(std::uint8_t* p) {
  hf::swap32(p + kTokenSequence);
  hf::swap32(p + kTokenLevel);
}

}  // namespace idwire
