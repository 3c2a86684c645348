/*
 * Answers the layer's messaging calls from queues in one process-wide FakePrm object. Both kinds
 * of send end in record, which refuses the message or stores a copy, while a receive takes one
 * entry from the inbound queue. Results go back only when a test calls Complete or CompleteAll.
 * Install puts the function table in place and empties the queues, so it comes before the layer's
 * start.
 */
#include "fake_prm.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "peergrpd/broadcast/pb_prm_status.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/prm/pb_prm.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"

namespace pbtest {

namespace {

// Gives the layer a real descriptor from a local datagram pair. The messages themselves do not
// pass through it; they wait in the inbound queue.
int fakeInit(const char*, PrmCallback_t, int* readSock, int* icmpSock) {
  FakePrm& f = FakePrm::Get();
  // A layer started again in the same process gives up the earlier pair.
  for (int* fd : {&f.readFd, &f.writeFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0) return -1;
  f.readFd = fds[0];
  f.writeFd = fds[1];
  // The layer's socket closes its own copy when it goes.
  *readSock = ::dup(fds[0]);
  if (*readSock < 0) return -1;
  if (icmpSock) *icmpSock = -1;
  return 0;
}

int fakeSet(int, int, int, int) { return 0; }

int record(const int* nodes, int count, const char* message, int length, int handle,
           unsigned long flags) {
  FakePrm& f = FakePrm::Get();
  // Each send uses up one entry. With refusals {0, 5} the first send is stored, the second fails
  // with errno 5 and leaves no record, and the third is stored because the queue is empty.
  if (!f.refusals.empty()) {
    int err = f.refusals.front();
    f.refusals.pop_front();
    if (err != 0) {
      f.prmErrno = err;
      return -1;
    }
  }
  SentMessage m;
  // Node list and bytes are copied, so the record stays valid when the caller reuses its buffers.
  m.nodes.assign(nodes, nodes + count);
  m.bytes.assign(message, message + length);
  m.handle = handle;
  m.flags = flags;
  f.sent.push_back(std::move(m));
  return 0;
}

int fakeSendTo(int node, const char* message, int length, int handle, unsigned long flags) {
  return record(&node, 1, message, length, handle, flags);
}

int fakeMcastTo(const int* node, int cnt, const char* message, int length, int handle,
                unsigned long flags) {
  return record(node, cnt, message, length, handle, flags);
}

int fakePurge(int handle) {
  FakePrm::Get().purged.push_back(handle);
  return 0;
}

int fakeRetry() { return 0; }
int fakeWaiting() { return 0; }

int fakeRecvFrom(int* node, char* message, int* length, unsigned long* flags) {
  FakePrm& f = FakePrm::Get();
  if (flags) *flags = 0;
  // With nothing queued, both the result and prmErrno are -2, and node, message and length stay
  // untouched.
  if (f.inbound.empty()) {
    f.prmErrno = -2;
    return -2;
  }
  // The entry leaves the queue before its rc is looked at, so a failing one is also consumed and
  // is answered just once.
  Inbound in = std::move(f.inbound.front());
  f.inbound.pop_front();
  *node = in.node;
  if (in.rc != 0) {
    f.prmErrno = in.prmErrno;
    *length = 0;
    return in.rc;
  }
  // On entry *length is the room in the buffer. With room for 10, a message of 8 bytes reports 8,
  // while one of 12 copies 10 and reports 11, which tells the caller it was cut.
  int n = std::min(*length, static_cast<int>(in.bytes.size()));
  if (n > 0) std::memcpy(message, in.bytes.data(), static_cast<std::size_t>(n));
  *length = static_cast<int>(in.bytes.size()) > *length ? *length + 1 : n;
  return 0;
}

int fakeRecvICMP() { return 0; }
int fakeTrailer() { return 0; }
void fakeFree(char*) {}
int* fakeErrno() { return &FakePrm::Get().prmErrno; }
const char* fakeStrerror(int err) { return PrmStrerror(err); }

// The entries are positional, so their order must match the members of PBPrmOps.
const PBPrmOps kFakeOps = {fakeInit,    fakeSet,     fakeSendTo, fakeMcastTo, fakePurge,
                           fakeRetry,   fakeWaiting, fakeRecvFrom, fakeRecvICMP, fakeTrailer,
                           fakeFree,    fakeErrno,   fakeStrerror, nullptr,
                           nullptr,     nullptr,     nullptr};

}  // namespace

FakePrm& FakePrm::Get() {
  static FakePrm f;
  return f;
}

// The descriptors are left open here, since fakeInit closes an earlier pair itself.
void FakePrm::Install() {
  refusals.clear();
  sent.clear();
  purged.clear();
  inbound.clear();
  completed.clear();
  PBSetPrmOpsForTest(&kFakeOps);
}

void FakePrm::Deliver(int node, std::vector<std::uint8_t> bytes, int rc, int err) {
  inbound.push_back({node, std::move(bytes), rc, err});
}

// The loop ends because each read takes an entry through fakeRecvFrom. Messages queued during a
// read are read as well.
void FakePrm::ReceiveAll() {
  while (!inbound.empty()) pbs_inhale_input_message();
}

void FakePrm::Complete(int handle, int rc) {
  completed.push_back(handle);
  _PrmResult r{0, handle, rc, rc ? 110 : 0, 0};
  pbs_prm_callback(r);
}

void FakePrm::CompleteAll() {
  // Handles are collected first because the completion handler may send again and so change the
  // sent vector during the walk. Such new sends wait for the next call.
  std::vector<int> handles;
  for (auto& m : sent)
    if (std::find(completed.begin(), completed.end(), m.handle) == completed.end())
      handles.push_back(m.handle);
  for (int h : handles) Complete(h);
}

std::vector<SentMessage> FakePrm::Sent(EPBMessageType type) const {
  std::vector<SentMessage> out;
  for (auto& m : sent)
    if (m.header().messageType == type) out.push_back(m);
  return out;
}

PBMessageHeader SentMessage::header() const { return pbReadHeader(bytes.data(), kHostByteOrder); }

EPBNackReasonCodes SentMessage::nackReason() const {
  EPBNackReasonCodes r = kPBNameServerNack;
  PBMessageHeader h;
  pbReadNackPayload(bytes.data() + kPBHeaderLength, static_cast<std::uint32_t>(bytes.size() - kPBHeaderLength),
                    kHostByteOrder, &r, &h);
  return r;
}

std::vector<int> SentMessage::sequenceList() const {
  std::vector<int> out;
  // The count comes from the payload length alone, so the message must hold at least a full
  // header.
  std::uint32_t n = pbSequenceListCount(static_cast<std::uint32_t>(bytes.size() - kPBHeaderLength));
  for (std::uint32_t i = 0; i < n; ++i)
    out.push_back(pbReadSequenceEntry(bytes.data() + kPBHeaderLength, i, kHostByteOrder).GetValue());
  return out;
}

std::vector<std::uint8_t> PeerMessage(const PBMessageHeader& h, std::uint8_t level,
                                      const std::vector<std::uint8_t>& payload, ByteOrder order,
                                      std::uint8_t mgType) {
  std::vector<std::uint8_t> bytes(kPBHeaderLength + payload.size());
  PBMessageHeader w = h;
  // The byte-order bits must agree with the order the fields are written in, because the receiver
  // decides by them whether to convert. The payload is copied as it stands, so the caller encodes
  // it in the same order.
  w.ackFlag.setEndian(order == ByteOrder::kLittle ? PB_LITTLE_ENDIAN : PB_BIG_ENDIAN);
  pbWriteHeader(bytes.data(), w, order);
  bytes[pbwire::kMgMessageHeader] = mgType;
  bytes[pbwire::kDaemonReleaseLevel] = level;
  std::copy(payload.begin(), payload.end(), bytes.begin() + kPBHeaderLength);
  return bytes;
}

}  // namespace pbtest
