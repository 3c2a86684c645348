// The client layer's one control object: the registry of connected clients
// (by connection descriptor), the start-up entry points, the fan-out of a
// first-failure id to every client, and the client layer's share of the
// controller's status output. The group records are kept in the group
// layer's registry (SGroupRegistry); the displays read them from there.
//
// Made once by InitSSuppControl before the heartbeat client and the name
// server start; lives until the daemon ends. Registers clients without
// owning them, except that its destructor deletes those still registered.
// Dispatch thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "peergrpd/runtime/upper_layer_hooks.h"

class SGroup;
class SGroupName;
class SLocalSupplicant;
class SSuppConnSocket;
class TraceLevel;
class TraceStream;

// The next provider serial number (seeded here; even).
extern std::uint16_t providerIdSerialCounter;

class SSuppControl : public ClientLayerHooks {
 public:
  static constexpr int kInitialSlots = 64;

  // Makes the object, the host-membership group and the serial seed; 0, or
  // -1 when one exists already.
  static int InitSSuppControl();
  static SSuppControl* gSSuppControl;
  static bool fgExists;
  // incarnation x (node + 1) in 16 bits, made even.
  static std::uint16_t SerialSeed(std::uint16_t node, std::uint16_t incarnation);

  SSuppControl();
  ~SSuppControl() override;
  SSuppControl(const SSuppControl&) = delete;
  SSuppControl& operator=(const SSuppControl&) = delete;

  // Opens the client socket the first time; 0 always.
  int PrepareForSupplicants();
  void InitSuppConnSocket();
  SSuppConnSocket* ConnSocket() const { return suppConnSocket; }

  // ---- client registry
  int AddSupplicant(SLocalSupplicant* sup);
  int InsertSupplicant(SLocalSupplicant* sup, int slot);
  SLocalSupplicant* FindSupplicant(int sock) const;
  SLocalSupplicant* RemoveSupplicant(int sock);
  SLocalSupplicant* RemoveSupplicant(SLocalSupplicant* sup);
  // Every registered client in descriptor order (a copy).
  std::vector<SLocalSupplicant*> Supplicants() const;
  int getSuppArraySlots() const { return static_cast<int>(suppArray.size()); }
  int ConnectedCount() const { return connectedCount; }
  int CumulativeTotal() const { return cumulativeTotal; }
  int HashConflicts() const { return hashConflicts; }

  // ---- groups (the group layer's registry)
  SGroup* FindGroup(const SGroupName& name) const;
  int NumberGroups() const;

  int IncrProviders(int num) { return numberProviders += num; }
  int IncrLocalProviders(int num) { return numberLocalProviders += num; }
  int IncrLocalSubscribers(int num) { return numberLocalSubscribers += num; }

  // ---- first-failure fan-out: the number of clients reached
  int send_ffdc_to_clients(FFDCID* fid) override;

  // ---- status
  void LongStatus();
  void CanonicalLongStatus();
  void DisplayGroupsRequest(short detail, const void* gName, int nameLen) override;
  void DisplayGroupMemberships() override;
  void DisplaySupplicantRequest(short detail);
  void DisplayCanonicalVotingRequest(short detail, const void* gName, int nameLen);
  void DisplayVotingRequest(short detail, const void* gName, int nameLen);
  void DisplayObjectCounts() override;
  TraceStream& WriteData(TraceStream& ts);
  TraceStream& WriteClData(TraceStream& ts);
  TraceStream& WriteGrData(TraceStream& ts);
  TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level);

 private:
  SSuppConnSocket* suppConnSocket = nullptr;
  std::vector<SLocalSupplicant*> suppArray;
  int connectedCount = 0;
  int cumulativeTotal = 0;
  int totalRequests = 0;
  int hashConflicts = 0;
  int numberProviders = 0;
  int numberLocalProviders = 0;
  int numberLocalSubscribers = 0;
};

// The client layer's entries in the daemon's layer table and the runtime's
// display hooks; called once by the program's layer wiring.
void RegisterClientLayer();
