// A profile: the settings one batch of sensors gets, written by hand as a
// text file, one setting a line in the words of `velmor set`:
//
//   # the line's settings
//   update-time 10
//   temp-offset -0.3
//   led on        # a comment may follow a setting
//
// Blank lines and everything from "#" on are ignored; a byte order mark at
// the start and CR LF line ends (a file saved by Notepad) are taken as they
// come. Every line is checked before anything is sent: a name that cannot
// be set, a value outside what the sensor takes, a setting given twice, and
// the address and the baud rate (given one sensor at a time by assign, never
// to a whole batch) are refused with their line numbers.
#pragma once

#include "sensor/value_checks.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::commission {

struct ProfileSetting {
    const Field* field;  // of writableFields()
    std::uint16_t value; // the register value to write
    std::string text;    // the value as written in the file
    int line;            // 1 for the first line
};

struct ProfileError {
    int line;
    std::string message; // "line 3: ..." in full
};

struct Profile {
    std::vector<ProfileSetting> settings; // in the file's order
    std::vector<ProfileError> errors;     // every bad line; the profile is usable only without
    bool ok() const { return errors.empty(); }
};

Profile parseProfile(std::string_view text);

// The profile text of these settings, one a line ("led on"), with a comment
// line first when given: what a profile saved from the window's fields holds.
std::string profileText(const std::vector<ProfileSetting>& settings, std::string_view comment = {});

// The words a register value of the field is written with in a profile:
// "on", "mode1", "-0.3", "10".
std::string settingWords(const Field& field, std::uint16_t value);

} // namespace velmor::commission
