// Which device COMn stands for.
#include "link/port_map.h"

#include <QTest>

using velmor::SerialDevice;

class PortMapTest : public QObject {
    Q_OBJECT
private slots:
    void usbAdaptersComeFirstInNaturalOrder() {
        QList<SerialDevice> found;
        for (const char* name : {"ttyS0", "ttyACM1", "ttyUSB10", "ttyAMA0", "ttyUSB2", "ttyACM0",
                                 "ttyS10", "ttyS2", "ttyUSB0"})
            found.append({name, QStringLiteral("/dev/") + name, {}, {}, {}});
        QStringList order;
        for (const SerialDevice& d : velmor::orderSerialDevices(found))
            order << d.name;
        QCOMPARE(order, (QStringList{"ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyACM1",
                                     "ttyAMA0", "ttyS0", "ttyS2", "ttyS10"}));
    }

    void mapping() {
        const QList<SerialDevice> present{
            {"ttyUSB0", "/dev/ttyUSB0", "FT232R USB UART", "A1B2", {}},
            {"ttyACM0", "/dev/ttyACM0", {}, {}, {}}};
        qunsetenv("VELMOR_COM2");
        qputenv("VELMOR_COM3", "/tmp/velmor-bench");
        QCOMPARE(velmor::deviceForPort(1, present)->path, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(velmor::deviceForPort(2, present)->path, QStringLiteral("/dev/ttyACM0"));
        QCOMPARE(velmor::deviceForPort(3, present)->path, QStringLiteral("/tmp/velmor-bench"));
        QVERIFY(!velmor::deviceForPort(4, present));
        QVERIFY(!velmor::deviceForPort(0, present));
        QCOMPARE(velmor::describeDevice(present.first()),
                 QStringLiteral("/dev/ttyUSB0 (FT232R USB UART, serial A1B2)"));
        QCOMPARE(velmor::describeDevice(*velmor::deviceForPort(3, present)),
                 QStringLiteral("/tmp/velmor-bench (from VELMOR_COM3)"));
        // The variable wins over the device present at that number.
        qputenv("VELMOR_COM1", "/dev/pts/9");
        QCOMPARE(velmor::deviceForPort(1, present)->path, QStringLiteral("/dev/pts/9"));
        qunsetenv("VELMOR_COM1");
        qunsetenv("VELMOR_COM3");
    }
};

QTEST_GUILESS_MAIN(PortMapTest)
#include "tst_port_map.moc"
