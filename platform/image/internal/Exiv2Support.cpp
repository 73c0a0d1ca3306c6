#include "platform/image/internal/Exiv2Support.h"

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace image::internal {

std::recursive_mutex& xmpToolkitMutex() {
    static std::recursive_mutex m;
    return m;
}

namespace {

void lockUnlock(void*, bool lock) {
    if (lock)
        xmpToolkitMutex().lock();
    else
        xmpToolkitMutex().unlock();
}

} // namespace

void initializeExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Bad metadata in other software's files is reported as errors, not logged.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockUnlock, nullptr);
    });
}

} // namespace image::internal
