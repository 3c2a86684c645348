#include "peergrpd/client/supp_control.h"

#include "dae/dae.h"
#include "peergrpd/client/client_notice_builders.h"
#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/responsiveness.h"
#include "peergrpd/client/supp_conn_socket.h"
#include "peergrpd/client/supp_failure.h"
#include "peergrpd/client/supp_message.h"
#include "peergrpd/daemon/daemon_exit.h"
#include "peergrpd/daemon/mark_file.h"
#include "peergrpd/daemon/message_catalog.h"
#include "peergrpd/runtime/ffdc_id.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

SSuppControl* SSuppControl::gSSuppControl = nullptr;
bool SSuppControl::fgExists = false;
std::uint16_t providerIdSerialCounter = 0;

std::uint16_t SSuppControl::SerialSeed(std::uint16_t node, std::uint16_t incarnation) {
  auto seed = static_cast<std::uint16_t>(static_cast<std::uint32_t>(incarnation) * (static_cast<std::uint32_t>(node) + 1u));
  if (seed & 1u) ++seed;
  return seed;
}

SSuppControl::SSuppControl() : suppArray(kInitialSlots, nullptr) {
  if (fgExists) {
    GS_TRACE(TRACE_ERROR) << "ERROR: Creating additional SuppControl object!" << endl;
    Make_MarkFile_To_Die();
    exitTheDaemon(-1);
  }
  fgExists = true;
}

SSuppControl::~SSuppControl() {
  if (NumberGroups() > 0) {
    GS_TRACE(TRACE_ERROR) << "ERROR: In SSuppControl destructor, but groups exist" << endl;
    Make_MarkFile_To_Die();
    exitTheDaemon(-1);
  }
  for (SLocalSupplicant* c : Supplicants()) delete c;
  if (UpperLayers::ClientLayer() == this) UpperLayers::SetClientLayer(nullptr);
  if (gSSuppControl == this) gSSuppControl = nullptr;
  delete suppConnSocket;
  fgExists = false;
}

int SSuppControl::PrepareForSupplicants() {
  if (!suppConnSocket) {
    GS_TRACE(TRACE_FYI) << "Now begin to accept the client connections." << endl;
    InitSuppConnSocket();
  }
  return 0;
}

