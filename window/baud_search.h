// AUTO Find: tries the rates of ScanBauds one after another on the port
// chosen in ComboPort, opening the port and sending the broadcast probe at
// each, one rate every tick of Timer2, until a probe reply comes
// (MainWindow::decodeReply then calls found()) or every rate has been
// tried ("Not found"). A step lasts 300 ms, or where the probe and its
// answer take longer on the wire (300 and 600 baud), that wire time plus the
// usual margin. STOP ends it at any time; the port stays as it is. Where the
// search leaves the port open, Combt shows the rate it is open at.
//
// A port whose rate is the server's own setting (tcp://, modbus-tcp://)
// gets one probe at that rate: the search says it cannot change rates, and
// "Not found" after one tick names the server.
//
//   idle ──Command1_Click──> searching at 0 ──Timer2_Timer──> at 1 … at 10
//     ^                          │ found(), Command4_Click          │
//     └──────────────────────────┴──────────── "Not found" <───────┘
#pragma once

#include <QTimer>
#include <cstdint>
#include <vector>

namespace velmor {

class MainWindow;

class BaudSearch {
public:
    // The search works the window's controls, link and monitor.
    explicit BaudSearch(MainWindow& window);

    void Command1_Click(); // AUTO Find
    void Timer2_Timer();   // the next rate, or "Not found" after the last
    void Command4_Click(); // STOP
    // A probe reply was decoded: the port stays open at this rate.
    void found();

    // How long the step at this rate lasts: 300 ms, or the wire time of the
    // probe and its answer plus the margin where that is longer.
    static int stepMs(std::int32_t rate);

    // Enabled while a search runs; its period is the step of the rate tried.
    QTimer Timer2;
    // The rates tried, in order (filled at the window's start-up).
    std::vector<std::int32_t> ScanBauds;
    // Index of the rate in use. Opening the port by hand sets it to 5, so
    // a search still running goes on from index 6.
    std::uint8_t ScanIndex = 0;

private:
    // The search ends with the port open or not: Combt shows the rate.
    void ended();
    // The open just made failed, and would at every rate.
    bool cannotOpen() const;

    MainWindow& w_;
    bool serverRate_ = false; // one probe at a serial server's own rate
};

} // namespace velmor
