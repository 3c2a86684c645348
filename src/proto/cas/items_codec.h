// Encoders and decoders of the nested items (layout in items_format.h). A
// tag above a block's or list's own tags is passed over (cas__skip_item), so
// that a newer peer's fields do not stop this side; a tag below them, a
// repeated field, a count the items do not match, a length past the data or
// a list without its end label is refused with 4 (2649-136, 2649-108 or
// 2649-109), a host type beyond the list's count with 23 (2649-136). Results
// as in tlv_codec.h.
#pragma once

#include <cstddef>

#include "platform/kz_cu/cu_error.h"
#include "proto/cas/items_format.h"
#include "proto/cas/tlv_codec.h"

// ---- error block
// Bytes the block of err takes (0 for none); an estimate that never falls short.
std::size_t cas__marshal_errblock_memcalc(const cu_error_t *err);
// The block alone in a new buffer (*block, *length; cas__safe_free).
int cas__encode_errblock(const cu_error_t *err, unsigned char **block, std::size_t *length);
// The block as one byte-stream item under tag; none: an empty item.
int cas__marshal_errblock(std::uint16_t tag, const cu_error_t *err, cas_outbuf *out);
// The cursor stands on the byte-stream item's length word; *err receives a
// new object (cu_rel_error_1), *length the block's length.
int cas__unmarshal_errblock(cas_cursor *cur, std::size_t *length, cu_error_t **err);

// ---- security key
// key length + 16 when the key has bytes, else 0.
std::size_t cas__marshal_seckey_memcalc(const hba_skey *key);
int cas__encode_seckey(const hba_skey *key, unsigned char **block, std::size_t *length);
// Writes nothing for a key without bytes.
int cas__marshal_seckey(std::uint16_t tag, const hba_skey *key, cas_outbuf *out);
// Fills *key (cleared first) with the type and a new copy of the bytes.
int cas__unmarshal_seckey(cas_cursor *cur, std::size_t *length, hba_skey *key);

// ---- host id list
// 0 for no list, 12 for an empty one, plus 16 and the name's length per entry.
std::size_t cas__marshal_hostidlist_memcalc(const hba_hostidlist *list);
// The bare tag, the count, the entries, the end label; no list: an empty one.
int cas__marshal_hostidlist(std::uint16_t tag, const hba_hostidlist *list, cas_outbuf *out);
// The cursor stands after the list's opening tag; fills *list (cleared first).
int cas__unmarshal_hostidlist(cas_cursor *cur, hba_hostidlist *list);
// Frees every name (zeroed) and the array; with free_list also the list itself.
void cas__release_hostidlist(hba_hostidlist *list, int free_list);
