// What a code-level test needs to know about one group's providers.
//
// The group record of the group layer implements this; the code-level test
// sits below that layer and sees the group only through this interface.
// Called on the dispatch thread only.
#pragma once

class ProviderLevels {
 public:
  virtual ~ProviderLevels() = default;
  // With returnLowest false: how many providers have a client level below
  // `level`; with true: the lowest client level among them (16 for none).
  virtual int CheckProvidersClientLevel(unsigned short level, int returnLowest) = 0;
  // The same for the providers' client-layer level.
  virtual int CheckProvidersSuppLevel(unsigned short level, int returnLowest) = 0;
};