void SSuppControl::InitSuppConnSocket() {
  suppConnSocket = SSuppConnSocket::InitSuppConnSocket();
  if (!suppConnSocket)
    ha_assert("!\"InitSuppConnSocket() cannot create client socket.\"", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}

int SSuppControl::AddSupplicant(SLocalSupplicant* sup) { return InsertSupplicant(sup, sup->GetSocketFd()); }

int SSuppControl::InsertSupplicant(SLocalSupplicant* sup, int slot) {
  if (slot < 0) return -1;
  if (slot >= static_cast<int>(suppArray.size())) {
    int old = static_cast<int>(suppArray.size());
    int grown = slot >= old + kInitialSlots ? slot + kInitialSlots : old + kInitialSlots;
    GS_TRACE(TRACE_DEBUG) << "\nExpanding suppArray from " << old << " slots to " << grown << "slots." << endl;
    suppArray.resize(static_cast<std::size_t>(grown), nullptr);
  }
  SLocalSupplicant*& entry = suppArray[static_cast<std::size_t>(slot)];
  if (entry) {
    ++hashConflicts;
    if (entry == sup) {
      sup->WriteData(GS_TRACE_STREAM(TRACE_ERROR) << "\nERROR: Trying to insert supplicant that's already here!") << endl;
    } else {
      TraceStream& ts = GS_TRACE_STREAM(TRACE_ERROR) << "\nERROR: Trying to insert supplicant over another! New:";
      sup->WriteData(ts);
      entry->WriteData(ts) << endl;
    }
    return -1;
  }
  entry = sup;
  ++connectedCount;
  ++cumulativeTotal;
  ++totalRequests;
  return connectedCount;
}

SLocalSupplicant* SSuppControl::FindSupplicant(int sock) const {
  if (sock < 0 || sock >= static_cast<int>(suppArray.size())) {
    GS_TRACE(TRACE_ERROR) << "\nERROR: Given descriptor out of range trying to find supplicant: " << sock
                          << " >= " << static_cast<int>(suppArray.size()) << endl;
    return nullptr;
  }
  return suppArray[static_cast<std::size_t>(sock)];
}

SLocalSupplicant* SSuppControl::RemoveSupplicant(int sock) {
  if (sock < 0 || sock >= static_cast<int>(suppArray.size())) {
    GS_TRACE(TRACE_ERROR) << "\nERROR: Given descriptor out of range trying to remove supplicant: " << sock
                          << " >= " << static_cast<int>(suppArray.size()) << endl;
    return nullptr;
  }
  SLocalSupplicant* sup = suppArray[static_cast<std::size_t>(sock)];
  if (!sup) {
    GS_TRACE(TRACE_ERROR) << "\nERROR: Given descriptor points to null entry removing supplicant: " << sock << endl;
    return nullptr;
  }
  suppArray[static_cast<std::size_t>(sock)] = nullptr;
  --connectedCount;
  ++totalRequests;
  return sup;
}

SLocalSupplicant* SSuppControl::RemoveSupplicant(SLocalSupplicant* sup) {
  int fd = sup->GetSocketFd();
  // A client whose registration was refused because its descriptor's slot
  // was taken shares that descriptor number with the client registered
  // there: its own end must not take that client out. An empty slot or one
  // out of range is the descriptor form's to report.
  if (fd >= 0 && fd < static_cast<int>(suppArray.size()) && suppArray[static_cast<std::size_t>(fd)] &&
      suppArray[static_cast<std::size_t>(fd)] != sup)
    return nullptr;
  return RemoveSupplicant(fd);
}

std::vector<SLocalSupplicant*> SSuppControl::Supplicants() const {
  std::vector<SLocalSupplicant*> out;
  for (SLocalSupplicant* s : suppArray)
    if (s) out.push_back(s);
  return out;
}

int SSuppControl::send_ffdc_to_clients(FFDCID* fid) {
  if (!fid) return 0;
  std::unique_ptr<SClientNotice> n(CreateFFDCNotification(*fid));
  if (TRACEABLE(TRACE_DEBUG | TRACE_FYI)) {
    char buf[FFDCID::kLength + 1];
    TraceStream& ts = GS_TRACE_STREAM(TRACE_DEBUG | TRACE_FYI) << "Start to send FFDC [" << fid->text(buf) << "] to all clients: ";
    for (SLocalSupplicant* c : Supplicants()) ts << "{" << c->GetIdStr() << "} ";
    ts << endl;
  }
  int count = 0;
  for (SLocalSupplicant* c : Supplicants()) {
    c->SendMessage(n.get());
    ++count;
  }
  GS_TRACE(TRACE_DEBUG) << "Finished sending FFDC" << endl;
  return count;
}

void SSuppControl::LongStatus() {
  if (connectedCount == 0) {
    dae_inform_puts(getmsg_peer_grp_peergrpd(11));
    return;
  }
  dae_inform_puts(formatmsg_peer_grp_peergrpd(12, connectedCount).c_str());
  int i = 0;
  for (SLocalSupplicant* c : Supplicants()) {
    dae_inform_printf("%d(%s) ", static_cast<int>(c->GetPid()), c->GetSuppProgName());
    if (++i % 6 == 0) {
      dae_inform_puts("\n");
      dae_inform_flush();
    }
  }
  dae_inform_puts("\n");
}

void SSuppControl::CanonicalLongStatus() {
  dae_inform_printf("Number of local clients: %d\n", connectedCount);
  if (connectedCount > 0) {
    dae_inform_puts("PIDs: ");
    int i = 0;
    for (SLocalSupplicant* c : Supplicants()) {
      dae_inform_printf("%d(%s) ", static_cast<int>(c->GetPid()), c->GetSuppProgName());
      if (++i % 6 == 0) dae_inform_flush();
    }
  }
  dae_inform_puts("\n");
}

TraceStream& SSuppControl::WriteClData(TraceStream& ts) {
  ts << "Client Control layer summary:\n"
     << "  Number of clients connected: " << connectedCount << "\n"
     << "  Cumulative number of clients connected: " << cumulativeTotal << "\n"
     << "  Total number of client requests: " << totalRequests << "\n"
     << "  Number of client hash table conflicts: " << hashConflicts << "\n";
  return ts;
}

TraceStream& SSuppControl::WriteGrData(TraceStream& ts) {
  ts << formatmsg_peer_grp_peergrpd(16, NumberGroups());
  return ts;
}

TraceStream& SSuppControl::WriteData(TraceStream& ts) {
  WriteClData(ts);
  WriteGrData(ts);
  ts << " providers: " << numberProviders << "\n" << " local providers: " << numberLocalProviders
     << " local subscribers: " << numberLocalSubscribers << ")\n";
  return ts;
}

TraceStream& SSuppControl::WriteDataLevel(TraceStream& ts, const TraceLevel& level) {
  TraceLevel saved;
  ts >> saved;
  ts << level;
  WriteData(ts);
  ts << saved;
  return ts;
}

void SSuppControl::DisplaySupplicantRequest(short detail) {
  TraceLevel saved;
  _traceStream >> saved;
  WriteClData(_traceStream << HA_POS << TraceLevel(TRACE_FYI)) << endl;
  for (SLocalSupplicant* c : Supplicants()) {
    if (detail == 1) {
      _traceStream << HA_POS << TraceLevel(TRACE_FYI) << "--------------------------------------------------\n";
      c->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI)) << endl;
    } else {
      c->WriteIdLevel(_traceStream << HA_POS, TraceLevel(TRACE_FYI)) << endl;
    }
  }
  _traceStream << saved;
}
