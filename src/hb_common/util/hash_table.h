// Chained hash tables keyed by one or two unsigned words.
//
// Keys are used unhashed: the bucket is key modulo the bucket count. A table stores
// pointers it does not own; it frees only its own entries. No locking: each table
// belongs to one thread (the daemon's belong to its main thread). Inserting or
// deleting while iterating with a cursor is not supported.
#pragma once

// One stored entry (an internal of the table; callers only see the pointers).
struct Hobj {
  int deleted;         // unused
  unsigned long key;
  unsigned long key2;  // set and compared only by the two-key operations
  void* pointer;       // the stored object
  Hobj* next;
  Hobj* prev;
};

struct H_table_str {
  Hobj** table;  // size chain heads
  char* name;    // a copy made at creation
  int size;      // number of buckets
  int entries;   // number of stored entries
};

// Iteration position for Hash_first / Hash_next.
struct H_cursor_str {
  int bucket;
  Hobj* obj;
};

// The smallest prime at or above n (255 gives 257).
int prime(int n);

// A 32-bit key for a string: the exclusive or of its bytes, shifted left alternately by
// 0 and 8 bits (first byte 0, second 8, ...); the empty string gives 0.
unsigned long IndexHash(const char* s);

// A new empty table named by a copy of name, with n buckets (257 when n is 256 or
// less). Callers that want a prime size pass prime(n). Never fails.
H_table_str* Hash_init(const char* name, int n);

// Stores pointer under key. When the key is present its pointer is replaced and the
// old one returned (no second entry); else a new entry is appended to the end of the
// bucket's chain and null is returned.
void* Hash_insert(unsigned long key, H_table_str* table, void* pointer);
// The same under a two-word key; the bucket is chosen by key.
void* Hash_insert2(unsigned long key, unsigned long key2, H_table_str* table, void* pointer);

// The pointer of the first matching entry of the chain, or null. The one-key form
// matches key alone, even on entries made by the two-key operations.
void* Hash_search(unsigned long key, const H_table_str* table);
void* Hash_search2(unsigned long key, unsigned long key2, const H_table_str* table);

// Unlinks and frees the first matching entry and returns its pointer (not freed);
// null and no change when absent, so the result doubles as a presence test.
void* Hash_delete(unsigned long key, H_table_str* table);
void* Hash_delete2(unsigned long key, unsigned long key2, H_table_str* table);

int Hash_entries(const H_table_str* table);

// Frees every entry; the table stays usable and empty.
void Hash_clean(H_table_str* table);

// Frees every entry, the name, the bucket array and the table (not the stored
// objects); returns 0. Null is accepted.
int Hash_free(H_table_str* table);

// Calls f on every stored pointer, bucket by bucket, each chain from its head; the
// results are ignored. f must not insert into or delete from the table.
void Hash_table_call(const H_table_str* table, int (*f)(void*));

// Positions the cursor on the first entry of the lowest non-empty bucket and returns
// its pointer, or null for an empty table.
void* Hash_first(const H_table_str* table, H_cursor_str* cursor);
// The next entry of the chain, else the head of the next non-empty bucket; null at
// the end, and for a null cursor or one already at the end.
void* Hash_next(const H_table_str* table, H_cursor_str* cursor);

// Debugging aids writing to standard error: per entry "Bucket %d: key > 0x%08lX",
// then f(pointer). Hash_dump_string prints a stored C string.
void Hash_dump_table(const H_table_str* table, int (*f)(void*));
int Hash_dump_string(void* s);
