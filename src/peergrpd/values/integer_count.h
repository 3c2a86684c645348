// Counts written in front of counted values inside messages and notices.
#pragma once

// Writes count at addr as an integer `width` bytes wide (1: the low byte, 2:
// the low 16 bits, 4: all 32 bits) in this host's byte order and returns the
// address behind it. Any other width writes nothing and returns addr.
void* StoreIntegerCount(int width, int count, void* addr);
