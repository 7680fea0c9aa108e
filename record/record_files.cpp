/*
 * Asks the operator for a path, writes the bytes there and words the outcome. A caller passes the
 * path from chooseSavePath() to writeWholeFile(), and a non-empty result goes to saveFailedText()
 * as the reason. The two CSV functions convert between Qt's strings and the std::string based
 * writer.
 */
#include "record/record_files.h"

#include "sensor/csv.h"

#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <string>
#include <vector>

namespace velmor {

namespace {

// Takes the first extension named in a filter: "Text (*.txt)" gives "txt", and a filter without
// one, such as "*", gives an empty string.
QString suffixOf(const QString& filter) {
    static const QRegularExpression pattern(QStringLiteral(R"(\*\.(\w+))"));
    const QRegularExpressionMatch m = pattern.match(filter);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

QString chooseSavePath(QWidget* parent, const QString& title, const QString& suggestedName,
                       const QStringList& filters, QString* chosenFilter) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    QFileDialog dialog(parent, title, QDir(folder).filePath(suggestedName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    // value(0) gives an empty string for an empty list, so no filters simply means no default
    // suffix.
    dialog.setDefaultSuffix(suffixOf(filters.value(0)));
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog](const QString& filter) { dialog.setDefaultSuffix(suffixOf(filter)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    if (chosenFilter)
        *chosenFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().constFirst();
}

QString writeWholeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // A short write counts as a failure too. The reason is read before cancelWriting(), so that
    // cancelling cannot replace it.
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    // The target is replaced here and not before, so a failed commit is a failed save although all
    // bytes were accepted.
    if (!file.commit())
        return file.errorString();
    return {};
}

QString saveFailedText(const QString& what, const QString& path, const QString& why) {
    return QStringLiteral("%1 could not be saved to\r\n%2\r\n\r\n%3\r\n\r\nNothing shown in the "
                          "window was lost; save it to another place.")
        .arg(what, QDir::toNativeSeparators(path), why);
}

QString csvLine(const QStringList& fields) {
    std::vector<std::string> cells;
    cells.reserve(static_cast<std::size_t>(fields.size()));
    for (const QString& f : fields)
        cells.push_back(f.toStdString());
    return QString::fromStdString(csvRecord(cells));
}

QString csvTimeText(qint64 msecs) {
    return QString::fromStdString(csvTime(msecs));
}

} // namespace velmor
