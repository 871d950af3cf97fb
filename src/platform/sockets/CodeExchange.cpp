#include "platform/sockets/CodeExchange.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QtEndian>

namespace {

constexpr quint32 CodeModulus = 1'000'000;
constexpr int CodeDigits = 6;

QByteArray sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

}  // namespace

CodeExchange::CodeExchange(Side mySide, QByteArray ownValue)
    : side(mySide)
    , step(mySide == Side::Client ? Step::Opening : Step::AwaitCommitment)
    , own(std::move(ownValue))
{
}

QByteArray CodeExchange::opening()
{
    if (step != Step::Opening)
        return {};
    step = Step::AwaitValue;
    return sha256(own);
}

QByteArray CodeExchange::take(QByteArrayView bytes)
{
    if (step == Step::Failed || bytes.isEmpty())
        return {};
    buffer += bytes;
    switch (step) {
    case Step::Opening:
        break;
    case Step::AwaitValue:
    case Step::AwaitCommitment:
        // The peer cannot have seen our answer yet: nothing may follow.
        if (buffer.size() > ValueSize)
            break;
        if (buffer.size() < ValueSize)
            return {};
        (step == Step::AwaitValue ? peerValue : commitment) = std::exchange(buffer, {});
        step = step == Step::AwaitValue ? Step::Done : Step::AwaitReveal;
        return own;
    case Step::AwaitReveal:
        if (buffer.size() < ValueSize)
            return {};
        if (sha256(buffer.first(ValueSize)) != commitment)
            break;
        peerValue = buffer.first(ValueSize);
        buffer.remove(0, ValueSize);
        step = Step::Done;
        return {};
    case Step::Done:
    case Step::Failed:
        return {};
    }
    step = Step::Failed;
    buffer.clear();
    return {};
}

bool CodeExchange::done() const
{
    return step == Step::Done;
}

bool CodeExchange::failed() const
{
    return step == Step::Failed;
}

QByteArray CodeExchange::rest() const
{
    return done() ? buffer : QByteArray();
}

QString CodeExchange::code(QByteArrayView channelBinding) const
{
    if (!done())
        return {};
    const QByteArray& clientValue = side == Side::Client ? own : peerValue;
    const QByteArray& serverValue = side == Side::Client ? peerValue : own;
    const QByteArray mac = QMessageAuthenticationCode::hash(clientValue + serverValue, channelBinding.toByteArray(),
                                                            QCryptographicHash::Sha256);
    const quint32 first = qFromBigEndian<quint32>(mac.constData());
    return QStringLiteral("%1").arg(first % CodeModulus, CodeDigits, 10, QLatin1Char('0'));
}
