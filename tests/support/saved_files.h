// Reading back what the bench record saved: CSV records (RFC 4180, written
// here independently of the program's writer), and a directory no file can
// be written in.
#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <unistd.h>

namespace velmor::test {

// The records of a CSV text as the program writes it: fields split at commas
// outside quotes, "" in quotes for one quote, records ending in a line feed
// (line breaks in quotes kept). A carriage return outside quotes stays in its
// field, so that a test sees it.
inline QList<QStringList> parseCsv(const QString& text) {
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                field += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            record << field;
            field.clear();
        } else if (c == u'\n') {
            record << field;
            records << record;
            record.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    if (!field.isEmpty() || !record.isEmpty())
        records << (record << field);
    return records;
}

// The text of a saved file without its UTF-8 byte order mark, if it has one
// (text files do, CSV files do not).
inline QString readSaved(const QString& path, bool* hadBom = nullptr) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    const bool bom = bytes.startsWith("\xEF\xBB\xBF");
    if (hadBom)
        *hadBom = bom;
    if (bom)
        bytes.remove(0, 3);
    return QString::fromUtf8(bytes);
}

// A directory this process cannot create files in: a read-only temporary
// directory, or for root (whom file modes do not stop) sysfs. Under wine,
// where the tests built for Windows run, sysfs by its drive Z: (the Linux
// root): Windows' own read-only mark on a folder keeps no file out.
class UnwritableDir {
public:
#ifdef Q_OS_WIN
    UnwritableDir() : path_(QStringLiteral("Z:/sys")) {}
#else
    UnwritableDir() {
        if (geteuid() == 0) {
            path_ = QStringLiteral("/sys");
        } else {
            path_ = dir_.path();
            QFile::setPermissions(path_, QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    ~UnwritableDir() {
        if (geteuid() != 0)
            QFile::setPermissions(dir_.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
#endif
    QString filePath(const QString& name) const {
        return path_ + QLatin1Char('/') + name;
    }

private:
    QTemporaryDir dir_;
    QString path_;
};

} // namespace velmor::test
