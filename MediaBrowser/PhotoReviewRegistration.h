#pragma once
// Hooks the photo review into the camera screen at start-up: the gallery
// button's screen factory, and the removal of shared copies an earlier run
// left behind. Main thread, once, before the window shows.

void registerPhotoReview();
