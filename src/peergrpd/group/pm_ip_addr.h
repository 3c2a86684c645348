// An adapter address of up to four 32-bit words (one for IPv4), as the
// heartbeat client reports it with each adapter and the adapter- and
// host-membership providers keep it as their alias. Plain value; the group
// layer owns every one handed to it.
#pragma once

#include <cstdint>
#include <iosfwd>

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
  // The words in host order into at most len bytes at addr.
  void CopyWords(char* addr, int len) const;
  std::uint32_t Word(int i) const { return i >= 0 && i < 4 ? myIPAddress[i] : 0; }

 private:
  std::uint32_t myIPAddress[4] = {};
  int myIPAddressSize = 0;
};

// One word: "(a.b.c.d)"; longer: "(" each word in hex and "/" ")".
TraceStream& operator<<(TraceStream& ts, const PMIPAddr& a);
