/*
 * Turns commissioning records into A4 pages and saves them as a PDF. saveCertificate() checks the
 * path, opens a file that replaces the target on commit, and hands a PDF writer to
 * paintCertificate(), which makes one page per record. For each page a fresh PageText collects the
 * text through writeBody(), fit() finds the scale at which it fills no more than the space above
 * the footer, draw() paints it, and drawFooter() adds the signature band. The layout must be
 * finished before fit(), and fit() must run before draw(), since it leaves the document laid out
 * for the scale it returns. Failures come back as false, with a sentence in error where the caller
 * gave one.
 */
#include "record/certificate.h"

#include "commission/calibration.h"
#include "sensor/register_map.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <cstdlib>

#ifndef VELMOR_VERSION
// Must be a string literal: saveCertificate() joins it to the creator's name by placing the two
// literals side by side.
#define VELMOR_VERSION "unknown"
#endif

namespace velmor {

namespace {

using commission::Record;
using commission::RecordValue;

// On A4, 210 by 297 mm, this leaves 170 by 257 mm to draw in; the footer takes 22 mm of that
// height, so the text has 235 mm.
constexpr double kMarginMm = 20;
constexpr double kFooterMm = 22; // the signature and date lines, the page number
constexpr double kBodyPoints = 10;

// resultColour() chooses among kDone, kNotWritten and kFailed; the failure box uses kFailed too,
// on kFailedGround.
const QColor kInk(0x20, 0x20, 0x20);
const QColor kGrey(0x60, 0x60, 0x60);
const QColor kRule(0x90, 0x90, 0x90);
const QColor kDone(0x1B, 0x6E, 0x20);
const QColor kFailed(0xB0, 0x10, 0x10);
const QColor kFailedGround(0xFD, 0xEC, 0xEC);
const QColor kNotWritten(0x9A, 0x5B, 0x00);
const QColor kHeaderGround(0xE8, 0xE8, 0xE8);

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// WenQuanYi Micro Hei where it is there (the window's own face on Linux and
// its stand-in on Windows, with every Latin letter and sign a record holds
// and the Chinese ones a port's name may), else the system's plain sans.
QFont certificateFont(double points, bool bold = false, bool italic = false) {
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// Returns a pointer into kRegisterMap itself, or null for a name the map does not hold; callers
// test for null.
const RegisterEntry* entryNamed(const std::string& name) {
    for (const RegisterEntry& e : kRegisterMap)
        if (e.name == name)
            return &e;
    return nullptr;
}

// A value's row caption: "Temperature offset (°C)".
QString valueCaption(const std::string& name) {
    // A name missing from the register map is still shown, as the record spells it and without a
    // unit, so a value is not dropped from the table for want of an entry.
    const RegisterEntry* e = entryNamed(name);
    QString words =
        e ? QString::fromUtf8(e->history.data(), qsizetype(e->history.size())) : fromStd(name);
    // The test comes first because an empty string has no first character to change.
    if (!words.isEmpty())
        words[0] = words[0].toUpper();
    if (e && !e->unit.empty())
        words += QStringLiteral(" (%1)").arg(
            QString::fromUtf8(e->unit.data(), qsizetype(e->unit.size())));
    return words;
}

// The pointer leads into the vector passed in, so it is good only while that record stays
// unchanged. With a name held twice the first one wins; null means the record has no such value.
const RecordValue* valueNamed(const std::vector<RecordValue>& values, const std::string& name) {
    for (const RecordValue& v : values)
        if (v.name == name)
            return &v;
    return nullptr;
}

// The record's text of a value; "not read" where it holds none.
QString valueText(const RecordValue* v) {
    // Text wins over the present flag: a value marked as not present but carrying text shows that
    // text, and "not read" is left for a missing value or one with neither.
    if (!v || (!v->present && v->text.empty()))
        return QStringLiteral("not read");
    return fromStd(v->text);
}

// Compares the texts as recorded, not numbers. A value missing or not present on either side does
// not count as changed, since there is nothing to compare it with.
bool changed(const RecordValue* found, const RecordValue* left) {
    return found && left && found->present && left->present && found->text != left->text;
}

// "2026-01-01 13:45:00 UTC+13:45", with the zone's abbreviation after it
// where it has a name of letters ("CET").
QString localTimeText(std::int64_t unixMs) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(unixMs).toLocalTime();
    // Seconds east of UTC, negative to the west. The sign is written separately and the parts are
    // taken from the absolute value, as / and % on a negative number would give negative parts.
    // With -12600, minutes is 210 and the text is "UTC-03:30".
    const int offset = t.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    const QString zone = QStringLiteral("UTC%1%2:%3")
                             .arg(QLatin1Char(offset < 0 ? '-' : '+'))
                             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                             .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    QString text = t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + zone;
    // Some zones have no letters for an abbreviation, just an offset such as "+0330" or
    // "UTC+03:30". Those would repeat what zone already says, so they are left out.
    const QString name = t.timeZoneAbbreviation();
    if (!name.isEmpty() && name.at(0).isLetter() && !name.startsWith(QLatin1String("UTC")))
        text += QStringLiteral(" (%1)").arg(name);
    return text;
}

// The command's word comes first and its explanation after it; a command not known here is printed
// as the bare word.
QString commandText(const std::string& command) {
    const QString word = fromStd(command);
    if (command == "assign")
        return word + QStringLiteral(": a station address given to the sensor");
    if (command == "apply")
        return word + QStringLiteral(": a profile of values written to the sensor");
    if (command == "calibrate")
        return word + QStringLiteral(": an offset set against a reference instrument");
    return word;
}

// Any result other than "done" and "not written" is coloured as a failure, so a new result word
// turns up red until it is given a case here.
QColor resultColour(const std::string& result) {
    if (result == "done")
        return kDone;
    return result == "not written" ? kNotWritten : kFailed;
}

// Tests whether an ID is held, not its value: an ID of 0 prints as "0", and "not read" is kept for
// a record without one.
QString idText(const Record& r) {
    return r.id ? QString::number(*r.id) : QStringLiteral("not read");
}

// The readings are counted in tenths and stand in the order taken, separated by spaces, with the
// unit once after the last. An empty list gives "none" without a unit.
QString readingsText(const std::vector<int>& readings, const QString& unit) {
    if (readings.empty())
        return QStringLiteral("none");
    QStringList texts;
    for (int tenths : readings)
        texts << fromStd(commission::tenthsText(tenths));
    return texts.join(QLatin1Char(' ')) + QLatin1Char(' ') + unit;
}

// One page's text above its footer, laid out in the device's pixels.
class PageText {
public:
    // mm_ is the device's pixels per millimetre, and one factor serves both directions. At 1200
    // dpi it is about 47.2, so a 20 mm length is about 945 pixels.
    PageText(QPaintDevice& device, double width) : mm_(device.logicalDpiY() / 25.4) {
        // The page layout already keeps the margins; the document's default margin would push the
        // text further in and take from the width.
        doc_.setDocumentMargin(0);
        QTextOption option;
        // Breaks at word ends where it can and inside a word where it must, so that a long path
        // without spaces cannot run past the text's width.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc_.setDefaultTextOption(option);
        doc_.setDefaultFont(format(kBodyPoints).font());
        doc_.setTextWidth(width);
        cursor_ = QTextCursor(&doc_);
    }

