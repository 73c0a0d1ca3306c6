#pragma once
// What happens as a HEIC picture is handed to its encoders, once the job's
// memory is made and before its planes are written there and any encoder of
// the file starts: the photo road gives back there the memory it keeps for
// its next photo, which an encoder in a helper process cannot reuse
// (imaging/PhotoMemory sets it as the program starts).

#include <cstddef>

namespace image {

/// `encoderBytes`: what the file's encoders want beside this process, its
/// main picture's and its depth map's and matte's together, as near as the
/// writer can tell ahead of them.
using HeicHandOffHook = void (*)(std::size_t encoderBytes);

/// Called on the writing thread once for each HEIC file, as its main
/// picture's job is made; null for nothing. Callable from any thread.
void setHeicHandOffHook(HeicHandOffHook hook);

} // namespace image
