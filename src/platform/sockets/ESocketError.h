#pragma once

#include <QString>

#include <stdexcept>

// A failure of a socket component. Its message is what the default display shows.
class ESocketError final : public std::runtime_error {
public:
    explicit ESocketError(const QString& message);

    QString message() const;

    // An error the socket reported by itself, outside any call of the program.
    static ESocketError asynchronous(int code);
    // A system call of the socket layer that failed, with the system's text.
    static ESocketError systemCall(int code, const char* api);
};
