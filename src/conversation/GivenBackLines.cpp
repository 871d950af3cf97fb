#include "conversation/GivenBackLines.h"

namespace wire {

void GivenBackLines::add(const QString& line)
{
    lines.prepend(line);
}

bool GivenBackLines::isEmpty() const
{
    return lines.isEmpty();
}

QString GivenBackLines::first() const
{
    return lines.first();
}

void GivenBackLines::removeFirst()
{
    lines.removeFirst();
}

QString GivenBackLines::text() const
{
    return lines.join(QLatin1Char('\n'));
}

void GivenBackLines::keepIfStandingIn(const QString& box)
{
    if (!lines.isEmpty() && !box.startsWith(text() + QLatin1Char('\n')))
        lines.clear();
}

QString GivenBackLines::after(const QString& box) const
{
    return lines.isEmpty() ? box : box.sliced(text().size() + 1);
}

}  // namespace wire
