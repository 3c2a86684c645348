// An adapter address as the adapter-membership groups keep it: up to four
// 32-bit words, of which the heartbeat client fills one (IPv4, as the
// library holds it: network order). Made by the heartbeat client and handed
// to the group, which owns it from then on.
#pragma once

#include <cstdint>

class TraceStream;

class PMIPAddr {
 public:
  PMIPAddr(const std::uint32_t* words, unsigned int count);
  virtual ~PMIPAddr() = default;

  virtual bool operator==(const PMIPAddr& o) const;
  virtual unsigned int SizeInWords() const { return myIPAddressSize; }
  virtual unsigned int SizeInBytes() const { return 4 * myIPAddressSize; }
  // The words as they are held into at most len bytes at addr.
  void CopyWords(char* addr, int len) const;
  std::uint32_t Word(int i) const { return i >= 0 && i < 4 ? myIPAddress[i] : 0; }

  std::uint32_t myIPAddress[4] = {};
  unsigned int myIPAddressSize = 0;
};

// "(10.1.2.3)" for one word, else "(" and each word in hexadecimal with "/" then ")".
TraceStream& operator<<(TraceStream& ts, const PMIPAddr& a);