    double mm(double millimetres) const { return millimetres * mm_; }

    // The text's format, its size in the device's pixels: the document has
    // no paint device (given one, it would take every length of a format
    // as the screen's pixels and scale it to the device), so that its
    // sizes and lengths are all the device's.
    QTextCharFormat format(double points, bool bold = false, const QColor& colour = kInk,
                           bool italic = false) const {
        // The font arrives with a point size, and setPixelSize() below replaces it. Points are
        // turned into inches, millimetres and then pixels: 10 points at 1200 dpi are 10 / 72 *
        // 1200, rounded to 167 pixels.
        QFont font = certificateFont(points, bold, italic);
        font.setPixelSize(qRound(points / 72 * 25.4 * mm_));
        QTextCharFormat f;
        f.setFont(font);
        f.setForeground(colour);
        return f;
    }

    // A paragraph of its own, space before it.
    void paragraph(const QString& text, const QTextCharFormat& format, double spaceMm) {
        QTextBlockFormat block;
        block.setTopMargin(mm(spaceMm));
        // A new document already holds one empty block. The first paragraph takes that block over;
        // inserting another would leave an empty line at the top of the page.
        if (first_)
            cursor_.setBlockFormat(block);
        else
            cursor_.insertBlock(block);
        first_ = false;
        cursor_.insertText(text, format);
    }

