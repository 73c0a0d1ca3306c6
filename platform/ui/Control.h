#pragma once
// A view that sends control events to the actions registered for them
// (target-action): touch down, touch up inside or outside, value changed.
// Its default touch handling follows one finger: highlighted while the
// finger is down and inside, touch-up-inside when it lifts inside. Controls
// that handle their touches themselves override the touch methods.

#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <vector>

namespace ui {

enum class ControlEvent {
    touchDown,
    touchUpInside,
    touchUpOutside,
    touchCancel,
    valueChanged,
    primaryActionTriggered,
    editingDidEnd
};

class Control : public View {
    Q_OBJECT
public:
    using Action = std::function<void(Control&)>;

    explicit Control(QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted) { highlighted_ = highlighted; }

    void addAction(ControlEvent event, Action action);
    void removeActions(ControlEvent event);
    /// Runs the actions registered for `event`, in the order they were added.
    void sendActions(ControlEvent event);
    int actionCount(ControlEvent event) const;

    void touchesBegan(const Touches& touches) override;
    void touchesMoved(const Touches& touches) override;
    void touchesEnded(const Touches& touches) override;
    void touchesCancelled(const Touches& touches) override;

private:
    bool selected_ = false;
    bool highlighted_ = false;
    std::map<ControlEvent, std::vector<Action>> actions_;
};

} // namespace ui
