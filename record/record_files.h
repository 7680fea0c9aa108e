// Saving what the bench record shows: the standard file dialog, a write that
// either replaces the file whole or leaves it as it was, and CSV fields.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QWidget;

namespace velmor {

// The standard save dialog; it asks before replacing an existing file. The
// default suffix follows the filter picked ("Text (*.txt)" -> ".txt").
// Returns the path, or an empty string when the operator cancelled;
// *chosenFilter gets the filter of the path.
QString chooseSavePath(QWidget* parent, const QString& title, const QString& suggestedName,
                       const QStringList& filters, QString* chosenFilter = nullptr);

// Writes bytes to path through a temporary file that replaces it only once
// everything is written (QSaveFile): a full disk or a missing permission
// leaves any earlier file untouched. Returns why it failed, or an empty string.
QString writeWholeFile(const QString& path, const QByteArray& bytes);

// The message shown when a save failed.
QString saveFailedText(const QString& what, const QString& path, const QString& why);

// A CSV record of the fields, written by the one CSV writer of the program
// (sensor/csv.h says the dialect).
QString csvLine(const QStringList& fields);
// The local time in CSV: ISO 8601 with milliseconds and the UTC offset.
QString csvTimeText(qint64 msecs);

// Text files begin with a UTF-8 byte order mark, so that editors on any
// system read "°C"; CSV files have none (sensor/csv.h).
inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

} // namespace velmor
