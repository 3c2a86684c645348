// Byte-order conversion of received payloads.
//
// The broadcast layer converts its own payloads (NACK, sequence lists). The
// payloads of the upper layers are converted by converters those layers
// register here: the name server for every message of group 0, the metagroup
// layer for MG-BCAST and MG-MSG, the daemon-to-daemon group messages for
// SUPP-BCAST and SUPP-MSG. A kind without a registered converter keeps its
// payload bytes as they came (traced at level 0x1000).
//
// Each converter is called on the dispatch thread, after the 16-byte header has
// been converted, with a container whose payloadLength is the received length
// (at most kPBPayloadLength). It must read and swap only within payloadLength
// and must neither keep nor release the container. A converter that finds the
// payload malformed leaves it as it is; the layer that handles the message
// checks it again and drops it.
#pragma once

class PBContainer;

struct PBPayloadConverters {
  // Every message of group 0, whatever its kind (decodeEndian_NSmessages).
  void (*nameServerMessages)(PBContainer*) = nullptr;
  // decodeEndian_kMetagroupBroadcast and decodeEndian_kMetagroupMessage.
  void (*metagroupBroadcast)(PBContainer*) = nullptr;
  void (*metagroupMessage)(PBContainer*) = nullptr;
  // SUPP-BCAST and SUPP-MSG outside group 0
  // (decodeEndian_kSupplicantBroadcastOrMessage).
  void (*supplicantBroadcastOrMessage)(PBContainer*) = nullptr;
};

// Replaces the registered converters; called once by each layer at start-up.
void PBSetPayloadConverters(const PBPayloadConverters& converters);
const PBPayloadConverters& PBGetPayloadConverters();

// Whether a group number names the name-server group, as the broadcast
// layer's domain list holds it; the layer installs this once it has a list.
// Without one, group number 0 alone is taken for it.
void PBSetNameServerGroupTest(bool (*isNameServerGroup)(unsigned int groupNum));

// Converts the payload of a message whose header is already converted,
// choosing the converter by group and kind.
void decodeEndian_PBContainer(PBContainer* container);

// The broadcast layer's own payloads, also for the name server's converter:
// ACK and SOLICIT-RECOVER (nothing), NACK (reason and refused header), GIME,
// PING, PING-RSP, RECOVER and ARQ (every whole sequence-list entry once).
// Other kinds are left alone.
void decodeEndian_PBControlPayload(PBContainer* container);
