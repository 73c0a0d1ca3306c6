#pragma once
// One viewfinder frame handed from the frame road (video queue) to the
// renderers, alive only during the hand-off.

#include "controls/options/CropType.h"
#include "platform/media/DepthData.h"
#include "platform/media/SampleBuffer.h"

struct RenderData {
    media::SampleBufferPtr sampleBuffer;
    /// 16-bit float depth, or null when none came with the frame.
    media::DepthDataPtr depthData;
    /// The depth at the focus point (metres); 0 without depth.
    float depthThreshold = 0;
    CropType cropType = CropType::crop_4x3;
    bool isFrontCamera = false;
};
