// One notification on its way to local clients, in the client layer's form:
// the decoded content of one client-protocol notification and its wire bytes
// (frame header and body, in the host's order), built when first asked for.
//
// The group layer builds one notice per protocol step and hands it to every
// local member; each member patches its own token (and, for joins, its own id
// as the proposer) into it before the client's socket writes or copies the
// bytes, so one notice serves every recipient in turn. A notice holds no
// reference to a client. Dispatch thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "peergrpd/protocol/supp_notice.h"
#include "proto/peer_grp/notification.h"

class SProtocolToken;
class SVProtocol;

class SClientNotice : public SSuppNotice {
 public:
  // A notice of that kind with no content yet (GetMessageLength() is 0).
  // The protocol, when given, is the one the notice reports; not owned.
  SClientNotice(ESSuppNoticeTypes type, ESSuppRequestTypes request, SVProtocol* protocol = nullptr);
  ~SClientNotice() override;
  SClientNotice(const SClientNotice&) = delete;
  SClientNotice& operator=(const SClientNotice&) = delete;

  // Replaces the content; the bytes are rebuilt when next asked for.
  void SetContent(PeerGrpNotification content);
  bool HasContent() const { return hasContent; }
  // The content, for patching; call Touch() after changing it.
  PeerGrpNotification& Content() { return content; }
  const PeerGrpNotification& Content() const { return content; }
  void Touch() { dirty = true; }

  // Frame header and body; null while there is no content.
  const std::uint8_t* GetMessageAddress() const;
  int GetMessageLength() const override;
  // Protocol notices: the recipient's token, and for a join notice carrying a
  // proposer, the recipient's own id as proposer. Announcements: the token.
  // Other kinds: nothing.
  void StoreMemberToken(int token, const SProviderId* id) override;
  // Responsiveness notices: the token of this check.
  void StoreProtocolToken(const SProtocolToken& token);
  // Responsiveness notices: rewrites the settings and answers true; any other
  // notice is left alone (false).
  bool ReplaceResponsiveness(const peer_grp_responsiveness_transfer_t& settings);

  bool IsFFDCNotice() const { return NoticeType() == kSNoTypeFFDC; }
  bool IsDissolving() const override { return dissolve; }
  void SetDissolving(bool d) { dissolve = d; }
  SVProtocol* Protocol() const { return protocol; }
  TraceStream& WriteData(TraceStream& ts) const override;
  TraceStream& WriteMessageType(TraceStream& ts) const;

  static int numberOfSSuppNoticesConstructed;
  static int numberOfSSuppNoticesDestructed;

 private:
  void storeEncodedToken(int token);

  SVProtocol* protocol;
  bool hasContent = false;
  bool dissolve = false;
  PeerGrpNotification content;
  mutable bool dirty = true;
  mutable std::vector<std::uint8_t> bytes;
};

// The client-protocol notification type of a notice type (ESSuppNoticeTypes);
// an unknown value is traced and gives 8, as the wire has no better.
std::int32_t WireNotificationType(int noticeType);
// The client-protocol request type (peer_grp_request_t) of a notice's request type.
std::int32_t WireRequestType(int requestType);
