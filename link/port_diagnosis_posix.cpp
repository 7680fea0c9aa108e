/*
 * Finds out why a serial device did not open and puts the reason and its cure into words.
 * describeOpenFailure chooses by the kind of error; the permission and in-use answers then ask
 * findHolder, which tries lock files first and open file descriptors under /proc after that.
 * DiagnosisPlaces is handed down to these searches, so lock directories, /proc and group lists can
 * be replaced, while the device itself is looked up in the real file system. Nothing is cached:
 * each call reads the system as it is now, which may differ from the moment the open failed.
 * describeNoDevice stands apart, starting from a port number that has no path.
 */
#include "link/port_diagnosis.h"

#include "link/diagnosis_text.h"
#include "link/port_map.h"
#include "serial/network_device.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>
#include <algorithm>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmor {

namespace {

using diagnosis::where;
using diagnosis::withSystemText;

// The name the serial layer, minicom and the others give the lock file of
// a device: /dev/ttyUSB0 -> LCK..ttyUSB0, /dev/pts/3 -> LCK..pts_3.
QString lockFileName(const QString& path) {
    // A path outside /dev/ keeps its leading slash as an underscore: /tmp/tty0 gives
    // LCK.._tmp_tty0. The result must match what other programs write, or their locks go
    // unnoticed.
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

// A file that cannot be opened reads as empty, so callers treat both alike. The fixed limit suits
// /proc, whose files report a size of 0, and keeps a large file in a lock directory from being
// read whole.
QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096);
}

// The program a process runs, as the operator would call it.
QString programOf(qint64 pid, const QString& procRoot) {
    // The arguments in cmdline are separated by null bytes, so the part before the first one is
    // the program: /usr/bin/minicom followed by its options gives minicom.
    const QString dir = QStringLiteral("%1/%2/").arg(procRoot).arg(pid);
    const QByteArray cmdline = readSmallFile(dir + QLatin1String("cmdline"));
    const QByteArray first = cmdline.left(cmdline.indexOf('\0'));
    if (!first.isEmpty())
        return QFileInfo(QString::fromLocal8Bit(first)).fileName();
    // Kernel threads have an empty cmdline; comm still names them. It ends in a newline, hence the
    // trim. If this cannot be read either, the result is empty.
    return QString::fromLocal8Bit(readSmallFile(dir + QLatin1String("comm"))).trimmed();
}

// A lock file: the process id on the first line (ASCII, as the UUCP
// convention writes it), for this program and Qt's QLockFile the program on
// the next.
std::optional<PortHolder> holderFromLock(const QString& lockFile, const QString& procRoot) {
    // The number may be padded with blanks, so it is trimmed before conversion. An empty,
    // unreadable or binary file fails the conversion and counts as no lock, which lets the search
    // go on.
    const QList<QByteArray> lines = readSmallFile(lockFile).split('\n');
    bool ok = false;
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    PortHolder holder;
    holder.pid = pid;
    holder.lockFile = lockFile;
    // A process has a directory under procRoot for as long as it exists. The name is asked for
    // just in that case, since an ended process has nothing there to read.
    holder.running = QFileInfo::exists(QStringLiteral("%1/%2").arg(procRoot).arg(pid));
    if (holder.running)
        holder.program = programOf(pid, procRoot);
    // Falls back on the name the lock file itself gives. value(1) is empty when there is no second
    // line, so program may stay empty and callers must allow for that.
    if (holder.program.isEmpty())
        holder.program = QString::fromLocal8Bit(lines.value(1)).trimmed();
    return holder;
}

// The effective group is put in by hand because POSIX leaves open whether getgroups includes it.
// It can therefore appear twice, which does no harm to a contains() test.
QList<unsigned> processGroups() {
    QList<unsigned> groups{static_cast<unsigned>(::getegid())};
    // A size of 0 asks for the number of groups without writing any. If the second call fails or
    // returns another number, the list keeps the effective group alone.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> list(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0 && ::getgroups(count, list.data()) == count)
        for (gid_t gid : list)
            groups.append(gid);
    return groups;
}

