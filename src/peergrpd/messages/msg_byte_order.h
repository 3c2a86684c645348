// Converts a received daemon-to-daemon group message written in the other
// byte order, in place, before the group layer sees it: every 16- and 32-bit
// field of header and body by the layout of the message's own level. Opaque
// bytes (state values, provider messages, flags, names) are never touched.
//
// The walk is bounded by the received length: it first runs without writing,
// and only a message that fits is converted. One that does not (a count or
// length reaching past its end), or whose type no daemon knows, gets its
// type field set to 0xFFFF so that the reader drops it as unknown. Called by the broadcast layer on the
// dispatch thread; registered as its supplicant payload converter.
#pragma once

class PBContainer;

void decodeEndian_kSupplicantBroadcastOrMessage(PBContainer* container);

// The same on a bare payload (tests, fuzzing): true when converted, false
// when the walk did not fit or the type is unknown (the payload's type field
// is then 0xFFFF), or the payload was too short to carry one (left alone).
bool ConvertDaemonMessage(unsigned char* payload, unsigned int length);
