#pragma once
// The photo formats panel under the top toolbar: JPEG, HEIC, RAW and ProRAW,
// of which one processed format and one RAW kind may be selected together.
// Every tap reports the combined format; the panel stays open until a tap
// outside it. Formats the camera does not offer are hidden and the others
// share the row. Main thread only.

#include "controls/DialogButtons.h"
#include "controls/options/MediaType.h"
#include "controls/TopToolbarDialog.h"
#include "platform/ui/StackView.h"

#include <vector>

class PhotoFormatsDialogDelegate {
public:
    virtual ~PhotoFormatsDialogDelegate() = default;
    /// Never unknown.
    virtual void photoFormatSelected(MediaType type) = 0;
};

class PhotoFormatsDialog : public TopToolbarDialog {
    Q_OBJECT
public:
    static constexpr double panelHeight = 90;
    static constexpr double rowSpacing = 3;

    explicit PhotoFormatsDialog(QWidget* parent = nullptr);

    const std::vector<MediaType> availableTypes{MediaType::jpg, MediaType::heic, MediaType::dng,
                                                MediaType::ldng};

    PhotoFormatsDialogDelegate* delegate() const { return delegate_; }
    void setDelegate(PhotoFormatsDialogDelegate* delegate) { delegate_ = delegate; }

    const std::map<MediaType, CustomButton*>& buttons() const { return options_.buttons; }
    /// A type with a state is offered (shown); the look follows selectedFormats.
    const std::map<MediaType, StateType>& buttonStates() const { return options_.buttonStates; }
    void setButtonStates(std::map<MediaType, StateType> states) { options_.buttonStates = std::move(states); }
    const std::vector<MediaType>& selectedFormats() const { return selectedFormats_; }
    void setSelectedFormats(std::vector<MediaType> formats) { selectedFormats_ = std::move(formats); }

    double containerHeight() const override { return panelHeight; }
    void setUpDialog() override;
    void layoutSubviews() override;

    void showButtons();
    void updateStates();
    void onButtonTap(CustomButton& button);
    /// The selection folded into one format; HEIC is preferred to JPEG.
    MediaType combinedType() const;
    void rotateButtons(double angle) { options_.rotateButtons(angle); }

private:
    ui::StackView* row_ = nullptr;
    DialogButtons<MediaType> options_;
    std::vector<MediaType> selectedFormats_;
    PhotoFormatsDialogDelegate* delegate_ = nullptr;
};
