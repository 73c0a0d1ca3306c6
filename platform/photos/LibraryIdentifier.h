#pragma once
// Identifiers the library gives assets, resources, changes and files: random
// UUIDs in upper case ("3F2A6C1E-...").

#include <string>
#include <string_view>

namespace photos {

std::string makeLibraryIdentifier();
/// True for a string of the form makeLibraryIdentifier() gives.
bool isLibraryIdentifier(std::string_view text);

} // namespace photos
