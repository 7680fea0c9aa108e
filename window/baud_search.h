// AUTO Find: tries the rates of ScanBauds one after another on the port
// chosen in ComboPort, opening the port and sending the broadcast probe at
// each, one rate every 300 ms tick of Timer2, until a probe reply comes
// (MainWindow::decodeReply then calls found()) or every rate has been
// tried ("Not found"). STOP ends it at any time; the port stays as it is.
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
    void found() {
        Timer2.stop();
        serverRate_ = false;
    }

    // Enabled while a search runs; 300 ms period.
    QTimer Timer2;
    // The rates tried, in order (filled at the window's start-up).
    std::vector<std::int32_t> ScanBauds;
    // Index of the rate in use. Opening the port by hand sets it to 5, so
    // a search still running goes on from index 6.
    std::uint8_t ScanIndex = 0;

private:
    MainWindow& w_;
    bool serverRate_ = false; // one probe at a serial server's own rate
};

} // namespace velmor
