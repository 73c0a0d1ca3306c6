/*
 * Wraps a QLineEdit and turns its signals and focus events into a single editing-did-end. Return,
 * loss of focus and hiding all lead to endEditing, where edited_ records that there is something
 * to end and ending_ blocks a nested call.
 */
#include "platform/ui/TextField.h"

#include "platform/ui/Font.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace ui {

QString singleLine(QString text) {
    for (QChar& c : text)
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
    return text;
}

TextField::TextField(QWidget* parent) : Control(parent), edit_(new QLineEdit(this)) {
    edit_->setFrame(false);
    edit_->setFont(systemFont(14));
    edit_->installEventFilter(this);
    restyle();
    QObject::connect(edit_, &QLineEdit::textEdited, this, [this](const QString& typed) {
        edited_ = true;
        const QString clean = singleLine(typed);
        // setText doesn't emit textEdited, so this doesn't call itself. It moves the cursor to the
        // end, and the old position still fits because each break is replaced by exactly one
        // space.
        if (clean != typed) {
            const int cursor = edit_->cursorPosition();
            edit_->setText(clean);
            edit_->setCursorPosition(cursor);
        }
    });
    QObject::connect(edit_, &QLineEdit::returnPressed, this, [this] { endEditing(); });
}

QString TextField::text() const {
    return edit_->text();
}

void TextField::setText(const QString& text) {
    const QSignalBlocker block(edit_);
    edit_->setText(singleLine(text));
}

void TextField::setFont(const QFont& font) {
    edit_->setFont(font);
}

QFont TextField::font() const {
    return edit_->font();
}

void TextField::setTextColor(const QColor& color) {
    textColor_ = color;
    restyle();
}

void TextField::setFieldBackgroundColor(const QColor& color) {
    fieldBackground_ = color;
    restyle();
}

void TextField::restyle() {
    // One style sheet holds both colours, so changing either rebuilds it whole; HexArgb keeps
    // their alpha.
    edit_->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid rgba(255,255,255,40);"
                       " border-radius: 5px; padding: 0 6px; }")
            .arg(fieldBackground_.name(QColor::HexArgb), textColor_.name(QColor::HexArgb)));
}

bool TextField::isEditing() const {
    return edited_ || edit_->hasFocus();
}

void TextField::endEditing() {
    if (ending_ || !isEditing()) return;
    ending_ = true;
    edited_ = false;
    // clearFocus sends FocusOut to eventFilter before it returns; ending_ keeps that from sending
    // a second end.
    if (edit_->hasFocus()) edit_->clearFocus();
    ending_ = false;
    // Sent last, with both flags already cleared, so a handler that calls endEditing again sends
    // no second event unless editing has restarted.
    sendActions(ControlEvent::editingDidEnd);
}

void TextField::layoutSubviews() {
    edit_->setGeometry(rect());
}

bool TextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::FocusOut && !ending_) {
        // Focus moved on, or the window went to the background.
        edited_ = true;
        // The focus may already be gone by now, so edited_ is set first; otherwise endEditing
        // could return early when nothing was typed.
        endEditing();
    }
    return Control::eventFilter(watched, event);
}

void TextField::hideEvent(QHideEvent* event) {
    // Sends nothing if the field wasn't being edited.
    endEditing();
    Control::hideEvent(event);
}

} // namespace ui
