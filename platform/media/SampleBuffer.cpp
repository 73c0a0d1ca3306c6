/*
 * Builds a sample, taking over the caller's image reference; a null image is stored unchecked.
 */
#include "platform/media/SampleBuffer.h"

namespace media {

std::shared_ptr<SampleBuffer> SampleBuffer::create(std::shared_ptr<PixelBuffer> imageBuffer,
                                                   MediaTime presentationTimeStamp, MediaTime duration,
                                                   bool dataReady) {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<SampleBuffer> s(new SampleBuffer);
    s->imageBuffer_ = std::move(imageBuffer);
    s->presentationTimeStamp_ = presentationTimeStamp;
    s->duration_ = duration;
    s->dataReady_.store(dataReady);
    return s;
}

} // namespace media
