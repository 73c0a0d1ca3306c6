#pragma once
// The user guide's viewer: the document preview with the status bar hidden.
// Main queue only.

#include "platform/ui/DocumentPreviewController.h"

class UserGuideController : public ui::DocumentPreviewController {
public:
    bool prefersStatusBarHidden() const override { return true; }
};
