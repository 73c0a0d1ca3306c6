#pragma once
// What happens just before a HEIC picture goes to its encoder, once its
// planes are in the job's memory: the photo road gives back there the memory
// it keeps for its next photo, which an encoder in a helper process cannot
// reuse (imaging/PhotoMemory sets it as the program starts).

namespace image {

using HeicHandOffHook = void (*)();

/// Called on the writing thread before each HEIC file's main picture is
/// handed to its encoder; null for nothing. Callable from any thread.
void setHeicHandOffHook(HeicHandOffHook hook);

} // namespace image
