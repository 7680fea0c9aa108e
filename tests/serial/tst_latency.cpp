// The adapter's latency timer: a sysfs tree of the test's own (read,
// lowered by writing it or through the low-latency flag, or told with the
// way to lower it when neither works), and a stand-in for the registry the
// FTDI driver keeps its settings in.
#include "serial/latency.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <map>

using namespace velmor::serial;

namespace {

// HKLM as nested keys, each with string and number values.
class StandInRegistry final : public RegistryReader {
public:
    struct Key {
        std::map<std::string, std::string> texts;
        std::map<std::string, std::uint32_t> numbers;
    };
    // Keyed by the full path with backslashes; parent keys need no entry of their own, as subkeys
    // derives them from the longer paths.
    std::map<std::string, Key> keys;

    // Gives the names one level below key. With only "B\V\0000\Device Parameters" stored, "B"
    // yields "V" and "B\V" yields "0000".
    std::vector<std::string> subkeys(const std::string& key) const override {
        std::vector<std::string> names;
        const std::string prefix = key + "\\";
        for (const auto& [path, values] : keys) {
            if (!path.starts_with(prefix))
                continue;
            // At the last level find returns npos; the length is then still larger than what
            // remains, and substr takes the rest.
            const std::string name =
                path.substr(prefix.size(), path.find('\\', prefix.size()) - prefix.size());
            // The map is sorted, so paths below one child lie next to each other and comparing
            // with the last name is enough to drop repeats.
            if (names.empty() || names.back() != name)
                names.push_back(name);
        }
        return names;
    }
    // A missing key and a missing value both give nullopt. Names must match exactly, case
    // included.
    std::optional<std::string> text(const std::string& key,
                                    const std::string& name) const override {
        const auto k = keys.find(key);
        if (k == keys.end() || !k->second.texts.count(name))
            return std::nullopt;
        return k->second.texts.at(name);
    }
    // Numbers are kept apart from texts, so a value stored as text is not found here.
    std::optional<std::uint32_t> number(const std::string& key,
                                        const std::string& name) const override {
        const auto k = keys.find(key);
        if (k == keys.end() || !k->second.numbers.count(name))
            return std::nullopt;
        return k->second.numbers.at(name);
    }
};

// <root>/class/tty/ttyUSB0/device/latency_timer holding text.
QString timerFile(const QTemporaryDir& root, const QByteArray& text) {
    // The directory is made in any case. A null text creates no file, which stands for an adapter
    // without a timer, and the path is returned all the same.
    const QString dir = root.filePath(QStringLiteral("class/tty/ttyUSB0/device"));
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/latency_timer");
    QFile f(file);
    if (!text.isNull() && f.open(QIODevice::WriteOnly))
        f.write(text);
    return file;
}

// A file that cannot be opened reads as empty, which is what the row without a timer expects.
QByteArray contents(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

} // namespace

// Each test feeds a made-up source to the check, then compares both the report and the sentence
// latencyWords makes of it, so a change to the wording has to be repeated here.
class LatencyTest : public QObject {
    Q_OBJECT
private slots:
    // found is the file's text beforehand (null for no file), told whether a report is due, and
    // after the text left behind. The rows without a report thus also show that the file was left
    // as it was.
    void sysfsTimer_data() {
        QTest::addColumn<QByteArray>("found");
        QTest::addColumn<bool>("told");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("FTDI's 16 ms, lowered") << QByteArray("16\n") << true << QByteArray("1");
        QTest::newRow("2 ms is low enough") << QByteArray("2\n") << false << QByteArray("2");
        QTest::newRow("1 ms") << QByteArray("1\n") << false << QByteArray("1");
        QTest::newRow("no timer (not an FTDI)") << QByteArray() << false << QByteArray();
    }
    void sysfsTimer() {
        QFETCH(QByteArray, found);
        QFETCH(bool, told);
        QFETCH(QByteArray, after);
        QTemporaryDir root;
        const QString file = timerFile(root, found);
        bool flagTried = false;
        // The temporary root takes the place of /sys. The callback is the low-latency flag; it
        // only notes that it was called and reports failure.
        const std::optional<LatencyReport> report =
            checkSysfsLatency(root.path().toStdString(), "ttyUSB0", "/dev/ttyUSB0", [&] {
                flagTried = true;
                return false;
            });
        QCOMPARE(bool(report), told);
        QCOMPARE(contents(file), after);
        QVERIFY(!flagTried); // the file took it, or nothing was to be done
        if (report) {
            // timerMs keeps the value found, not the 1 ms now in the file.
            QCOMPARE(report->timerMs, 16);
            QVERIFY(report->lowered);
            QCOMPARE(QString::fromStdString(latencyWords(*report)),
                     QStringLiteral("/dev/ttyUSB0: the adapter's latency timer was 16 ms; it is "
                                    "set to 1 ms now, so answers are passed on as they come "
                                    "(until the adapter is plugged in again)."));
        }
    }