    // Label and text in two columns without lines.
    void facts(const std::vector<std::pair<QString, QString>>& rows) {
        // Label and text share the width 28 to 72, in percent, so the columns follow when fit()
        // lays the page out wider.
        QTextTable* table = insertTable(int(rows.size()), 2, {28, 72}, false);
        for (int r = 0; r < int(rows.size()); ++r) {
            cell(table, r, 0, rows[std::size_t(r)].first, format(kBodyPoints, true, kGrey));
            cell(table, r, 1, rows[std::size_t(r)].second, format(kBodyPoints));
        }
        // insertTable() leaves the cursor in the table's first cell. Without this move the next
        // paragraph would be written inside the table.
        cursor_.movePosition(QTextCursor::End);
    }

    // What failed, framed in red.
    void failure(const QString& text) {
        QTextTable* table = insertTable(1, 1, {100}, true);
        // format() gives a copy, so the changes take effect with setFormat(). Starting from the
        // table's own format keeps the width and top margin set by insertTable().
        QTextTableFormat frame = table->format();
        frame.setBorderBrush(kFailed);
        frame.setBorder(mm(0.6));
        frame.setBackground(kFailedGround);
        frame.setCellPadding(mm(2));
        table->setFormat(frame);
        QTextCursor in = table->cellAt(0, 0).firstCursorPosition();
        in.insertText(QStringLiteral("What failed: "), format(kBodyPoints, true, kFailed));
        // Both inserts go through the same cursor, which moves on past the text it has put in, so
        // the reason follows its label in the same cell.
        in.insertText(text, format(kBodyPoints, false, kFailed));
        cursor_.movePosition(QTextCursor::End);
    }

    // Every value as found and as left; a value left other than found is
    // in bold and says so.
    void values(const Record& r) {
        // The rows come from this list and not from the record, so each page has the same rows in
        // the same order, and a value the record lacks shows as "not read" instead of vanishing.
        // One more row is made for the heads.
        const std::vector<std::string>& names = commission::recordedValueNames();
        QTextTable* table = insertTable(int(names.size()) + 1, 3, {40, 30, 30}, true);
        table->setFormat([&] {
            QTextTableFormat f = table->format();
            f.setHeaderRowCount(1);
            return f;
        }());
        const QTextCharFormat head = format(kBodyPoints, true);
        const char* heads[] = {"Value", "As found", "As left"};
        for (int c = 0; c < 3; ++c) {
            // Within this loop the variable cell hides the member function of that name, which the
            // loop below calls. The ground is set on a copy of the cell's format and written back,
            // which keeps its other properties.
            QTextTableCell cell = table->cellAt(0, c);
            QTextCharFormat ground = cell.format();
            ground.setBackground(kHeaderGround);
            cell.setFormat(ground);
            cell.firstCursorPosition().insertText(QString::fromLatin1(heads[c]), head);
        }
        for (int i = 0; i < int(names.size()); ++i) {
            const std::string& name = names[std::size_t(i)];
            const RecordValue* found = valueNamed(r.found, name);
            const RecordValue* left = valueNamed(r.left, name);
            const bool differs = changed(found, left);
            cell(table, i + 1, 0, valueCaption(name), format(kBodyPoints));
            cell(table, i + 1, 1, valueText(found), format(kBodyPoints));
            // This cell is filled by hand rather than through cell(), because it may take two
            // pieces in different formats: the value, bold where it differs, and the small grey
            // mark after it.
            QTextCursor in = table->cellAt(i + 1, 2).firstCursorPosition();
            in.insertText(valueText(left), format(kBodyPoints, differs));
            if (differs)
                in.insertText(QStringLiteral("  (changed)"),
                              format(kBodyPoints - 1, false, kGrey, true));
        }
        cursor_.movePosition(QTextCursor::End);
    }

