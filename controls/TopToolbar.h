#pragma once
// The strip across the top of the camera screen: four square icon buttons,
// settings and crop from the left edge, photo format and grid from the
// right, each as high as the strip. No background of its own. The crop and
// format icons show the current choices (the owner sets them). Main thread
// only.
//
// Create it with ui::make<TopToolbar>().

#include "controls/CustomButton.h"
#include "controls/TopToolbarDelegate.h"

#include <memory>

class TopToolbar : public ui::View {
    Q_OBJECT
public:
    // Gaps: edge to outer button, outer to inner button.
    static constexpr double phoneEdgeGap = 5;
    static constexpr double phoneInnerGap = 5;
    static constexpr double padEdgeGap = 10;
    static constexpr double padInnerGap = 20;

    explicit TopToolbar(QWidget* parent = nullptr);

    std::weak_ptr<TopToolbarDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<TopToolbarDelegate> delegate) { delegate_ = std::move(delegate); }

    CustomButton* settingsButton() const { return settingsButton_; }
    CustomButton* cropButton() const { return cropButton_; }
    CustomButton* formatButton() const { return formatButton_; }
    CustomButton* gridButton() const { return gridButton_; }

    /// Sets (never adds to) the rotation of each button's content.
    void rotateButtons(double angle);
    /// The settings button's action: the owner passes it to the root view
    /// controller.
    void openSettings();

    void layoutSubviews() override;

protected:
    void didConstruct() override;
    virtual void setupSettingsButton();
    virtual void setupCropButton();
    virtual void setupFormatButton();
    virtual void setupGridButton();

private:
    using Call = void (TopToolbarDelegate::*)();
    void setupButton(CustomButton* button, const char* icon, Call call);

    CustomButton* settingsButton_;
    CustomButton* cropButton_;
    CustomButton* formatButton_;
    CustomButton* gridButton_;
    std::weak_ptr<TopToolbarDelegate> delegate_;
};
