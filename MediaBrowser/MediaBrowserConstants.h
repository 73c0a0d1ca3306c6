#pragma once
// The photo review's module constants.

#include <string>

namespace MediaBrowser {

struct Constants {
    /// The portrait edit's adjustment format: the main bundle's identifier.
    static const std::string& adjustmentFormatIdentifier();
    /// The action bar's height above the bottom safe area.
    static constexpr double tabBarHeight = 49.0;
};

} // namespace MediaBrowser