    // Lays the text out to the width; when it is taller than the height,
    // to a wider width and drawn smaller so that it fits: the largest such
    // scale (a wider layout is never taller, so a scale that fits at its
    // width is found by halving the interval between one that fits and one
    // that does not).
    double fit(double width, double height) {
        // At a scale s the text is laid out to width / s and then shrunk by s, so it still spans
        // the full width while its lines hold more. What must fit is the laid out height times s.
        // Each call leaves the document at the width it tried.
        const auto fits = [&](double scale) {
            doc_.setTextWidth(width / scale);
            return doc_.size().height() * scale <= height;
        };
        if (fits(1))
            return 1;
        // For a text 1200 high on a body of 1000 this is 0.833. The true answer lies between that
        // and 1, and the first middle tried is 0.917.
        double low = height / doc_.size().height(); // fits: the layout is no taller
        double high = 1;
        // Twelve halvings cut the interval to 1/4096 of its first length, 0.167 to about 0.00004
        // in the example above, far below what shows on paper.
        for (int i = 0; i < 12; ++i) {
            const double middle = (low + high) / 2;
            (fits(middle) ? low : high) = middle;
        }
        // The last middle tried may have been one that did not fit. Laying out again at low makes
        // the document match the scale returned, which draw() relies on.
        fits(low);
        return low;
    }

    void draw(QPainter& painter, double width, double height, double scale) {
        painter.save();
        painter.scale(scale, scale);
        // The painter is scaled already, so the rectangle is given in unscaled units: width /
        // scale shrinks back to width on the page. It also clips, which keeps the text out of the
        // footer's band.
        doc_.drawContents(&painter, QRectF(0, 0, width / scale, height / scale));
        painter.restore();
    }

private:
    QTextTable* insertTable(int rows, int columns, const std::vector<double>& percents,
                            bool lined) {
        QTextTableFormat format;
        // Widths are percentages, not pixels, because fit() changes the text's width after the
        // tables have been built.
        QList<QTextLength> widths;
        for (double p : percents)
            widths << QTextLength(QTextLength::PercentageLength, p);
        format.setColumnWidthConstraints(widths);
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        format.setCellSpacing(0);
        format.setCellPadding(mm(lined ? 1.2 : 0.8));
        format.setBorder(lined ? mm(0.25) : 0);
        format.setBorderBrush(kRule);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setTopMargin(mm(3));
        // Tables go in at the document's end wherever the cursor was left. A table also uses up
        // the first block, so a paragraph after it must insert its own.
        cursor_.movePosition(QTextCursor::End);
        first_ = false;
        return cursor_.insertTable(rows, columns, format);
    }

    // Meant for empty cells: the text goes in at the cell's first position, ahead of anything
    // already there.
    static void cell(QTextTable* table, int row, int column, const QString& text,
                     const QTextCharFormat& format) {
        table->cellAt(row, column).firstCursorPosition().insertText(text, format);
    }

