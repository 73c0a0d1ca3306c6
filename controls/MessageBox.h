#pragma once
// A small yellow box with one line of black text over the viewfinder: the
// tracking message, which the camera shows and hides, and the exposure-mode
// message, which hides itself a while after the latest text. Main thread
// only.

#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <QString>

#include <cstdint>
#include <optional>

class MessageBox : public ui::View {
    Q_OBJECT
public:
    static constexpr double boxCornerRadius = 3;
    static constexpr double textInset = 5;

    explicit MessageBox(QWidget* parent = nullptr);
    ~MessageBox() override;

    ui::Label* label() const { return label_; }

    using QWidget::show;
    /// Sets the text, unhides the box and restarts its hide timer; without a
    /// timeout the box stays until hidden.
    void show(const QString& text, std::optional<double> timeout = std::nullopt);
    /// Hides the box in a later turn of the main queue, unless a newer
    /// show() came in the meantime. (Not QWidget::hide, which is immediate.)
    void hide();
    bool hasTimer() const { return timer_ != nullptr; }

    void layoutSubviews() override;

private:
    void invalidateTimer();

    ui::Label* label_;
    dispatch::TimerPtr timer_;
    std::uint64_t generation_ = 0;
};
