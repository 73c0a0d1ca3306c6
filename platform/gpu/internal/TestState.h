/*
 * Declares atomic counters that several threads can touch without a lock, and functions to hide
 * names, unhide them and ask about them.
 */
#pragma once
// Process-wide switches set by platform/gpu/Testing.h.

#include <atomic>
#include <set>
#include <string>

namespace gpu::internal {

extern std::atomic<int> noDeviceCount;
extern std::atomic<int> noDefaultLibraryCount;
extern std::atomic<int> commandBufferFailureCount;

void hideFunctions(const std::string& name);
void unhideFunction(const std::string& name);
bool isFunctionHidden(const std::string& name);

} // namespace gpu::internal
