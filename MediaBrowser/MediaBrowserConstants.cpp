/*
 * Supplies the main bundle's identifier, looked up on first use.
 */
#include "MediaBrowser/MediaBrowserConstants.h"

#include "platform/foundation/Bundle.h"

namespace MediaBrowser {

const std::string& Constants::adjustmentFormatIdentifier() {
    // Static, so the returned reference outlives the call.
    static const std::string identifier = foundation::Bundle::main().identifier();
    return identifier;
}

} // namespace MediaBrowser
