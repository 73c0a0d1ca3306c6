#pragma once
// Counts heap allocations through operator new while counting is on (the
// program's operator new is replaced in AllocationCounter.cpp).

#include <cstddef>

namespace allocation_counter {
void start();
void stop();
std::size_t allocations();
std::size_t bytes();
} // namespace allocation_counter
