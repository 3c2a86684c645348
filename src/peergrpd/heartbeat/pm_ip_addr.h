// An adapter address as the adapter- and host-membership groups keep it: up
// to four 32-bit words, of which the heartbeat client fills one (IPv4, as the
// topology library holds it: network order). Made by the heartbeat client and
// handed to the group layer, which owns it from then on. Plain value.
#pragma once

#include <cstdint>

class TraceStream;

class PMIPAddr {
 public:
  // The first count words (at most four) copied, the rest zero.
  PMIPAddr(const std::uint32_t* words, int count);
  virtual ~PMIPAddr() = default;
  PMIPAddr(const PMIPAddr&) = default;
  PMIPAddr& operator=(const PMIPAddr&) = default;

  // All four words equal.
  virtual bool operator==(const PMIPAddr& other) const;
  virtual int SizeInWords() const { return myIPAddressSize; }
  virtual int SizeInBytes() const { return 4 * myIPAddressSize; }
  // The words as they are held into at most len bytes at addr.
  void CopyWords(char* addr, int len) const;
  std::uint32_t Word(int i) const { return i >= 0 && i < 4 ? myIPAddress[i] : 0; }

 private:
  std::uint32_t myIPAddress[4] = {};
  int myIPAddressSize = 0;
};

// "(10.1.2.3)" for one word, else "(" and each word in hexadecimal with "/" then ")".
TraceStream& operator<<(TraceStream& ts, const PMIPAddr& a);
