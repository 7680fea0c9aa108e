// Which device COMn stands for, and the number a port name gives.
#include "link/port_map.h"
#include "link/serial_port_service.h"

#include <QTest>

using velmor::SerialDevice;

// Checks how serial devices are ranked, how a port number picks one of them, and how a number is
// read from a port name. The mapping cases take an already ordered list and let a VELMOR_COMn
// environment variable override it, so they set and clear variables of the whole process. The name
// cases run from a table of rows. The range cases expect an exception that quotes the refused
// name.
class PortMapTest : public QObject {
    Q_OBJECT
private slots:
    void usbAdaptersComeFirstInNaturalOrder() {
        // The input is shuffled on purpose. A plain text sort would put ttyUSB10 before ttyUSB2
        // and ttyS10 before ttyS2; the expected order compares the digits as numbers.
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
        // A value inherited from the caller's environment would replace the second device and fail
        // the check for port 2.
        qunsetenv("VELMOR_COM2");
        qputenv("VELMOR_COM3", "/tmp/velmor-bench");
        QCOMPARE(velmor::deviceForPort(1, present)->path, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(velmor::deviceForPort(2, present)->path, QStringLiteral("/dev/ttyACM0"));
        // Only two devices are present, so port 3 exists through its variable alone, and its path
        // need not be in the list.
        QCOMPARE(velmor::deviceForPort(3, present)->path, QStringLiteral("/tmp/velmor-bench"));
        QVERIFY(!velmor::deviceForPort(4, present));
        // Numbers count from 1: port 1 is the first entry of the list, and 0 names nothing.
        QVERIFY(!velmor::deviceForPort(0, present));
        QCOMPARE(velmor::describeDevice(present.first()),
                 QStringLiteral("/dev/ttyUSB0 (FT232R USB UART, serial A1B2)"));
        QCOMPARE(velmor::describeDevice(*velmor::deviceForPort(3, present)),
                 QStringLiteral("/tmp/velmor-bench (from VELMOR_COM3)"));
        // The variable wins over the device present at that number.
        qputenv("VELMOR_COM1", "/dev/pts/9");
        QCOMPARE(velmor::deviceForPort(1, present)->path, QStringLiteral("/dev/pts/9"));
        // The variables belong to the process, so left set they would reach whatever runs after
        // this test.
        qunsetenv("VELMOR_COM1");
        qunsetenv("VELMOR_COM3");
    }

    // The window reads a number from any port name; the command line takes
    // only "COM" and digits, and anything else as a device path.
    void portNumbers_data() {
        QTest::addColumn<QString>("name");
        // 64 bits wide, because the row beyond int expects 2147483648, which an int cannot hold.
        QTest::addColumn<qint64>("number");
        QTest::addColumn<bool>("plain");
        QTest::newRow("COM12") << "COM12" << qint64(12) << true;
        QTest::newRow("any case") << "cOm7" << qint64(7) << true;
        QTest::newRow("leading zeros") << "COM007" << qint64(7) << true;
        QTest::newRow("largest int") << "COM2147483647" << qint64(2147483647) << true;
        // The number is still read in full; only plain turns false.
        QTest::newRow("beyond int") << "COM2147483648" << (qint64(1) << 31) << false;
        QTest::newRow("no number") << "COM" << qint64(0) << false;
        QTest::newRow("COM0") << "COM0" << qint64(0) << false;
        QTest::newRow("space") << "COM 7" << qint64(7) << false;
        QTest::newRow("plus") << "COM+7" << qint64(7) << false;
        QTest::newRow("minus, then text") << "COM-3x" << qint64(-3) << false;
        QTest::newRow("text after") << "COM7x" << qint64(7) << false;
        QTest::newRow("another prefix") << "TTY5" << qint64(5) << false;
        QTest::newRow("a path") << "/dev/ttyUSB0" << qint64(0) << false;
    }
    void portNumbers() {
        QFETCH(QString, name);
        QFETCH(qint64, number);
        QFETCH(bool, plain);
        const velmor::PortNumber read = velmor::readPortNumber(name);
        QCOMPARE(read.number, number);
        QCOMPARE(read.plain, plain);
    }

    // The window's port number fits 16 bits, as the legacy control's did.
    void windowPortNumberRange() {
        QCOMPARE(velmor::portNumberOf(QStringLiteral("COM32767")), 32767);
        QCOMPARE(velmor::portNumberOf(QStringLiteral("COM-32768")), -32768);
        // The first two are one step outside the range at either end. The last has 20 digits, more
        // than 64 bits can hold, and must be refused too, not wrapped into range.
        for (const char* tooLarge : {"COM32768", "COM-32769", "COM99999999999999999999"}) {
            // Stays false if nothing is thrown, so a number accepted by mistake fails as well.
            bool refused = false;
            try {
                velmor::portNumberOf(QString::fromLatin1(tooLarge));
            } catch (const velmor::CommError& e) {
                refused = e.description.contains(QLatin1String(tooLarge));
            }
            QVERIFY2(refused, tooLarge);
        }
    }
};

QTEST_GUILESS_MAIN(PortMapTest)
#include "tst_port_map.moc"
