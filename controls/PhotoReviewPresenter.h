#pragma once
// The part of the camera screen's root view controller that the gallery
// buttons need: whether the camera screen is the navigation's top screen,
// and pushing a new photo review over it, animated. Main thread only.

class PhotoReviewPresenter {
public:
    virtual ~PhotoReviewPresenter() = default;

    virtual bool isCameraScreenOnTop() const = 0;
    virtual void showPhotoReview() = 0;
};
