#pragma once
// The machine's hardware identifier, from which the device model is found:
// the active device profile's model identifier when the profile code has set
// one, else the machine field of uname ("x86_64", "aarch64"). Empty when
// uname fails or its field is not printable ASCII text. Thread-safe.

#include <string>

namespace sensors {

std::string hardwareIdentifier();
/// The device profile's model identifier; empty clears the override.
void setHardwareIdentifierOverride(std::string identifier);
/// uname's machine field alone, zero characters trimmed from both ends.
std::string machineIdentifier();

} // namespace sensors
