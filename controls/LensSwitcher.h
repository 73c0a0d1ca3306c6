#pragma once
// The pill of round lens buttons at the bottom of the viewfinder: the
// built-in cameras of the current side (".5", "1", the telephoto factor) or
// the two multi-camera devices. The current lens reads its factor with "×"
// on a darker ground with a white ring. A tap asks the delegate for that
// lens. Main thread only.

#include "controls/CustomButton.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/ui/StackView.h"
#include "platform/ui/View.h"

#include <QString>

#include <array>
#include <string>
#include <vector>

class LensSwitcherDelegate {
public:
    virtual ~LensSwitcherDelegate() = default;
    virtual void lensSelected(capture::DeviceType deviceType) = 0;
};

class LensSwitcher : public ui::View {
    Q_OBJECT
public:
    static constexpr double buttonSize = 40;
    static constexpr double margin = 3;
    static constexpr double height = 46;
    static QColor selectedLensBackgroundColor() { return QColor::fromRgbF(0, 0, 0, 0.6f); }
    static QColor nonSelectedLensBackgroundColor() { return QColor::fromRgbF(0, 0, 0, 0.1f); }
    static constexpr const char* multiplicationSign = "\u00D7";

    /// The telephoto factor a phone model's name calls for: "2" unless listed.
    static QString teleCameraLabel(const std::string& modelName);
    /// 40 n + 3 (n + 1).
    static double width(int lensCount);

    explicit LensSwitcher(QWidget* parent = nullptr);

    LensSwitcherDelegate* delegate() const { return delegate_; }
    void setDelegate(LensSwitcherDelegate* delegate) { delegate_ = delegate; }

    CustomButton* ultraWideLensButton() const { return buttons_[0]; }
    CustomButton* wideLensButton() const { return buttons_[1]; }
    CustomButton* teleLensButton() const { return buttons_[2]; }
    CustomButton* wideDualLensButton() const { return buttons_[3]; }
    CustomButton* teleDualLensButton() const { return buttons_[4]; }
    /// The button of a device type, else null.
    CustomButton* button(capture::DeviceType type) const;
    ui::StackView* stackView() const { return stackView_; }
    const QString& teleLabel() const { return teleCameraLabel_; }
    /// The width the last setLenses asked for.
    double requestedWidth() const { return requestedWidth_; }

    /// Shows the offered lenses' buttons, marks the current one and asks for
    /// the width they need (the owner places the switcher with it).
    virtual void setLenses(const std::vector<capture::DeviceType>& lenses, capture::DeviceType current);
    void rotateButtons(double angle);

    QSizeF intrinsicContentSize() const override { return QSizeF(requestedWidth_, height); }
    void layoutSubviews() override;

protected:
    void didConstruct() override { setupButtons(); }
    virtual void setupButtons();
    virtual void styleButton(CustomButton& button, const QString& text, int tag);
    virtual void setSelectedLook(CustomButton& button, const QString& text);
    virtual void setNormalLook(CustomButton& button, const QString& text);

private:
    QString label(std::size_t index) const;
    QString currentText(std::size_t index) const;

    std::array<CustomButton*, 5> buttons_{};
    ui::StackView* stackView_ = nullptr;
    QString teleCameraLabel_ = "2";
    double requestedWidth_ = 0;
    LensSwitcherDelegate* delegate_ = nullptr;
};
