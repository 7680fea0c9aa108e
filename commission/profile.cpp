/*
 * Turns the text of a batch profile into register settings, and settings back into such text.
 * parseProfile takes the text line by line, splits each into words, looks up the first as a
 * writable field and has checkValue judge the second. A line becomes one setting, one error, or
 * nothing when blank, and parsing goes on after a bad line, so a single pass reports them all.
 * Settings keep pointers to the fields writableField returns, so those fields must outlive the
 * profile. profileText and settingWords go the other way, from register values to words.
 */
#include "commission/profile.h"

#include "sensor/register_map.h"

namespace velmor::commission {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && blank(line[at]))
            ++at;
        std::size_t end = at;
        while (end < line.size() && !blank(line[end]))
            ++end;
        if (end > at)
            words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// Leaves out the address and the baud rate: both are writable, but parseProfile refuses them, so
// offering them in its error message would mislead.
std::string settable() {
    std::string names;
    for (const Field& f : writableFields())
        if (f.reg != reg::StationAddress && f.reg != reg::BaudIndex)
            names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

// The sign is written apart because integer division drops it for small values: -3 / 10 is 0, so
// -3 is split as "-", 0 and 3 to give "-0.3".
std::string tenthsWords(std::int16_t tenths) {
    const int magnitude = tenths < 0 ? -tenths : tenths;
    return std::string(tenths < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." +
           std::to_string(magnitude % 10);
}

} // namespace

Profile parseProfile(std::string_view text) {
    Profile profile;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    int number = 0;
    while (!text.empty()) {
        // A last line without a newline gives npos, which min turns into the rest of the text; the
        // next step is capped too, since remove_prefix must not go past the end.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Counted before blank and comment lines are skipped, so the numbers match those an editor
        // shows.
        ++number;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const std::vector<std::string_view> words = wordsOf(line);
        if (words.empty())
            continue;
        const std::string at = "line " + std::to_string(number) + ": ";
        auto refuse = [&](std::string why) { profile.errors.push_back({number, at + why}); };
        const Field* field = writableField(words[0]);
        if (!field) {
            refuse("\"" + std::string(words[0]) + "\" cannot be set. A profile sets " + settable() +
                   ".");
            continue;
        }
        if (field->reg == reg::StationAddress || field->reg == reg::BaudIndex) {
            refuse(std::string(field->name) +
                   " is given one sensor at a time by velmor assign, never to a batch: "
                   "take it out of the profile.");
            continue;
        }
        // The name is one of the words: "led on off" has three, so the message says "not 2".
        if (words.size() != 2) {
            refuse(words.size() == 1
                       ? std::string(field->name) + " needs a value. " + rangeHint(*field)
                       : std::string(field->name) + " takes one value, not " +
                             std::to_string(words.size() - 1) + ". " + rangeHint(*field));
            continue;
        }
        const Checked checked = checkValue(*field, words[1]);
        if (!checked.value) {
            refuse(std::string(field->name) + " \"" + std::string(words[1]) + "\" " +
                   (checked.problem == ValueProblem::NotANumber ? notANumberWords(*field, words[1])
                    : checked.problem == ValueProblem::NotAChoice ? "is no choice"
                                                                  : "is out of range") +
                   ". " + rangeHint(*field));
            continue;
        }
        // Fields are compared by address, so writableField must return the same pointer for a name
        // each time. The first accepted line wins; a line refused earlier is not in settings and
        // does not count as a first one.
        bool twice = false;
        for (const ProfileSetting& earlier : profile.settings)
            if (earlier.field == field) {
                refuse(std::string(field->name) + " is set twice: on line " +
                       std::to_string(earlier.line) + " too.");
                twice = true;
            }
        if (!twice)
            profile.settings.push_back({field, *checked.value, std::string(words[1]), number});
    }
    return profile;
}

// Gives the text parseProfile reads. Tenths are taken as signed: 0xFFFD is -3 and becomes "-0.3".
// A choice is matched by its low byte alone, and one that matches no word is written as its whole
// number.
std::string settingWords(const Field& field, std::uint16_t value) {
    switch (field.kind) {
    case ValueKind::Tenths:
    case ValueKind::Measurement:
        return tenthsWords(static_cast<std::int16_t>(value));
    case ValueKind::Choice:
        for (const Choice& choice : field.choices)
            if (choice.value == (value & 0xFF))
                return std::string(choice.word);
        return std::to_string(value);
    case ValueKind::Word:
    case ValueKind::LowByte:
    case ValueKind::DoubleWord:
        return std::to_string(value);
    }
    return {};
}

std::string profileText(const std::vector<ProfileSetting>& settings, std::string_view comment) {
    std::string text;
    if (!comment.empty())
        text += "# " + std::string(comment) + "\n";
    for (const ProfileSetting& s : settings)
        text += std::string(s.field->name) + " " + settingWords(*s.field, s.value) + "\n";
    return text;
}

} // namespace velmor::commission
