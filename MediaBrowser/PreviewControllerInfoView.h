#pragma once
// The capture-data panel: a black strip 180 points high over the photo with
// its lens (or camera) model, time and date, ISO, shutter, aperture, white
// balance, colour profile, flash, pixel size and file size. Every label
// shows "-" until it has a value of the expected type. The texts are pure
// functions of the capture-data dictionary, tested as a table. Main thread.

#include "platform/foundation/PropertyList.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <unicode/locid.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class PreviewControllerInfoView : public ui::View {
    Q_OBJECT
public:
    static constexpr const char* fileSizeKey = "FileSize";
    static constexpr const char* fileTypeKey = "FileType";
    static constexpr const char* lastModifiedKey = "LastModified";
    static constexpr double rowHeight = 30;
    static constexpr double labelFontSize = 13;
    static constexpr double iconColumn = 35;

    explicit PreviewControllerInfoView(QWidget* parent = nullptr);

    double padding = 15;
    ui::Label* modelLabel;
    ui::Label* dateLabel;
    ui::Label* timeLabel;
    ui::Label* isoLabel;
    ui::Label* shutterSpeedLabel;
    ui::Label* apertureLabel;
    ui::Label* whiteBalanceLabel;
    ui::Label* colorSpaceLabel;
    ui::Label* flashLabel;
    ui::Label* resolutionLabel;
    ui::Label* mediaSizeLabel;

    /// All eleven setters, in order.
    void apply(const foundation::Dictionary& metadata);

    virtual void setModel(const foundation::Dictionary& metadata);
    virtual void setTime(const foundation::Dictionary& metadata);
    virtual void setDate(const foundation::Dictionary& metadata);
    virtual void setIso(const foundation::Dictionary& metadata);
    virtual void setShutterSpeed(const foundation::Dictionary& metadata);
    virtual void setFNumber(const foundation::Dictionary& metadata);
    virtual void setWhiteBalance(const foundation::Dictionary& metadata);
    virtual void setColorSpace(const foundation::Dictionary& metadata);
    virtual void setFlash(const foundation::Dictionary& metadata);
    virtual void setResolution(const foundation::Dictionary& metadata);
    virtual void setMediaSize(const foundation::Dictionary& metadata);

    // The texts ("-" for a missing or mistyped source) ------------------------
    static std::string modelText(const foundation::Dictionary& metadata);
    /// The current locale: the interface's language, in the system's region
    /// when the system speaks it too.
    static icu::Locale currentLocale();
    /// ICU's short time and long date of the current locale (`locale` set:
    /// that one; `timeZone` likewise, else the system zone).
    static std::string timeText(const foundation::Dictionary& metadata, const char* locale = nullptr,
                                const char* timeZone = nullptr);
    static std::string dateText(const foundation::Dictionary& metadata, const char* locale = nullptr,
                                const char* timeZone = nullptr);
    static std::string isoText(const foundation::Dictionary& metadata);
    static std::string shutterSpeedText(const foundation::Dictionary& metadata);
    static std::string fNumberText(const foundation::Dictionary& metadata);
    static std::string whiteBalanceText(const foundation::Dictionary& metadata);
    static std::string colorSpaceText(const foundation::Dictionary& metadata);
    static std::string flashText(const foundation::Dictionary& metadata);
    static std::string resolutionText(const foundation::Dictionary& metadata);
    static std::string mediaSizeText(const foundation::Dictionary& metadata);
    static std::string formatFileSize(std::uint64_t bytes);
    static std::string fileTypeName(const std::string& typeIdentifier);

    void layoutSubviews() override;
    /// The model label's font, shrunk from the labels' size until its text fits its width.
    void fitModelFont();

protected:
    virtual void setupViews();
    virtual void styleLabel(ui::Label* label, Qt::Alignment alignment);

private:
    struct Icon {
        ui::View* view;
        bool rightColumn;
        int row;
    };
    std::vector<ui::View*> separators_;
    std::vector<Icon> icons_;
};
