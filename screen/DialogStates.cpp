/*
 * Works out which option buttons the dialogs offer and which of them are selected, and reads the
 * stored values behind some of them. Crop, flash, grid, timer and white balance all go through
 * offeredStates, which selects by plain equality. Formats need their own path, because one
 * combined format can light two buttons. The stored readers accept null settings and then return a
 * default.
 */
#include "screen/DialogStates.h"

#include "core/Settings.h"

#include <algorithm>

namespace dialog_states {
namespace {

template <class T> bool contains(const std::vector<T>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Options missing from the result are not offered. An empty current value equals no option, so all
// come out normal, as they do when the current value is not in the list; a repeated option gives
// one entry.
template <class T>
std::map<T, StateType> offeredStates(const std::vector<T>& offered, std::optional<T> current) {
    std::map<T, StateType> states;
    for (T option : offered)
        states[option] = option == current ? StateType::selected : StateType::normal;
    return states;
}

} // namespace

std::map<CropType, StateType> cropStates(const std::vector<CropType>& offered,
                                         std::optional<CropType> current) {
    return offeredStates(offered, current);
}

std::map<FlashType, StateType> flashStates(const std::vector<FlashType>& offered,
                                           std::optional<FlashType> current) {
    return offeredStates(offered, current);
}

std::map<GridType, StateType> gridStates(GridType current) {
    // The braced list cannot tell the compiler what T is; the optional argument does, so it has to
    // be a real std::optional and not a bare value.
    return offeredStates({GridType::none, GridType::thirds, GridType::grid, GridType::phi},
                         std::optional(current));
}

std::map<TimerType, StateType> timerStates(TimerType current) {
    return offeredStates({TimerType::off, TimerType::sec1, TimerType::sec3, TimerType::sec5, TimerType::sec10,
                          TimerType::sec30},
                         std::optional(current));
}

// The empty optional means no preset is ever marked selected here.
std::map<WhiteBalanceType, StateType> whiteBalanceStates() {
    return offeredStates({WhiteBalanceType::shade, WhiteBalanceType::cloudy, WhiteBalanceType::daylight,
                          WhiteBalanceType::fluorescent, WhiteBalanceType::tungsten},
                         std::optional<WhiteBalanceType>());
}

// Falls back to HEIC, then JPG, when the device lacks the current format. If it has neither, the
// current format is returned although it is not in the list.
MediaType shownFormat(MediaType current, const std::vector<MediaType>& deviceFormats) {
    if (contains(deviceFormats, current)) return current;
    if (contains(deviceFormats, MediaType::heic)) return MediaType::heic;
    if (contains(deviceFormats, MediaType::jpg)) return MediaType::jpg;
    return current;
}

// A combined format belongs to two families: dng_jpg is in both jpg and dng. A family other than
// the four handled here contains nothing.
bool isInFamily(MediaType format, MediaType family) {
    switch (family) {
    case MediaType::jpg:
        return format == MediaType::jpg || format == MediaType::dng_jpg || format == MediaType::ldng_jpg;
    case MediaType::heic:
        return format == MediaType::heic || format == MediaType::dng_heic || format == MediaType::ldng_heic;
    case MediaType::dng:
        return format == MediaType::dng || format == MediaType::dng_jpg || format == MediaType::dng_heic;
    case MediaType::ldng:
        return format == MediaType::ldng || format == MediaType::ldng_jpg || format == MediaType::ldng_heic;
    default:
        return false;
    }
}

// With all four families offered, dng_heic selects heic and dng and leaves jpg and ldng normal. A
// family that is not offered gets no entry, even if the format belongs to it.
std::map<MediaType, StateType> formatStates(const std::vector<MediaType>& offered, MediaType format) {
    std::map<MediaType, StateType> states;
    for (MediaType family : {MediaType::jpg, MediaType::heic, MediaType::dng, MediaType::ldng})
        if (contains(offered, family))
            states[family] = isInFamily(format, family) ? StateType::selected : StateType::normal;
    return states;
}

GridType storedGrid(const Settings* settings) {
    // A stored 0 is the unknown grid: it selects no button.
    return settings ? settings->enumValue("grid", GridType::none) : GridType::none;
}

TimerType storedTimer(const Settings* settings) {
    return settings ? settings->enumValue("timer", TimerType::off) : TimerType::off;
}

bool storedLevels3D(const Settings* settings) {
    return settings && settings->boolValue("levels3D", false);
}

int storedTorchLevel(const Settings* settings) {
    if (!settings) return 100;
    // Clamping in 64 bits before the cast keeps a huge stored number from being cut to a wrong
    // int: 250 becomes 100 and -5 becomes 0.
    return static_cast<int>(std::clamp<std::int64_t>(settings->integerValue("torchLevel", 100), 0, 100));
}

} // namespace dialog_states