// Asks the user database and not the process, so a group added after login shows up here while
// processGroups still lacks it. permissionText relies on that difference. The list is empty when
// the user has no entry.
QList<unsigned> accountGroups() {
    QList<unsigned> groups;
    const passwd* user = ::getpwuid(::geteuid());
    if (!user)
        return groups;
    int count = 64;
    std::vector<gid_t> list(static_cast<std::size_t>(count));
    // When the buffer is too small the call fails and sets count to the number needed: with 70
    // groups the first try fails, the list grows to 70 and the second try fills it.
    if (::getgrouplist(user->pw_name, user->pw_gid, list.data(), &count) < 0) {
        list.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user->pw_name, user->pw_gid, list.data(), &count) < 0)
            return groups;
    }
    // count is now the number of groups found, which may be less than the size of the list: 5
    // groups leave 59 of the 64 places unused.
    for (int i = 0; i < count; ++i)
        groups.append(list[static_cast<std::size_t>(i)]);
    return groups;
}

// The entry lies in storage the next lookup may overwrite, so the name is copied out at once. A
// group without a name is shown by its number.
QString groupName(unsigned gid) {
    const group* entry = ::getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

QString userName(unsigned uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

// "rw-rw----" for the permission bits of a file.
QString modeText(mode_t mode) {
    // The mask starts at the owner's read bit, 0400, and moves right to the others' execute bit,
    // 0001, in step with the letters. So 0660 gives rw-rw----.
    QString text;
    const char letters[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
    return text;
}

// Goes from the least known to the most: no holder found, a lock whose process has ended, a holder
// without a name, a holder with one. No holder is a normal result, as /proc hides the open files
// of other users' processes.
QString inUseText(const QString& port, const QString& path, const DiagnosisPlaces& places) {
    const std::optional<PortHolder> holder = findHolder(path, places);
    if (!holder)
        return QStringLiteral("%1 is in use by another program.").arg(where(port, path));
    // The file is in the way and not a program, so the text gives the command that removes it.
    // This must be tested before the cases below, which speak of a running process.
    if (!holder->running)
        return QStringLiteral("%1 is locked by %2, which process %3 left behind when it ended: "
                              "remove it (sudo rm %2) and press Open again.")
            .arg(where(port, path), holder->lockFile)
            .arg(holder->pid);
    if (holder->program.isEmpty())
        return QStringLiteral("%1 is in use by process %2.")
            .arg(where(port, path))
            .arg(holder->pid);
    return QStringLiteral("%1 is in use by %2, process %3.")
        .arg(where(port, path), holder->program)
        .arg(holder->pid);
}

// Separates three situations: the group would let the user in but the session lacks it, the group
// is no help, or the group is fine and something else refuses. If the device cannot be examined, a
// short sentence and the system's text must do.
QString permissionText(const QString& port, const QString& path, const QString& systemText,
                       const DiagnosisPlaces& places) {
    const QString device = deviceBehind(path);
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return withSystemText(QStringLiteral("%1 refuses your user.").arg(where(port, path)),
                              systemText);
    const unsigned gid = st.st_gid;
    const QString group = groupName(gid);
    // Both bits are required, since a serial port is read and written: mode 0640 lets the group
    // read but does not count as open to it.
    const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // session is what the kernel checks for this process, account is what a new login would get.
    const QList<unsigned> session = places.processGroups.value_or(processGroups());
    const QList<unsigned> account = places.accountGroups.value_or(accountGroups());
    // Group 0 is kept out so that the advice does not become joining root's group; such a device
    // goes on to the general text below.
    if (gid != 0 && groupMayUse && !session.contains(gid)) {
        // Already a member by the database, so another usermod would change nothing; a new login
        // is what is needed.
        if (account.contains(gid))
            return withSystemText(
                QStringLiteral("%1 is open to the group %2. Your user was added to it after this "
                               "session started: log out and in again, then it opens.")
                    .arg(where(port, path), group),
                systemText);
        return withSystemText(QStringLiteral("%1 is open to the group %2, and your user is not "
                                             "in it: sudo usermod -aG %2 $USER, then log out "
                                             "and in again.")
                                  .arg(where(port, path), group),
                              systemText);
    }

    // Two cases arrive here: the session has the group and is still refused, or the group is
    // root's or lacks read and write. Both sentences end in a colon, and the list of other causes
    // appended next completes either.
    QString text =
        groupMayUse && gid != 0
            ? QStringLiteral("%1 is open to the group %2, which your user is in, so "
                             "something else refuses it: ")
                  .arg(where(port, path), group)
            : QStringLiteral("%1 is open to %2 and group %3 only (%4), so no group "
                             "lets your user in; or something else refuses it: ")
                  .arg(where(port, path), userName(st.st_uid), group, modeText(st.st_mode));
    text += QStringLiteral("an access control list (getfacl %1), a program that holds the device "
                           "for itself, or a stale lock file in /var/lock.")
                .arg(device);
    // Looks for evidence of the causes just listed. The path is passed as given and not as the
    // resolved device, because a lock may bear the name of the link.
    if (const std::optional<PortHolder> holder = findHolder(path, places)) {
        if (!holder->running)
            text += QStringLiteral(" %1 is such a lock, left by process %2: sudo rm %1.")
                        .arg(holder->lockFile)
                        .arg(holder->pid);
        else
            text += QStringLiteral(" Process %1 (%2) has it open.")
                        .arg(holder->pid)
                        .arg(holder->program.isEmpty() ? QStringLiteral("?") : holder->program);
    }
    return withSystemText(text, systemText);
}

// Called when path does not exist with links followed, which includes a link whose target is gone.
// isSymLink looks at the link itself and tells that case from a plain missing file.
QString missingText(const QString& port, const QString& path, const QString& systemText) {
    const QFileInfo info(path);
    QString text;
    QString name = info.fileName();
    if (info.isSymLink()) {
        const QString target = info.symLinkTarget();
        // The target's name decides about the USB hint: a link /dev/gateway leading to
        // /dev/ttyUSB0 gets it, though its own name says nothing of USB.
        name = QFileInfo(target).fileName();
        text = QStringLiteral("%1 leads to %2, which does not exist: the adapter is unplugged, "
                              "or the program that made the link has ended.")
                   .arg(where(port, path), target);
    } else {
        text =
            QStringLiteral("%1 does not exist: is the adapter unplugged?").arg(where(port, path));
    }
    // The line break also makes withSystemText put the system's text on a line of its own, so it
    // does not run into the hint.
    if (looksLikeUsbAdapter(name))
        text += QLatin1Char('\n') + usbAdapterHint();
    return withSystemText(text, systemText);
}

} // namespace

// canonicalFilePath is empty for a path that does not exist, hence the way back to the path as
// given.
QString deviceBehind(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// Gives the first holder found, not all of them. For a link /dev/modem to /dev/ttyUSB0 it looks
// for LCK..ttyUSB0 and then LCK..modem in each directory, as programs differ in which name they
// lock.
std::optional<PortHolder> findHolder(const QString& path, const DiagnosisPlaces& places) {
    const QString device = deviceBehind(path);
    QStringList names{lockFileName(device)};
    if (device != path)
        names << lockFileName(path);
    // A lock left by an ended process ends the search as well, with running set to false; the
    // callers turn that into advice to remove the file.
    for (const QString& dir : places.lockDirectories)
        for (const QString& name : names)
            if (auto holder = holderFromLock(dir + QLatin1Char('/') + name, places.procRoot))
                return holder;

    // No lock: a process with the device open, as far as /proc shows (only
    // the user's own processes, unless root).
    if (!QFileInfo::exists(device))
        return std::nullopt;
    // Here the device exists, so its resolved path can be compared with what the descriptors lead
    // to. Entries of /proc that are not numbers, such as self, are skipped.
    const QDir proc(places.procRoot);
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        // A directory this user may not read lists as empty, so such a process is passed over
        // without an error.
        const QDir fds(proc.filePath(entry + QLatin1String("/fd")));
        // Descriptors are links, and Qt counts one that leads to a device as a system file:
        // without QDir::System the very entries sought would be missing.
        for (const QString& fd :
             fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            // Both sides have their links resolved, so it does not matter under which name the
            // process opened the device. The empty lockFile marks a holder found this way.
            if (QFileInfo(fds.filePath(fd)).canonicalFilePath() == device)
                return PortHolder{pid, programOf(pid, places.procRoot), {}, true};
        }
    }
    return std::nullopt;
}

// Expects a bare name: ttyUSB0 matches, /dev/ttyUSB0 does not.
bool looksLikeUsbAdapter(const QString& deviceName) {
    return deviceName.startsWith(QLatin1String("ttyUSB")) ||
           deviceName.startsWith(QLatin1String("ttyACM"));
}

QString usbAdapterHint() {
    return QStringLiteral(
        "If a USB adapter is plugged in and does not show up, run dmesg to see what the system "
        "made of it: on Debian and Ubuntu desktops the brltty package (for braille displays) "
        "takes CH340 and CP210x adapters; sudo apt remove brltty frees them.");
}

QString describeOpenFailure(const QString& port, const QString& path, const serial::Error& error,
                            const DiagnosisPlaces& places) {
    const QString systemText = QString::fromLocal8Bit(error.systemText);
    switch (error.kind) {
    case serial::ErrorKind::Missing:
        // exists follows links, so a dangling link counts as missing. If the path is there, the
        // device node remains but the open found nothing behind it, and advice about unplugged
        // adapters or links would mislead.
        if (!QFileInfo::exists(path))
            return missingText(port, path, systemText);
        return withSystemText(
            QStringLiteral("%1 is there, but no device answers behind it.").arg(where(port, path)),
            systemText);
    case serial::ErrorKind::Permission:
        return permissionText(port, path, systemText, places);
    case serial::ErrorKind::InUse:
        // A lock file of another program, or a device opened for exclusive
        // use elsewhere.
        return inUseText(port, path, places);
    case serial::ErrorKind::NotSerial:
        return withSystemText(QStringLiteral("%1 is not a serial device: it takes no baud rate.")
                                  .arg(where(port, path)),
                              systemText);
    default:
        return withSystemText(QStringLiteral("%1 could not be opened.").arg(where(port, path)),
                              systemText);
    }
}

QString describeNoDevice(int portNumber) {
    // The number goes in twice, once as the port's name and once within the variable's: 3 gives
    // COM3 and VELMOR_COM3=/dev/ttyXXX.
    return describeNoDevice(portNumber,
                            QStringLiteral("To use another device as %1, start the program with "
                                           "VELMOR_COM%2=/dev/ttyXXX set.")
                                .arg(QStringLiteral("COM%1").arg(portNumber))
                                .arg(portNumber));
}

QString describeNoDevice(int portNumber, const QString& mapping) {
    const QList<SerialDevice> devices = presentSerialDevices();
    QString text =
        QStringLiteral("%1 stands for no device: ").arg(QStringLiteral("COM%1").arg(portNumber));
    // None, one and several need different grammar; the number counts devices, not the ports
    // listed after it.
    text += devices.isEmpty() ? QStringLiteral("no serial device is present")
            : devices.size() == 1
                ? QStringLiteral("1 serial device is present")
                : QStringLiteral("%1 serial devices are present").arg(devices.size());
    // The ports as the COM list's tool tips name them, mapped ones included.
    QStringList list;
    // Tries at least COM1 to COM20, and more when there are more devices: 25 devices extend it to
    // COM25. The port asked about is left out, and so are numbers that lead to no device.
    const int listed = std::max<int>(20, static_cast<int>(devices.size()));
    for (int n = 1; n <= listed; ++n)
        if (n != portNumber)
            if (const std::optional<SerialDevice> device = deviceForPort(n, devices))
                list << QStringLiteral("COM%1 = %2")
                            .arg(n)
                            .arg(describePort(*device).replace(QLatin1Char('\n'),
                                                               QStringLiteral(", ")));
    // Line breaks in a port's description were turned into commas above, so the whole list fits in
    // one pair of brackets; with no ports the brackets are dropped.
    if (!list.isEmpty())
        text += QStringLiteral(" (%1)").arg(list.join(QStringLiteral("; ")));
    text += QLatin1Char('.');
    // Appended and not passed through arg, so a percent sign in the caller's wording stays as it
    // is.
    text += QLatin1Char(' ') + mapping;
    // The hint is for an adapter that does not show up; one USB adapter among the devices is
    // enough to leave it out. With no devices at all any_of is false and the hint is given.
    const bool usbPresent = std::any_of(devices.begin(), devices.end(), [](const SerialDevice& d) {
        return looksLikeUsbAdapter(d.name);
    });
    if (!usbPresent)
        text += QLatin1Char('\n') + usbAdapterHint();
    return text;
}

} // namespace velmor
