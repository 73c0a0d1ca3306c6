#pragma once
// Plain geometry values for code that must not depend on Qt (the camera core,
// the option enumerations). Points are in the view's or the device's
// coordinate space, as each user says.

#include "platform/foundation/Geometry.h"

using foundation::Point;
using foundation::Rect;
using foundation::Size;
