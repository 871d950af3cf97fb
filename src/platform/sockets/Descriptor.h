#pragma once

#include <QtGlobal>

#include <utility>

// A socket descriptor that closes itself when it is dropped or replaced.
// It holds a POSIX descriptor or a Windows SOCKET alike: both fit in a
// qintptr, as QSocketNotifier takes them, and none is -1.
class Descriptor final {
public:
    static constexpr qintptr None = -1;

    Descriptor() = default;
    explicit Descriptor(qintptr descriptor)
        : fd(descriptor)
    {
    }
    ~Descriptor() { reset(); }

    Descriptor(Descriptor&& other) noexcept
        : fd(other.release())
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    qintptr get() const { return fd; }
    bool valid() const { return fd != None; }

    // Hands the descriptor over; this one holds none afterwards.
    qintptr release() { return std::exchange(fd, None); }

    // Closes the descriptor held, if any, and holds next instead.
    void reset(qintptr next = None);

private:
    qintptr fd = None;
};