    // A file that refuses the write (as sysfs does a user outside the
    // adapter's group): the low-latency flag is tried; when it does not
    // help either, the words say what the timer costs and how to lower it.
    // A read-only sysctl stands for the file, as root may write any other.
    void sysfsTimerNotWritable() {
        const QString readOnly = QStringLiteral("/proc/sys/kernel/cap_last_cap");
        const int value = contents(readOnly).toInt();
        // The number must be above the threshold, or the check would have nothing to lower. An
        // unreadable sysctl gives 0 and skips here as well.
        if (value <= kLowLatencyMs)
            QSKIP("no read-only number above 2 to stand for the timer");
        QTemporaryDir root;
        // A null text makes only the directory, leaving the file's name free for the link.
        const QString file = timerFile(root, QByteArray());
        QVERIFY(QFile::link(readOnly, file));
        // Read through the standard library rather than Qt, to show that plain file access follows
        // the link too.
        std::ifstream probe(file.toStdString());
        int through = 0;
        if (!(probe >> through))
            QSKIP("the link does not lead to the sysctl here (a Windows program)");
        int flagTried = 0;
        std::optional<LatencyReport> report =
            checkSysfsLatency(root.path().toStdString(), "ttyUSB0", "/dev/ttyUSB0", [&] {
                ++flagTried;
                return false;
            });
        QVERIFY(report);
        QCOMPARE(flagTried, 1);
        QVERIFY(!report->lowered);
        // The report carries the sysctl's own number: if it holds 40, the words below must speak
        // of 40 ms.
        QCOMPARE(report->timerMs, value);
        const QString words = QString::fromStdString(latencyWords(*report));
        const QString ms = QString::number(value) + QStringLiteral(" ms");
        QVERIFY2(words.startsWith(QStringLiteral("/dev/ttyUSB0: the adapter holds what it "
                                                 "receives up to ") +
                                  ms),
                 qPrintable(words));
        QVERIFY2(words.contains(QStringLiteral("adds up to ") + ms + " to every answer"),
                 qPrintable(words));
        // The command names the real /sys path, although the check itself ran under the temporary
        // root.
        QVERIFY2(words.contains(QStringLiteral(
                     "echo 1 | sudo tee /sys/class/tty/ttyUSB0/device/latency_timer")),
                 qPrintable(words));
        QVERIFY2(words.contains(QStringLiteral("SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
                                               "ATTR{latency_timer}=\"1\"")),
                 qPrintable(words));

        // The flag lowers the timer where the file would not take it.
        report = checkSysfsLatency(root.path().toStdString(), "ttyUSB0", "/dev/ttyUSB0", [&] {
            // Removes the link, not the sysctl. Without this timerFile would open the link's
            // target instead of creating a plain file, whose 1 plays the timer as lowered by the
            // flag.
            QFile::remove(file);
            timerFile(root, "1\n");
            return true;
        });
        QVERIFY(report && report->lowered);
    }

    // A timer of 0 means that no report is expected, either because the port's timer is already
    // low or because no FTDI entry names the port.
    void registryTimer_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("timer");
        QTest::newRow("COM5 at 16 ms") << QStringLiteral("COM5") << 16;
        QTest::newRow("named in another case") << QStringLiteral("com5") << 16;
        QTest::newRow("COM6 set to 1 ms") << QStringLiteral("COM6") << 0;
        QTest::newRow("COM1, no FTDI device") << QStringLiteral("COM1") << 0;
    }
    void registryTimer() {
        QFETCH(QString, port);
        QFETCH(int, timer);
        StandInRegistry registry;
        const std::string bus = kFtdiBusKey;
        // The layout is bus key, device, instance, "Device Parameters". Both adapters are present
        // for every row, so the check also has to pick the one whose PortName matches.
        registry.keys[bus + "\\VID_0403+PID_6001+A10K3ABCA\\0000\\Device Parameters"] = {
            {{"PortName", "COM5"}}, {{"LatencyTimer", 16}}};
        registry.keys[bus + "\\VID_0403+PID_6015+DN04XYZA\\0000\\Device Parameters"] = {
            {{"PortName", "COM6"}}, {{"LatencyTimer", 1}}};
        const std::optional<LatencyReport> report = checkFtdiLatency(registry, port.toStdString());
        QCOMPARE(report ? report->timerMs : 0, timer);
        if (!report)
            return;
        QVERIFY(!report->lowered);
        const QString words = QString::fromStdString(latencyWords(*report));
        // One request per 16 ms timer period: 1000 / 16 = 62.5, given as 62.
        QVERIFY2(words.contains(QStringLiteral("allows at most about 62 requests a second")),
                 qPrintable(words));
        // The port appears as the caller wrote it, so the "com5" row expects "com5" here, not the
        // registry's "COM5".
        QVERIFY2(words.contains(QStringLiteral("Device Manager \u2192 Ports (COM & LPT) \u2192 "
                                               "the adapter of ") +
                                port +
                                QStringLiteral(" \u2192 Properties \u2192 Port Settings "
                                               "\u2192 Advanced \u2192 Latency Timer")),
                 qPrintable(words));
    }
};

// Runs without a GUI application, so no display is needed. The .moc include has to stay, since the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(LatencyTest)
#include "tst_latency.moc"
