// Which control shows which value a reply carries, and as what: a text box
// gets the value's text, a list selects the item the sensor sent, a lamp
// takes the colour the state gives. MainWindow::decodeReply goes through
// this table for every value the decoder found (sensor/reply_decoder.h).
#pragma once

#include "sensor/register_map.h"
#include "window/main_window.h"

#include <array>
#include <cstdint>
#include <variant>

namespace velmor {

// A lamp's colour: the state times pure red, as a packed RGB value with red
// in the low byte. 0 is black, 1 red; other states pass through as the
// legacy program showed them (2 gives 510, a dark green).
inline constexpr std::uint32_t kLampRed = 255;

struct ShownIn {
    Value value;
    std::variant<QLineEdit * MainWindow::*, QComboBox * MainWindow::*, Lamp * MainWindow::*>
        control;
    std::uint32_t lampColour = 0; // per step of the state, for a lamp
};

inline const std::array<ShownIn, 13> kShownIn{{
    {Value::Temperature, &MainWindow::TC},
    {Value::StationAddress, &MainWindow::fhGPRSaddr},
    {Value::UpdateTime, &MainWindow::zhsj},
    {Value::BaudIndex, &MainWindow::bt},
    {Value::TemperatureOffset, &MainWindow::tadjust},
    {Value::HumidityOffset, &MainWindow::RHJUST},
    {Value::LedBacklight, &MainWindow::LEDEN, kLampRed},
    {Value::LedBlinkMode, &MainWindow::LEDMS},
    {Value::Humidity, &MainWindow::RH},
    {Value::AutoSendEnable, &MainWindow::autosenden, kLampRed},
    {Value::AutoSendTime, &MainWindow::SNEDTIME},
    {Value::AutoSendProtocol, &MainWindow::protocol},
    {Value::DeviceId, &MainWindow::ID},
}};

} // namespace velmor
