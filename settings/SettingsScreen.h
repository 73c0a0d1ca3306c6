#pragma once
// Puts the settings screen behind the camera screen's settings button: a
// grouped SettingsController over the shared store, with the user guide
// when the resources hold one. Main queue; once at start-up.

#include <memory>

class SettingsController;

/// The screen the settings button opens.
std::shared_ptr<SettingsController> makeSettingsScreen();
/// Registers makeSettingsScreen with the camera screen.
void registerSettingsScreen();
