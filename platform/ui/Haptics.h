#pragma once
// The interface's feedback generators. A desktop has no actuator: each
// feedback goes to sensors::Haptics, which records it (tests read the
// record) and hands it to a player when the program installs one.

namespace ui {

/// A change of selection (picker steps, switching the manual setting).
class SelectionFeedbackGenerator {
public:
    void prepare() {}
    void selectionChanged();
};

enum class NotificationFeedbackType { success, warning, error };

class NotificationFeedbackGenerator {
public:
    void prepare() {}
    void notificationOccurred(NotificationFeedbackType type);
};

} // namespace ui
