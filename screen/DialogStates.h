#pragma once
// The button states the option dialogs open with, built from the current
// choice and what the device offers, and the icons of the choices.
#include "controls/options/CropType.h"
#include "controls/options/FlashType.h"
#include "controls/options/GridType.h"
#include "controls/options/MediaType.h"
#include "controls/options/StateType.h"
#include "controls/options/TimerType.h"
#include "controls/options/WhiteBalanceType.h"

#include <map>
#include <optional>
#include <vector>

class Settings;

namespace dialog_states {

/// Each offered option, selected when it is the current one.
std::map<CropType, StateType> cropStates(const std::vector<CropType>& offered,
                                         std::optional<CropType> current);
std::map<FlashType, StateType> flashStates(const std::vector<FlashType>& offered,
                                           std::optional<FlashType> current);
/// All four grid types; unknown selects none of them.
std::map<GridType, StateType> gridStates(GridType current);
/// All six timer types.
std::map<TimerType, StateType> timerStates(TimerType current);
/// The five presets, none selected (the grey card has no state).
std::map<WhiteBalanceType, StateType> whiteBalanceStates();

/// The format the formats dialog shows: the current one when the device
/// offers it, else HEIC when offered, else JPEG when offered, else the
/// current one.
MediaType shownFormat(MediaType current, const std::vector<MediaType>& deviceFormats);
/// Whether `format` belongs to the family of the button `family` (jpg, heic,
/// dng or ldng): a combined format belongs to its processed and its RAW kind.
bool isInFamily(MediaType format, MediaType family);
/// The family buttons offered, selected for the families `format` is in.
std::map<MediaType, StateType> formatStates(const std::vector<MediaType>& offered, MediaType format);

/// The stored choices, with the defaults of a missing store or value (a
/// value that names no choice is the default too).
GridType storedGrid(const Settings* settings);
TimerType storedTimer(const Settings* settings);
bool storedLevels3D(const Settings* settings);
int storedTorchLevel(const Settings* settings);

} // namespace dialog_states
