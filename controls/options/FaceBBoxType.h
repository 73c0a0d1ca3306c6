#pragma once
// One detected face shown on the viewfinder.

#include "controls/options/Geometry.h"

struct FaceBBoxType {
    /// The face's box in the device's normalised point-of-interest space (0 to 1).
    Rect rect;
    /// The face's identifier as the metadata reports it.
    int id = 0;
    /// Whether this is the face followed for focus.
    bool tracked = false;

    bool operator==(const FaceBBoxType&) const = default;
};
