// Why a network port did not open, or closed: the same words on every
// platform, since the socket layer (serial/socket.h) gives the same kinds
// of failure on each.
#include "link/port_diagnosis.h"

#include "link/diagnosis_text.h"
#include "serial/network_device.h"

#include <QtGlobal>
#include <cerrno>

namespace velmor {

namespace {

using diagnosis::where;
using diagnosis::withSystemText;

// "server.plant:4001" for the words; the address as typed when it does not parse.
QString hostAndPort(const QString& address) {
    // The parsed form drops the scheme and keeps host and port. An address that does not parse
    // comes back as typed, so the message still names what the operator wrote.
    const auto parsed = serial::parseNetworkAddress(address.toStdString());
    if (!parsed)
        return address;
    // An IPv6 address has colons of its own, so it goes in brackets to keep the port apart: host
    // ::1 with port 4001 gives [::1]:4001.
    const QString host = QString::fromStdString(parsed->host);
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
           QLatin1Char(':') + QString::number(parsed->port);
}

// For sentences about the computer rather than the service: the host without port and without the
// brackets hostAndPort adds. An unparsed address is returned whole.
QString hostOf(const QString& address) {
    const auto parsed = serial::parseNetworkAddress(address.toStdString());
    return parsed ? QString::fromStdString(parsed->host) : address;
}

bool isRfc2217(const QString& address) {
    return address.startsWith(QLatin1String("rfc2217://"));
}

} // namespace

// Picks the words by error.kind and, where one kind covers several causes, by error.systemCode or
// the serial layer's own test. The system's text is added where it can tell more; some cases leave
// it out or build it into the sentence. Texts go into the patterns through one arg call for
// several strings, numbers through a call of their own, which fills the lowest marker still open.
QString describeNetworkFailure(const QString& port, const QString& address,
                               const serial::Error& error, quint32 rate) {
    const QString systemText = QString::fromLocal8Bit(error.systemText);
    const QString at = where(port, address);
    switch (error.kind) {
    // When the address was named directly, port and address are the same string and the system's
    // text stands alone; otherwise the port leads, as in "COM1: ...". The full stop is added here,
    // so that text should come without one.
    case serial::ErrorKind::Missing:
        // The address itself is wrong; its words say how.
        return port == address ? systemText + QLatin1Char('.')
                               : QStringLiteral("%1: %2.").arg(port, systemText);
    // The lookup of the name failed before there was any connection, so the advice is about the
    // name and the port number is left out.
    case serial::ErrorKind::Unresolved:
        return withSystemText(
            QStringLiteral("%1: the name %2 is not known (no name server has it): check its "
                           "spelling, or give the gateway's IP address.")
                .arg(at, hostOf(address)),
            systemText);
    // The host answered, so the words turn to the port. The port number needs a second parse
    // because hostOf gives the host alone; should that parse fail, the number is that of a default
    // NetworkAddress.
    case serial::ErrorKind::Refused:
        // The words say "connection refused" already: the system's own
        // would say it again.
        return QStringLiteral("%1: %2 is there, but nothing listens on port %3 (connection "
                              "refused): is the serial server or gateway running, and is that "
                              "the port of this line?")
            .arg(at, hostOf(address))
            .arg(serial::parseNetworkAddress(address.toStdString())
                     .value_or(serial::NetworkAddress{})
                     .port);
    // One kind holds two causes with different cures: no route to the host, which isNoRoute
    // recognises, and a host that stayed silent. The route must be tested first, since the text
    // below speaks of a full wait that a missing route need not have taken.
    case serial::ErrorKind::TimedOut:
        if (serial::isNoRoute(error))
            return withSystemText(
                QStringLiteral("%1: there is no route to %2 from this computer: is it on this "
                               "network, or does it need a VPN?")
                    .arg(at, hostOf(address)),
                systemText);
        // The limit comes from the constant, so the message follows when that changes. The
        // division drops fractions: 2500 ms would read as 2 s.
        return withSystemText(QStringLiteral("%1: %2 did not answer the connection within %3 s: is "
                                             "it switched on and reachable, and is a firewall "
                                             "in the way?")
                                  .arg(at, hostAndPort(address))
                                  .arg(serial::kConnectTimeoutMs / 1000),
                              systemText);
    // The system code tells three cases apart: ENOSYS for a build without the protocol, ETIMEDOUT
    // for a server that stays silent about the option, anything else for a server that refuses it.
    // The system's text is left out in all three, as the sentences already say what happened.
    case serial::ErrorKind::Unsupported:
        // A telnet server garbles a raw connection (its commands among the
        // bytes, 0xFF doubled): tcp:// is advice only where the server's port
        // may be raw already, or once it is set to raw.
        if (error.systemCode == ENOSYS)
            return QStringLiteral("%1: this build has no RFC 2217: set the server's port to raw "
                                  "TCP and use tcp://%2 with the rate set on the server, or use "
                                  "a COM port.")
                .arg(at, hostAndPort(address));
        // Silence does not show whether the server speaks raw TCP or plain telnet, so the text
        // asks. The marker %2 stands twice in the pattern and both places get the same host and
        // port.
        if (error.systemCode == ETIMEDOUT)
            return QStringLiteral("%1: the server at %2 does not answer RFC 2217's COM port "
                                  "option (is it a raw TCP port, or telnet without RFC 2217?), "
                                  "so this program cannot set the line's rate: set the server's "
                                  "port to telnet with RFC 2217, or use tcp://%2 and set the "
                                  "rate on the server.")
                .arg(at, hostAndPort(address));
        // Reached for whatever code is neither of the two above; a new cause that needs its own
        // words must be tested before this line.
        return QStringLiteral("%1: the server at %2 refuses RFC 2217's COM port option, so this "
                              "program cannot set the line's rate: set the server's port to "
                              "telnet with RFC 2217, or to raw TCP and use tcp://%2 with the "
                              "rate set on the server.")
            .arg(at, hostAndPort(address));
    // Here systemText may be part of the sentence instead of a bracketed addition. With ETIMEDOUT
    // it follows "the server at ..." and comes before "within ... s", so the serial layer must
    // word it as a predicate, without a subject or a closing full stop.
    case serial::ErrorKind::BadSettings:
        // An RFC 2217 server's own answers to the settings, in its words:
        // what it did not acknowledge, or set otherwise than asked.
        if (error.systemCode == ETIMEDOUT)
            return QStringLiteral("%1: the server at %2 %3 within %4 s, so this program cannot "
                                  "tell how the line is set: check that the server lets its "
                                  "clients set the serial line (some have a setting for it), "
                                  "or update its firmware.")
                .arg(at, hostAndPort(address), systemText)
                .arg(serial::kNegotiationTimeoutMs / 1000);
        // Code 0 with a text means the words are the server's answer and not the operating
        // system's. They follow "it", so they too must read as a predicate. They are filled in
        // last, so a percent sign in them is not taken for a marker.
        if (error.systemCode == 0 && !systemText.isEmpty())
            return QStringLiteral("%1: the server at %2 refused %3 baud, 8 data bits, no parity, "
                                  "1 stop bit: it %4. Its serial port may not make these "
                                  "settings, or keeps its own: check them on the server.")
                .arg(at, hostAndPort(address))
                .arg(rate)
                .arg(systemText);
        // With a system code, or with no text at all, there is nothing that would fit after "it".
        // The text then goes in brackets, or is dropped when empty.
        return withSystemText(
            QStringLiteral("%1: the server at %2 refused %3 baud, 8 data bits, no parity, 1 "
                           "stop bit.")
                .arg(at, hostAndPort(address))
                .arg(rate),
            systemText);
    // A connection that was made and then dropped while the port was still opening reads the same
    // as one that drops later, so both share one wording.
    case serial::ErrorKind::Lost:
        return describeClosedConnection(port, address, error);
    case serial::ErrorKind::Permission:
        return withSystemText(
            QStringLiteral("%1: this computer does not let the program connect to %2 (a "
                           "firewall rule or a security policy).")
                .arg(at, hostAndPort(address)),
            systemText);
    // Takes the kinds with no network meaning of their own, such as InUse or NotSerial. Because of
    // this default the compiler does not warn when a new kind is added without a case.
    default:
        return withSystemText(
            QStringLiteral("%1: the connection to %2 failed.").arg(at, hostAndPort(address)),
            systemText);
    }
}

// Serves a port that was already open and, through the Lost case above, one that failed while
// opening.
QString describeClosedConnection(const QString& port, const QString& address,
                                 const serial::Error& error) {
    QString text = QStringLiteral("%1: the server at %2 closed the connection.")
                       .arg(where(port, address), hostAndPort(address));
    if (isRfc2217(address) || address.startsWith(QLatin1String("tcp://")))
        text += QStringLiteral(" A serial server does that when another client takes the line "
                               "or it restarts.");
    return withSystemText(text, QString::fromLocal8Bit(error.systemText));
}

} // namespace velmor
