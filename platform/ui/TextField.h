#pragma once
// A one-line text field over QLineEdit with a rounded border. Editing ends
// (editing-did-end) when the field loses the keyboard focus (another widget,
// the window deactivated, the field hidden) and on Return; endEditing()
// ends it from code. Only an edit since the last end, or the focus, counts
// as editing, so an end is sent once. A pasted line break becomes a space.
// setText from code sends nothing. Main thread only.

#include "platform/ui/Control.h"

#include <QFont>
#include <QString>

class QLineEdit;

namespace ui {

class TextField : public Control {
    Q_OBJECT
public:
    static constexpr double height = 34;

    explicit TextField(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void setFont(const QFont& font);
    QFont font() const;
    void setMinimumFontSize(double size) { minimumFontSize_ = size; }
    double minimumFontSize() const { return minimumFontSize_; }
    void setTextColor(const QColor& color);
    void setFieldBackgroundColor(const QColor& color);

    bool isEditing() const;
    /// Ends editing when it is under way: drops the focus and sends
    /// editing-did-end.
    void endEditing();

    QLineEdit* lineEdit() const { return edit_; }

    QSizeF intrinsicContentSize() const override { return QSizeF(noIntrinsicMetric, height); }
    void layoutSubviews() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void restyle();
    QLineEdit* edit_ = nullptr;
    QColor textColor_{Qt::white};
    QColor fieldBackground_{85, 85, 85};
    double minimumFontSize_ = 0;
    bool edited_ = false;
    bool ending_ = false;
};

/// The text with every line break (CR, LF, the Unicode separators) as a space.
QString singleLine(QString text);

} // namespace ui
