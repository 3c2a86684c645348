// Encoder and decoder of the node record's wire forms (layouts in node_record_wire.h).
// Pure functions; any thread.
#pragma once

#include "pulsard/membership/ccst_node.h"
#include "pulsard/membership/node_record_wire.h"
#include "hb_common/util/byte_cursor.h"

bool encode_node_record(ByteWriter& w, const ccst_node& node, NodeRecordForm form);
// Fills node (objectPointer null, texts terminated); false, the reader failed, when
// fewer bytes than the form's size remain.
bool decode_node_record(ByteReader& r, ccst_node& node, NodeRecordForm form);
