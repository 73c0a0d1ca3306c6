#pragma once
// Weak references to a view that Qt's parent tree owns. The view keeps one
// anchor; the weak pointers taken from it expire when the view is destroyed
// (before its children go), so a bar calling its gone owner drops the call.
// Main thread only, like the views.

#include <memory>

template <class T> class WeakAnchor {
public:
    explicit WeakAnchor(T* object) : anchor_(object, [](T*) {}) {}
    WeakAnchor(const WeakAnchor&) = delete;
    WeakAnchor& operator=(const WeakAnchor&) = delete;

    /// A weak reference to the object as `I` (one of its bases).
    template <class I = T> std::weak_ptr<I> weak() const { return std::shared_ptr<I>(anchor_); }

private:
    std::shared_ptr<T> anchor_;
};
