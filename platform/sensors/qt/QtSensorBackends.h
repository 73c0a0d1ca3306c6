#pragma once
// The program's hardware back ends over Qt: the accelerometer (Qt Sensors),
// the position source and compass (Qt Positioning, Qt Sensors), and the
// system sounds (the desktop's event sounds, DesktopSoundPlayer). Each is
// installed only where the machine has it; otherwise the simulated device and
// the position given by hand stay in place, and a machine without sound stays
// silent.
//
// Call once on the Qt main thread, after the application object exists and
// before the camera code creates its managers.

#include <string>

namespace sensors {

struct QtSensorBackends {
    bool accelerometer = false;
    bool positionSource = false;
    bool compass = false;
    bool sound = false;
};

QtSensorBackends installQtSensorBackends();

} // namespace sensors
