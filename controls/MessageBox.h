#pragma once
// A small yellow box with one line of black text over the viewfinder: the
// tracking message, which the camera shows and hides, and the exposure-mode
// message, which hides itself a while after the latest text. A text too long
// for one line (a photo that could not be saved, and why) wraps, and the box
// grows to hold it: about its centre, or one way when its owner places it so.
// Main thread only.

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
    /// Above and below a text that wraps.
    static constexpr double wrappedTextMargin = 3;
    /// How long a message that must be read stays up: a second, and a
    /// little for each character (the no-access message runs to 180).
    static constexpr double readingTimeBase = 1.0;
    static constexpr double readingTimePerCharacter = 0.06;
    static double readingTime(const QString& text);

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

    /// Gives the box its size for a one-line text; a longer text makes it
    /// taller, about the same centre.
    void setBoxSize(QSizeF size);
    /// Gives the box its size and centre for a one-line text; a longer text
    /// makes it taller towards `growth` (a unit vector in the parent's
    /// terms), its edge on the other side staying where the one-line box's is.
    void place(QSizeF size, QPointF center, QPointF growth);

    void layoutSubviews() override;

private:
    void invalidateTimer();
    void fitText();

    ui::Label* label_;
    dispatch::TimerPtr timer_;
    std::uint64_t generation_ = 0;
    QSizeF boxSize_;
    std::optional<QPointF> oneLineCenter_; // set by place()
    QPointF growth_;
};
