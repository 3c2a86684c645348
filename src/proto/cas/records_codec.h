// Encoders, decoders and release functions of the four records (layout in
// records_format.h), shared by the daemon and its client library.
//
// Encoders give the encoded bytes in a new buffer *out (freed with
// hba__free_buffer). Decoders clear the record first and fill it with new
// allocations, released with the matching hba_release_*. They read up to the
// record's end label or the end of the data, and ignore what follows the
// label; a tag the record has no field for, unassigned in its range or above
// it, is passed over (cas__skip_item), so that a newer peer still talks to
// this one. A tag below the record's first, a repeated item or an item
// running past the data fails with 4 (2649-136 or 2649-109); credentials and
// encrypted data must hold every item (2649-104). Version-dependent items
// (client host, target) need the version item first.
// Results as in tlv_codec.h; no state, any thread.
#pragma once

#include <cstddef>

#include "proto/cas/records_format.h"
#include "proto/cas/tlv_codec.h"

std::size_t hba_marshal_request_memcalc(const hba_request *req);
std::size_t hba_marshal_reply_memcalc(const hba_reply *rep);
// 0 for a version other than 1 or 2.
std::size_t hba_marshal_creds_memcalc(const hba_creds *cr);
std::size_t hba_marshal_encdata_memcalc(const hba_encdata *ed);

int hba_marshal_request(const hba_request *req, sec_buffer_desc *out);
int hba_marshal_reply(const hba_reply *rep, sec_buffer_desc *out);
int hba_marshal_creds(const hba_creds *cr, sec_buffer_desc *out);
int hba_marshal_encdata(const hba_encdata *ed, sec_buffer_desc *out);

int hba_unmarshal_request(const sec_buffer_desc *in, hba_request *req);
int hba_unmarshal_reply(const sec_buffer_desc *in, hba_reply *rep);
int hba_unmarshal_creds(const sec_buffer_desc *in, hba_creds *cr);
int hba_unmarshal_encdata(const sec_buffer_desc *in, hba_encdata *ed);

void hba_release_request(hba_request *req);
void hba_release_reply(hba_reply *rep);
void hba_release_creds(hba_creds *cr);
void hba_release_encdata(hba_encdata *ed);

// Writes a record's end label (its bare tag) at the cursor.
int hba__marshal_endlabel(std::uint16_t tag, cas_outbuf *out);

// Zeroes and frees the bytes and clears the pair; null accepted.
void hba__free_buffer(sec_buffer_desc *buf);
// Frees a host identity by version: version 1 a string, 2 a host id list.
void hba__free_host_identity(sec_buffer_desc *host, std::uint32_t version);
