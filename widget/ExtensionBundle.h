#pragma once
// The extension's own main bundle: its Resources/ folder, its Info.plist, and
// the languages the desktop gives a program of its identifier (the domain
// named by that identifier, which falls back on the desktop's locale). Never
// the app's bundle or defaults: the extension runs in the host's process.
// Set once by the entry, on the host's main thread.

#include "platform/foundation/Bundle.h"

#include <filesystem>

namespace extension {

/// Opens the bundle of the extension's folder (Info.plist, Resources/).
void setFolder(const std::filesystem::path& folder);
/// The bundle opened last; an empty one before the first `setFolder`.
const foundation::Bundle& mainBundle();

} // namespace extension
