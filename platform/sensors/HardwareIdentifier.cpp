/*
 * Answers with the override while it is not empty, and otherwise asks uname on each call.
 */
#include "platform/sensors/HardwareIdentifier.h"

#include <sys/utsname.h>

#include <cstring>
#include <mutex>

namespace sensors {

namespace {
std::mutex overrideMutex;
std::string identifierOverride;
} // namespace

std::string machineIdentifier() {
    struct utsname info;
    std::memset(&info, 0, sizeof info);
    if (uname(&info) != 0) return {};
    // Takes the whole fixed-size field, zeros included, so no terminator is relied on.
    std::string machine(info.machine, sizeof info.machine);
    const auto first = machine.find_first_not_of('\0');
    if (first == std::string::npos) return {};
    // With "x86_64" followed by zeros, first is 0 and the last non-zero index is 5, so 6
    // characters stay. A zero between other characters survives this and fails the range check
    // below.
    machine = machine.substr(first, machine.find_last_not_of('\0') - first + 1);
    for (unsigned char c : machine)
        if (c < 0x20 || c > 0x7e) return {};
    return machine;
}

std::string hardwareIdentifier() {
    {
        std::lock_guard lock(overrideMutex);
        if (!identifierOverride.empty()) return identifierOverride;
    }
    return machineIdentifier();
}

void setHardwareIdentifierOverride(std::string identifier) {
    std::lock_guard lock(overrideMutex);
    identifierOverride = std::move(identifier);
}

} // namespace sensors
