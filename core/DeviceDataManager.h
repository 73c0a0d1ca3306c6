#pragma once
// Builds capability records. Keeps none: every request reads the device's
// active format and the photo output's present lists afresh, since both
// change when the session's input changes. Reads only; any thread.

#include "core/DeviceData.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/PhotoOutput.h"

#include <vector>

class DeviceDataManager {
public:
    virtual ~DeviceDataManager() = default;

    /// A new record for `device` feeding `photoOutput`. A null device gives
    /// the default record; a null output offers no formats or flash modes.
    virtual DeviceDataPtr deviceData(const capture::CaptureDevicePtr& device,
                                     const capture::PhotoOutputPtr& photoOutput) const;

    /// The ISO table stretch between the active format's limits (each cut to
    /// a whole number and snapped to the nearest entry).
    static IndexRange isoIndexRange(float minISO, float maxISO);
    /// The shutter table stretch between the active format's exposure limits
    /// in seconds, starting at the fast end.
    static IndexRange shutterIndexRange(double minSeconds, double maxSeconds);
    /// The one list of the formats the photo output can deliver now, which
    /// the format icon, the crop and zoom rules and the capture all follow:
    /// jpg, heic as the output's photo file types list them, then the Bayer
    /// RAW formats and the ProRAW formats as its RAW pixel formats (what a
    /// RAW capture asks for) allow, each combined only with a processed
    /// format that exists. Empty while no camera feeds the output.
    static std::vector<MediaType> supportedFormatTypes(const capture::PhotoOutput& photoOutput);
    /// The capability record's ordered view of the one list: jpg first and
    /// always, then the other offered formats in their order.
    static std::vector<MediaType> recordFormatTypes(const std::vector<MediaType>& offered);
    static std::vector<FlashType> supportedFlashTypes(const capture::CaptureDevice& device,
                                                      const capture::PhotoOutput* photoOutput);
    static std::vector<capture::ExposureMode> supportedExposureModes(const capture::CaptureDevice& device);
    static std::vector<capture::FocusMode> supportedFocusModes(const capture::CaptureDevice& device);
    static std::vector<capture::WhiteBalanceMode>
    supportedWhiteBalanceModes(const capture::CaptureDevice& device);
    /// The largest video zoom factor limited to 1 ... 10 with its fraction cut;
    /// not a number or beyond 10 gives 10.
    static int maxZoomFor(double videoMaxZoomFactor);
};
