#include "platform/sockets/ESocketError.h"

#include "platform/sockets/StreamSocket.h"

ESocketError::ESocketError(const QString& message)
    : std::runtime_error(message.toStdString())
{
}

QString ESocketError::message() const
{
    return QString::fromStdString(what());
}

ESocketError ESocketError::asynchronous(int code)
{
    return ESocketError(QStringLiteral("Asynchronous socket error %1").arg(code));
}

ESocketError ESocketError::systemCall(int code, const char* api)
{
    // The wording peers' users know from the program on other systems; the
    // text and the code are this system's own.
    return ESocketError(QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
                            .arg(streams::errorText(code))
                            .arg(code)
                            .arg(QLatin1String(api)));
}