    double mm_;
    QTextDocument doc_;
    QTextCursor cursor_;
    bool first_ = true;
};

void writeBody(PageText& page, const Record& r) {
    page.paragraph(QStringLiteral("Commissioning certificate"), page.format(18, true), 0);
    page.paragraph(QStringLiteral("VELMOR temperature and humidity sensor, Modbus RTU"),
                   page.format(kBodyPoints, false, kGrey), 1);
    page.paragraph(QStringLiteral("Station %1    ID %2").arg(r.station).arg(idText(r)),
                   page.format(24, true), 6);

    page.paragraph(QStringLiteral("Result: ") + fromStd(r.result),
                   page.format(14, true, resultColour(r.result)), 5);
    // An empty text means nothing failed, and the page then has no red box.
    if (!r.failed.empty())
        page.failure(fromStd(r.failed));

    page.facts({
        {QStringLiteral("Date and time"), localTimeText(r.unixMs)},
        {QStringLiteral("Tool"), fromStd(r.tool)},
        {QStringLiteral("Command"), commandText(r.command)},
        {QStringLiteral("Port"), fromStd(r.port)},
        {QStringLiteral("Rate"),
         r.rate ? QStringLiteral("%1 baud").arg(r.rate) : QStringLiteral("the server's own")},
        {QStringLiteral("Station"), QString::number(r.station)},
        {QStringLiteral("ID"), idText(r)},
        {QStringLiteral("Result"), fromStd(r.result)},
    });

    page.paragraph(QStringLiteral("Values"), page.format(12, true), 6);
    page.values(r);

    page.paragraph(QStringLiteral("A value in bold, marked (changed), was left other than it was "
                                  "found."),
                   page.format(kBodyPoints - 2, false, kGrey, true), 1.5);

    // Present in the records of a calibration; other pages end with the values and the note below
    // them.
    if (const std::optional<commission::CalibrationRecord>& c = r.calibration) {
        // Any quantity other than "humidity" is taken as temperature, which decides the unit and
        // which offset is looked up below.
        const bool humidity = c->quantity == "humidity";
        const commission::Quantity q =
            humidity ? commission::Quantity::Humidity : commission::Quantity::Temperature;
        const QString unit = QString::fromUtf8(commission::quantityUnit(q).data(),
                                               qsizetype(commission::quantityUnit(q).size()));
        const std::string offset(commission::offsetName(q));
        const QString offsetCaption = valueCaption(offset);
        page.paragraph(QStringLiteral("Calibration"), page.format(12, true), 6);
        page.facts({
            {QStringLiteral("Quantity"), fromStd(c->quantity)},
            {QStringLiteral("Reference"),
             c->reference ? fromStd(commission::tenthsText(*c->reference)) + QLatin1Char(' ') + unit
                          : QStringLiteral("none")},
            {QStringLiteral("Readings before"), readingsText(c->readings, unit)},
            {QStringLiteral("Readings after"), readingsText(c->readingsAfter, unit)},
            {offsetCaption, QStringLiteral("from %1 to %2")
                                .arg(valueText(valueNamed(r.found, offset)),
                                     valueText(valueNamed(r.left, offset)))},
        });
    }
}

// The signature and date lines and the page's number, in the band at the
// foot of the page.
void drawFooter(QPainter& painter, const QRectF& band, double mm, int page, int pages) {
    // Saved and restored so that the footer's pen and font do not carry over to the next page,
    // which uses the same painter.
    painter.save();
    painter.setFont(certificateFont(kBodyPoints));
    painter.setPen(QPen(kInk, mm * 0.25));
    // Measured against the painter's device: the advances must be in its pixels to place where
    // each line starts after its word.
    const QFontMetricsF metrics(painter.font(), painter.device());
    const double lineY = band.top() + mm * 10;
    const double textY = lineY - mm * 1;
    const QString signature = QStringLiteral("Signature");
    const QString date = QStringLiteral("Date");
    // The signature gets 62 percent of the width and the date the rest, less a gap of 8 mm. On 170
    // mm the signature line ends at about 105 mm and the date begins at about 113.
    const double signatureEnd = band.left() + band.width() * 0.62;
    const double dateStart = signatureEnd + mm * 8;
    painter.drawText(QPointF(band.left(), textY), signature);
    painter.drawLine(QPointF(band.left() + metrics.horizontalAdvance(signature) + mm * 2, lineY),
                     QPointF(signatureEnd, lineY));
    painter.drawText(QPointF(dateStart, textY), date);
    painter.drawLine(QPointF(dateStart + metrics.horizontalAdvance(date) + mm * 2, lineY),
                     QPointF(band.right(), lineY));
    painter.setPen(kGrey);
    painter.setFont(certificateFont(kBodyPoints - 1));
    painter.drawText(band, Qt::AlignRight | Qt::AlignBottom,
                     QStringLiteral("Page %1 of %2").arg(page).arg(pages));
    painter.restore();
}

QString noRecordsText() {
    return QStringLiteral(
        "No sensor has been commissioned yet: there is nothing to put on a certificate.");
}

} // namespace

bool paintCertificate(QPagedPaintDevice& device, const std::vector<commission::Record>& records,
                      QString* error) {
    if (records.empty()) {
        if (error)
            *error = noRecordsText();
        return false;
    }
    // Set before the painter begins, so that the first page has this size and these margins and
    // the width and height read below are already those within them.
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                     QPageLayout::Millimeter));
    QPainter painter;
    if (!painter.begin(&device)) {
        if (error)
            *error = QStringLiteral("The certificate could not be drawn: the page to draw it on "
                                    "could not be opened.");
        return false;
    }
    // The painter's origin is the margin's corner; the width and height are
    // those within the margins.
    const double width = device.width();
    const double height = device.height();
    const int pages = int(records.size());
    for (int i = 0; i < pages; ++i) {
        // The painter's start opens the first page, so a new one is asked for from the second
        // record on; asking each time would put an empty page in front.
        if (i > 0 && !device.newPage()) {
            if (error)
                *error = QStringLiteral("The certificate could not be drawn: page %1 of %2 "
                                        "could not be started.")
                             .arg(i + 1)
                             .arg(pages);
            return false;
        }
        PageText page(device, width);
        writeBody(page, records[std::size_t(i)]);
        const double footer = page.mm(kFooterMm);
        const double body = height - footer;
        // fit() is an argument, so it has run and left the layout at its scale before draw()
        // paints it.
        page.draw(painter, width, body, page.fit(width, body));
        drawFooter(painter, QRectF(0, body, width, footer), page.mm(1), i + 1, pages);
    }
    // Ended by hand and not left to the destructor, because finishing the device can fail and the
    // destructor could not report it.
    if (!painter.end()) {
        if (error)
            *error = QStringLiteral("The certificate could not be finished.");
        return false;
    }
    return true;
}

