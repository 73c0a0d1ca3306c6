#pragma once
// Switches for tests: take the GPU device away, hide functions of the
// default library or the library itself, make command buffers fail, as on
// hardware where they are missing. Each holds while the object lives; they
// nest.

#include <string>
#include <vector>

namespace gpu::testing {

/// Device::systemDefault() gives null.
class ScopedNoDevice {
public:
    ScopedNoDevice();
    ~ScopedNoDevice();
    ScopedNoDevice(const ScopedNoDevice&) = delete;
    ScopedNoDevice& operator=(const ScopedNoDevice&) = delete;
};

/// The default library lacks these names.
class ScopedHiddenFunctions {
public:
    explicit ScopedHiddenFunctions(std::vector<std::string> names);
    ~ScopedHiddenFunctions();
    ScopedHiddenFunctions(const ScopedHiddenFunctions&) = delete;
    ScopedHiddenFunctions& operator=(const ScopedHiddenFunctions&) = delete;

private:
    std::vector<std::string> names_;
};

/// Device::makeDefaultLibrary() fails.
class ScopedNoDefaultLibrary {
public:
    ScopedNoDefaultLibrary();
    ~ScopedNoDefaultLibrary();
    ScopedNoDefaultLibrary(const ScopedNoDefaultLibrary&) = delete;
    ScopedNoDefaultLibrary& operator=(const ScopedNoDefaultLibrary&) = delete;
};

/// CommandQueue::makeCommandBuffer() gives null.
class ScopedCommandBufferFailure {
public:
    ScopedCommandBufferFailure();
    ~ScopedCommandBufferFailure();
    ScopedCommandBufferFailure(const ScopedCommandBufferFailure&) = delete;
    ScopedCommandBufferFailure& operator=(const ScopedCommandBufferFailure&) = delete;
};

} // namespace gpu::testing
