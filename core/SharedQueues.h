#pragma once
// The two shared serial queues of the camera: device work on serialQueue(),
// frame work on videoQueue(). Work goes on them asynchronously.
//
// Each is made on first use, thread-safely, on the scheduler installed at
// that moment and kept for as long as that scheduler stays installed. The
// program installs one scheduler, so it gets one queue of each for the life
// of the process; a test that installs a manual scheduler gets queues that
// run on it rather than on a scheduler that is gone.

#include "platform/dispatch/Dispatch.h"

/// "vantorelle.serial-queue": face metadata, photo capture, manual-value
/// changes, camera and lens switching, suspend and resume.
dispatch::QueuePtr serialQueue();

/// "vantorelle.video-queue": one callback per frame with tracking, histogram
/// timing, depth reading and rendering.
dispatch::QueuePtr videoQueue();