bool saveCertificate(const QString& path, const std::vector<commission::Record>& records,
                     QString* error) {
    // Both texts go in with one arg() call: with two, a path containing "%2" would have the reason
    // put into it. Returns false so that a check can refuse and return in one statement.
    const auto refuse = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("The certificate could not be saved to \"%1\": %2")
                         .arg(QDir::toNativeSeparators(path), why);
        return false;
    };
    // Checked before the file is touched, and told without the path, since the path is not what is
    // wrong.
    if (records.empty()) {
        if (error)
            *error = noRecordsText();
        return false;
    }
    const QFileInfo info(path);
    if (info.isDir())
        return refuse(QStringLiteral("that is a folder. Name a file in it."));
    if (!info.absoluteDir().exists())
        return refuse(QStringLiteral("the folder \"%1\" does not exist.")
                          .arg(QDir::toNativeSeparators(info.absolutePath())));
    // Writes to a temporary file beside the target and replaces the target on commit(), so a
    // certificate already there survives a failure along the way.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return refuse(file.errorString() + QLatin1Char('.'));
    {
        // The writer refers to file, so it lives in a block of its own and is gone before commit()
        // closes the file.
        QPdfWriter writer(&file);
        writer.setTitle(certificateTitle(records));
        writer.setCreator(QStringLiteral("velmor-debug " VELMOR_VERSION));
        if (!paintCertificate(writer, records, error)) {
            // Drops what was written and leaves any file at path as it was. The reason is already
            // in error, put there by paintCertificate().
            file.cancelWriting();
            return false;
        }
    }
    // The data reaches its final name here, so a failure such as a full disk may first show at
    // this point; success is reported after it and not before.
    if (!file.commit())
        return refuse(file.errorString() + QLatin1Char('.'));
    return true;
}

QString certificateFileName(const std::vector<commission::Record>& records) {
    if (records.empty())
        return QStringLiteral("certificate.pdf");
    // The first record alone gives the date, so for sensors done over several days the order of
    // the records decides which day is in the name.
    const QString date = QDateTime::fromMSecsSinceEpoch(records.front().unixMs)
                             .toLocalTime()
                             .toString(QStringLiteral("yyyy-MM-dd"));
    if (records.size() == 1)
        return QStringLiteral("certificate-station-%1-%2.pdf")
            .arg(records.front().station)
            .arg(date);
    return QStringLiteral("certificate-%1-sensors-%2.pdf").arg(records.size()).arg(date);
}

QString certificateTitle(const std::vector<commission::Record>& records) {
    const QString title = QStringLiteral("Commissioning certificate");
    if (records.size() == 1)
        return title + QStringLiteral(", station %1, ID %2")
                           .arg(records.front().station)
                           .arg(idText(records.front()));
    // With no records the bare title is returned, so the function can be called before the list
    // has been checked.
    if (records.size() > 1)
        return title + QStringLiteral(", %1 sensors").arg(records.size());
    return title;
}

} // namespace velmor
