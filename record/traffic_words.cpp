/*
 * Builds sentences from raw request and reply bytes by looking registers up in kRegisterMap, so a
 * name, unit or choice text changed there changes the wording here. Phrases grow in layers: the
 * value of one register, what a request asks, then the request joined to its reply; the exported
 * functions pick among these by FrameRole or FrameMeaning. Nothing is kept between calls. Bytes
 * are read at fixed offsets: station at 0, function at 1 and, in a request, the address at 2 and
 * the count or written value at 4, which is why six bytes are the least a request needs to be
 * described.
 */
#include "record/traffic_words.h"

#include "protocol/answer.h"
#include "protocol/damage.h"
#include "protocol/exceptions.h"
#include "sensor/register_map.h"
#include "sensor/value_text.h"

#include <string_view>

namespace velmor {

namespace {

using Register = RegisterEntry;

// Matches an entry's own address only. The second word of a two-register entry is not found
// through that entry, so callers must expect nullptr and fall back to the bare number.
const Register* registerAt(std::uint16_t address) {
    for (const Register& r : kRegisterMap)
        if (r.reg == address)
            return &r;
    return nullptr;
}

QString words(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Four digits with leading zeros, so 8 becomes "0008" and 171 becomes "00AB".
QString hex4(std::uint16_t value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString tenths(std::uint16_t raw, std::string_view unit) {
    // The two bytes are joined to a signed number first: 0x00FA is 250 and gives "25.0".
    // QString::number writes "." in every locale.
    const float nums =
        byte_to_Integer(static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF));
    return QString::number(nums / 10.0, 'f', 1) + QLatin1Char(' ') + words(unit);
}

// The value of one register in words, as read or as written. The history
// shows a register as it went over the line: the whole word, also where the
// sensor itself looks at the low byte only.
QString valueWords(const Register& r, std::uint16_t raw) {
    switch (r.kind) {
    // 0xF800 is -2048 as a signed word, the mark for no reading. It has to be caught before the
    // division or it would show as -204.8. The Tenths kind has no such mark, so there the same
    // bits are shown as a number.
    case ValueKind::Measurement:
        if (raw == 0xF800)
            return QStringLiteral("Error");
        return tenths(raw, r.unit);
    case ValueKind::Tenths:
        return tenths(raw, r.unit);
    case ValueKind::Word:
    case ValueKind::LowByte:
    case ValueKind::DoubleWord:
        if (r.unit.empty())
            return QString::number(raw);
        return QStringLiteral("%1 %2").arg(raw).arg(words(r.unit));
    // A value that is not among the choices still shows as its number, "index 12" or "value 12",
    // so an unexpected setting stays visible in the history.
    case ValueKind::Choice:
        for (const Choice& choice : r.choices)
            if (choice.value == raw)
                return words(choice.history);
        return (r.choicesAreRates ? QStringLiteral("index %1") : QStringLiteral("value %1"))
            .arg(raw);
    }
    return QString::number(raw);
}

// "set LED backlight on", "set device address to 5".
QString writeWords(std::uint16_t address, std::uint16_t raw) {
    const Register* r = registerAt(address);
    if (!r)
        return QStringLiteral("write register %1 = %2").arg(hex4(address)).arg(raw);
    const QString value = valueWords(*r, raw);
    // A switch reads "set LED backlight on", without the "to" that other settings take.
    if (switchedOnAndOff(*r))
        return QStringLiteral("set %1 %2").arg(words(r->history), value);
    return QStringLiteral("set %1 to %2").arg(words(r->history), value);
}

// A probe is recognised by its function, start address and count together; the station is not
// looked at. An ordinary read with the same three would get the probe's words too.
bool isProbe(std::span<const std::uint8_t> request) {
    return request.size() >= 6 && request[1] == function::ReadHoldingRegisters &&
           wordAt(request, 2) == reg::Temperature && wordAt(request, 4) == kProbeCount;
}

// "read temperature", "read 2 registers from 0008".
QString readWords(std::uint16_t address, std::uint16_t count) {
    const Register* r = registerAt(address);
    // The register's name is used for one word of it or for exactly its full length. Another count
    // starting at the same address covers other registers as well, so it is worded as a range.
    if (r && (count == 1 || count == r->count))
        return QStringLiteral("read %1").arg(words(r->history));
    if (count == 1)
        return QStringLiteral("read register %1").arg(hex4(address));
    return QStringLiteral("read %1 registers from %2").arg(count).arg(hex4(address));
}

QString stationWords(std::uint8_t station) {
    return station == kBroadcast ? QStringLiteral("broadcast")
                                 : QStringLiteral("station %1").arg(station);
}

// The values of a read reply, register by register.
QString readReplyWords(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply) {
    const std::uint16_t first = wordAt(request, 2);
    const std::uint16_t count = wordAt(request, 4);
    // Five bytes of a reply are not values: station, function, byte count and two of checksum. A
    // 9-byte reply thus holds (9 - 5) / 2 = 2 values. The size test comes first because the
    // unsigned subtraction would wrap to a huge number for a shorter reply.
    const std::size_t values = reply.size() >= 5 ? (reply.size() - 5) / 2 : 0;
    const Register* r = registerAt(first);
    // The high word comes first: words 1 and 2 make 1 * 65536 + 2 = 65538. Both the count asked
    // for and the values received must be the full length; otherwise the words are listed one by
    // one below.
    if (r && r->kind == ValueKind::DoubleWord && count == r->count && values == r->count)
        return QString::number(static_cast<std::uint32_t>(wordAt(reply, 3)) << 16 |
                               wordAt(reply, 5));
    QStringList parts;
    // Bounded by what arrived and by what was asked, so a short reply is not read past its end and
    // surplus values are not given addresses nobody requested.
    for (std::size_t i = 0; i < values && i < count; ++i) {
        const auto address = static_cast<std::uint16_t>(first + i);
        const std::uint16_t raw = wordAt(reply, 3 + 2 * i);
        const Register* each = registerAt(address);
        // A lone value goes without its name, since askedWords has already said it before the
        // arrow. With several values each one needs its own name or address.
        if (!each)
            parts << QStringLiteral("%1 = %2").arg(hex4(address)).arg(raw);
        else if (count == 1)
            parts << valueWords(*each, raw);
        else
            parts << QStringLiteral("%1 %2").arg(words(each->history), valueWords(*each, raw));
    }
    return parts.join(QStringLiteral(", "));
}

// What the request asks, without its station: "read temperature",
// "set LED backlight on", "AUTO Find probe".
QString askedWords(std::span<const std::uint8_t> request) {
    // Every caller relies on this test: below it the address and the count or value are read
    // without further checks.
    if (request.size() < 6)
        return QStringLiteral("the request");
    if (request[1] == function::ReadHoldingRegisters)
        return isProbe(request) ? QStringLiteral("AUTO Find probe")
                                : readWords(wordAt(request, 2), wordAt(request, 4));
    if (request[1] == function::WriteSingleRegister)
        return writeWords(wordAt(request, 2), wordAt(request, 4));
    return QStringLiteral("function %1").arg(request[1]);
}

// An answer in words: "read humidity → 55.3 %RH", "set update time to 5 s → done".
QString answerWords(std::span<const std::uint8_t> request, std::span<const std::uint8_t> frame) {
    if (request.size() < 6)
        return QStringLiteral("answer");
    // The content of a reply to a write is not examined. "done" rests on the caller's role for the
    // frame, so exceptions must have been sorted out before this is called.
    const QString answer = request[1] == function::ReadHoldingRegisters
                               ? readReplyWords(request, frame)
                               : QStringLiteral("done");
    return askedWords(request) + QStringLiteral(" \u2192 ") + answer;
}

} // namespace

std::optional<double> measurementValue(std::uint8_t high, std::uint8_t low) {
    const float nums = byte_to_Integer(high, low);
    // -2048 is exactly representable as a float, so comparing with == is reliable here.
    if (nums == -2048.0f)
        return std::nullopt;
    // Going through the text makes the number equal to what the history shows: 253 gives the
    // double nearest to 25.3.
    return QString::number(nums / 10.0, 'f', 1).toDouble();
}

QString requestWords(std::span<const std::uint8_t> request) {
    if (request.size() < 6)
        return QStringLiteral("request");
    return askedWords(request) + QStringLiteral(", ") + stationWords(request[0]);
}

// The role decides which bytes are read. Several cases use frame[0] unchecked, so the frame must
// not be empty.
QString receivedWords(std::span<const std::uint8_t> request, std::span<const std::uint8_t> frame,
                      FrameRole role) {
    switch (role) {
    case FrameRole::AdapterEcho:
        return QStringLiteral("adapter echo");
    case FrameRole::OtherStation:
        return QStringLiteral("frame from station %1, not the one asked").arg(frame[0]);
    case FrameRole::NotAnAnswer:
        return QStringLiteral("not an answer to the request");
    // A frame too short to carry a code is worded as code 0.
    case FrameRole::Exception:
        return QString::fromStdString(exceptionText(frame.size() > 2 ? frame[2] : 0));
    // Nine bytes are the five around the values plus two registers, and the byte count of 4
    // confirms it. With no request to give the addresses, the order temperature, humidity is taken
    // as fixed.
    case FrameRole::Unrequested:
        // An auto-send frame carries temperature and humidity.
        if (frame.size() == 9 && frame[1] == function::ReadHoldingRegisters && frame[2] == 4) {
            const Register& t = entryOf(Value::Temperature);
            const Register& h = entryOf(Value::Humidity);
            return QStringLiteral("unrequested frame from station %1: temperature %2, humidity %3")
                .arg(frame[0])
                .arg(valueWords(t, wordAt(frame, 3)), valueWords(h, wordAt(frame, 5)));
        }
        return QStringLiteral("unrequested frame");
    case FrameRole::AnotherAnswer:
        return QStringLiteral("another sensor answering the broadcast, station %1: %2")
            .arg(frame[0])
            .arg(frame.size() > 2 && (frame[1] & function::ExceptionBit)
                     ? QString::fromStdString(exceptionText(frame[2]))
                     : answerWords(request, frame));
    // -1 leaves the delay out of the sentence, because only bytes and role are known here.
    case FrameRole::Late:
        return lateWords(request, frame, -1);
    case FrameRole::Reply:
        break;
    }
    // From here on words is this string and hides the helper of the same name.
    QString words = answerWords(request, frame);
    // A broadcast is answered by whichever station is there.
    if (request.size() >= 6 && request[0] == kBroadcast)
        words += QStringLiteral(" (station %1)").arg(frame[0]);
    return words;
}

QString lateWords(std::span<const std::uint8_t> request, std::span<const std::uint8_t> frame,
                  int elapsedMs) {
    const QString after = elapsedMs >= 0 ? QStringLiteral(", %1 ms").arg(elapsedMs) : QString();
    // An exception counts as a late answer too: the sensor did respond to that request, though
    // with a refusal.
    const FrameMeaning meaning = meaningOf(request, frame);
    if (meaning == FrameMeaning::Reply || meaning == FrameMeaning::Exception)
        return QStringLiteral("late answer to %1%2").arg(askedWords(request), after);
    return QStringLiteral("frame after %1 went unanswered%2, not an answer")
        .arg(askedWords(request), after);
}

QString damagedWords(std::span<const std::uint8_t> bytes, bool skipped) {
    const QString what = QStringLiteral("%1 (%2)").arg(
        QLatin1String(kNoValidFrame), QString::fromStdString(damageWords(damageOf(bytes))));
    return skipped ? QStringLiteral("noise before a frame, skipped: ") + what : what;
}

QString noAnswerWords(int timeoutMs) {
    return QStringLiteral("no answer within %1 ms").arg(timeoutMs);
}

// The joiner is chosen before each number but the first: for 3, 7, 9 it is ", " before 7 and " and
// " before 9. An empty list gives an empty string.
QString stationList(std::span<const std::uint8_t> stations) {
    QString text;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        if (i > 0)
            text += i + 1 == stations.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        text += QString::number(stations[i]);
    }
    return text;
}

} // namespace velmor
