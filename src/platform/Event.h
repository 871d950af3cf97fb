#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

template <typename Signature>
class Event;

// A component's event: one handler, bound to the object whose life bounds
// it, as a Qt connection is to its context object. Once the owner is gone
// the handler is never called, so a handler that captured its owner cannot
// reach it destroyed.
//
// A pointer to a QObject is cleared only when QObject's own destructor
// begins; a widget takes its children down before that. An object whose
// children raise events while they go (a window) therefore owns its hooks
// through a plain QObject member declared last, which goes first.
template <typename... Args>
class Event<void(Args...)> {
public:
    template <typename Handler>
    void set(QObject* owner, Handler&& handler)
    {
        bound = owner;
        call = std::forward<Handler>(handler);
    }

    explicit operator bool() const { return bound && call; }

    // Does nothing without a handler or once its owner is gone.
    void operator()(Args... args) const
    {
        if (*this)
            call(std::forward<Args>(args)...);
    }

private:
    QPointer<QObject> bound;
    std::function<void(Args...)> call;
};
