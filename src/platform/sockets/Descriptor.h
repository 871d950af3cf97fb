#pragma once

#include <utility>

// A socket descriptor that closes itself when it is dropped or replaced.
class Descriptor final {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor)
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

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }

    // Hands the descriptor over; this one holds none afterwards.
    int release() { return std::exchange(fd, -1); }

    // Closes the descriptor held, if any, and holds next instead.
    void reset(int next = -1);

private:
    int fd = -1;
};
