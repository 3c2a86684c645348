/*
 * Builds, compares, writes and prints the identity of a group member. The shorter constructors
 * fill in levels or draw a new serial and then delegate to the one that sets every field. Two flat
 * forms exist: a short one with instance and node, and a longer one that adds serial and levels.
 * Comparison and the trace output each leave some fields out, so equal ids or equal trace text do
 * not prove that all fields agree.
 */
#include "peergrpd/messages/provider_id.h"

#include <ostream>

#include "peergrpd/messages/host_fields.h"
#include "peergrpd/messages/id_record_codec.h"
#include "peergrpd/messages/id_record_format.h"
#include "peergrpd/runtime/trace_stream.h"

SProviderId::SProviderId()
    : GSTopObject("SProviderId_1"),
      providerNode(gMyNodeId.nodeNum),
      providerInstance(0xFFFF),
      providerSerial(0),
      providerClientLevel(static_cast<std::uint8_t>(ourSuppVersion)),
      providerSuppLevel(static_cast<std::uint8_t>(ourSuppVersion)) {}

SProviderId::SProviderId(NodeNum node, ProviderInstance instance, std::uint16_t serial,
                         std::uint8_t clientLevel, std::uint8_t suppLevel)
    : GSTopObject("SProviderId_2"),
      providerNode(node),
      providerInstance(instance),
      providerSerial(serial),
      providerClientLevel(clientLevel),
      providerSuppLevel(suppLevel) {}

// With three arguments the last one is the serial, while with four 8-bit and 16-bit types decide
// between levels and serial, so check the argument types when calling.
SProviderId::SProviderId(NodeNum node, ProviderInstance instance, std::uint16_t serial)
    : SProviderId(node, instance, serial, static_cast<std::uint8_t>(ourSuppVersion),
                  static_cast<std::uint8_t>(ourSuppVersion)) {}

// Each call draws a serial, so building the same node and instance twice gives two ids that differ
// if their serials differ and are not 0. Copy an existing id to keep its serial.
SProviderId::SProviderId(NodeNum node, ProviderInstance instance, std::uint8_t clientLevel,
                         std::uint8_t suppLevel)
    : SProviderId(node, instance, GetNextProviderIdSerialNumber(clientLevel), clientLevel, suppLevel) {}

SProviderId::SProviderId(NodeNum node, ProviderInstance instance)
    : SProviderId(node, instance, GetNextProviderIdSerialNumber(ourSuppVersion),
                  static_cast<std::uint8_t>(ourSuppVersion), static_cast<std::uint8_t>(ourSuppVersion)) {}

SProviderId::SProviderId(const SProviderId& o)
    : GSTopObject("SProviderId_3"),
      providerNode(o.providerNode),
      providerInstance(o.providerInstance),
      providerSerial(o.providerSerial),
      providerClientLevel(o.providerClientLevel),
      providerSuppLevel(o.providerSuppLevel) {}

SProviderId& SProviderId::operator=(const SProviderId& o) {
  providerNode = o.providerNode;
  providerInstance = o.providerInstance;
  providerSerial = o.providerSerial;
  providerClientLevel = o.providerClientLevel;
  providerSuppLevel = o.providerSuppLevel;
  return *this;
}

SProviderId::~SProviderId() { verify_magic_number("~SProviderId", __FILE__, __LINE__); }

// The levels take no part. Serial 5 equals 0 and 0 equals 9, yet 5 and 9 differ.
bool SProviderId::operator==(const SProviderId& o) const {
  if (providerNode != o.providerNode || providerInstance != o.providerInstance) return false;
  if (providerSerial != 0 && o.providerSerial != 0) return providerSerial == o.providerSerial;
  return true;
}

bool SProviderId::LocalNode() const { return providerNode == gMyNodeId.nodeNum; }

void* SProviderId::Flatten(void* addr) const {
  auto* p = static_cast<std::uint8_t*>(addr);
  // The instance goes first and the node 2 bytes behind it, the reverse of the constructor's
  // order.
  Flatten(p, p + 2);
  return p + 4;
}

void SProviderId::Flatten(void* instAddr, void* nodeAddr) const {
  hf::wr16(static_cast<std::uint8_t*>(instAddr), providerInstance);
  hf::wr16(static_cast<std::uint8_t*>(nodeAddr), providerNode);
}

void SProviderId::Flatten(void* instAddr, void* nodeAddr, void* serialAddr, void* levelsAddr) const {
  Flatten(instAddr, nodeAddr);
  hf::wr16(static_cast<std::uint8_t*>(serialAddr), providerSerial);
  auto* levels = static_cast<std::uint8_t*>(levelsAddr);
  // The levels are single bytes, so they are stored directly, client level first.
  levels[0] = providerClientLevel;
  levels[1] = providerSuppLevel;
}

void* SProviderId::Flatten3(void* addr) const {
  auto* p = static_cast<std::uint8_t*>(addr);
  idwire::WriteProviderId2(*this, p);
  return p + idwire::kProviderId2Size;
}

TraceStream& SProviderId::WriteCondensed(TraceStream& ts) const {
  ts << "[" << providerInstance << "/" << providerNode;
  // The choice depends on the global _traceStream and not on ts, so text written to another stream
  // is shortened as well.
  if (!_traceStream.OutputToOPCTL())
    ts << "/(" << providerSerial << "/" << static_cast<unsigned>(providerClientLevel) << "/"
       << static_cast<unsigned>(providerSuppLevel) << ")";
  return ts << "]";
}

TraceStream& SProviderId::Write(TraceStream& ts) const {
  ts << "ProviderId";
  return WriteCondensed(ts);
}

TraceStream& operator<<(TraceStream& ts, const SProviderId& id) { return id.Write(ts); }

// Unlike the trace form, this one prints serial and levels every time.
std::ostream& operator<<(std::ostream& os, const SProviderId& id) {
  return os << "ProviderId[" << id.providerInstance << "/" << id.providerNode << "/("
            << id.providerSerial << "/" << static_cast<unsigned>(id.providerClientLevel) << "/"
            << static_cast<unsigned>(id.providerSuppLevel) << ")]";
}
