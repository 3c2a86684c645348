// The identity of one member (provider or subscriber) of a group, the same on
// every daemon of the domain: the hosting node, the client's instance number,
// the serial the hosting daemon gave it, and the two levels.
//
// Equality: node and instance equal and, only when both serials are non-zero,
// the serials equal too. A zero serial matches any serial, so the relation is
// not transitive: there is deliberately no ordering, and provider ids must
// never key a sorted or hashed container. Lookups are linear scans with this
// equality. Dispatch thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/runtime/gs_top_object.h"
#include "peergrpd/runtime/node_id.h"

class TraceStream;

class SProviderId : public GSTopObject {
 public:
  // This node, instance 0xFFFF, serial 0, both levels ourSuppVersion.
  SProviderId();
  SProviderId(NodeNum node, ProviderInstance instance, std::uint16_t serial,
              std::uint8_t clientLevel, std::uint8_t suppLevel);
  // Both levels ourSuppVersion.
  SProviderId(NodeNum node, ProviderInstance instance, std::uint16_t serial);
  // The serial is the next one for that client level (GetNextProviderIdSerialNumber).
  SProviderId(NodeNum node, ProviderInstance instance, std::uint8_t clientLevel,
              std::uint8_t suppLevel);
  // Both levels ourSuppVersion, serial the next one for that level.
  SProviderId(NodeNum node, ProviderInstance instance);
  SProviderId(const SProviderId& other);
  SProviderId& operator=(const SProviderId& other);
  ~SProviderId();

  bool operator==(const SProviderId& other) const;
  bool operator!=(const SProviderId& other) const { return !(*this == other); }
  bool MatchNode(NodeNum node) const { return providerNode == node; }
  bool MatchInst(ProviderInstance inst) const { return providerInstance == inst; }
  bool MatchNodeAndInst(const SProviderId& other) const {
    return providerNode == other.providerNode && providerInstance == other.providerInstance;
  }
  // The node is this daemon's.
  bool LocalNode() const;

  NodeNum GetNode() const { return providerNode; }
  ProviderInstance GetInst() const { return providerInstance; }
  std::uint16_t GetSerial() const { return providerSerial; }
  std::uint8_t GetClientLevel() const { return providerClientLevel; }
  std::uint8_t GetSuppLevel() const { return providerSuppLevel; }
  void SetNode(NodeNum n) { providerNode = n; }
  void SetSerial(std::uint16_t s) { providerSerial = s; }
  void SetClientLevel(std::uint8_t l) { providerClientLevel = l; }
  void SetSuppLevel(std::uint8_t l) { providerSuppLevel = l; }

  // The 4-byte client form (instance, node) in host order; the address behind it.
  void* Flatten(void* addr) const;
  // The same two 16-bit fields into two places.
  void Flatten(void* instAddr, void* nodeAddr) const;
  // The 8-byte daemon form (InternalProviderId2) in host order; the address behind it.
  void* Flatten3(void* addr) const;
  // Its four parts into four places: instance, node, serial (16 bits each),
  // then the client and the daemon level bytes at levelsAddr.
  void Flatten(void* instAddr, void* nodeAddr, void* serialAddr, void* levelsAddr) const;

  // "ProviderId[inst/node/(serial/cl/sl)]", the short form in controller output.
  TraceStream& Write(TraceStream& ts) const;
  // The same without the word ProviderId.
  TraceStream& WriteCondensed(TraceStream& ts) const;

  NodeNum providerNode;
  ProviderInstance providerInstance;
  std::uint16_t providerSerial;
  std::uint8_t providerClientLevel;
  std::uint8_t providerSuppLevel;
};

TraceStream& operator<<(TraceStream& ts, const SProviderId& id);
std::ostream& operator<<(std::ostream& os, const SProviderId& id);

// The serial for a new provider id of a client at that level (group layer).
std::uint16_t GetNextProviderIdSerialNumber(std::uint16_t clientLevel);
