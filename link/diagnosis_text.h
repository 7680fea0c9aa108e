// Two pieces of wording every port failure description shares, whatever the
// platform or transport.
#pragma once

#include <QString>

namespace velmor::diagnosis {

// The system's own text goes last and in brackets; on a line of its own
// after a message of several lines.
inline QString withSystemText(const QString& words, const QString& systemText) {
    if (systemText.isEmpty())
        return words;
    const QString gap =
        words.contains(QLatin1Char('\n')) ? QStringLiteral("\n") : QStringLiteral(" ");
    return words + gap + QLatin1Char('(') + systemText + QLatin1Char(')');
}

// "COM1 (/dev/ttyUSB0)"; a port named by its path or address (the command
// line's --port) needs no second mention. Windows' names ignore case.
inline QString where(const QString& port, const QString& path) {
    if (port.compare(path, Qt::CaseInsensitive) == 0 || path.isEmpty())
        return port;
    return QStringLiteral("%1 (%2)").arg(port, path);
}

} // namespace velmor::diagnosis
