// The window legible at a glance in the font it is drawn in where SimSun is
// missing: every caption fits its control at the window's geometry, and l
// and 1, O and 0 look different at every size the window uses.
#include "tests/support/capturing_messages.h"
#include "window/main_window.h"
#include "window/window_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

using velmor::MainWindow;
using velmor::test::CapturingMessages;

namespace {

// Captions that no font that tells O from 0 fits into their place, and why.
// (Label1, "Device address", 14 characters at 10.5 pt in 735 twips, fits no
// font at all; the window widens it to its caption, so it is measured as
// shown.)
struct KnownException {
    const char* control;
    const char* why;
};
const KnownException kCannotFit[] = {
    {"Command1", "\"AUTO Find\" at 14.25 pt (19 px) in 1335 twips (89 px, 87 inside the frame): "
                 "fonts with SimSun's narrow half-width capitals fit (AR PL UMing 86 px, "
                 "WenQuanYi Zen Hei 85), and draw O and 0 alike; the stand-in takes 90 px, "
                 "DejaVu Sans Condensed 88, Noto Sans CJK 93, Liberation Sans 95"},
    {"Label5", "\"VELMOR Debugging Software\" at 27.75 pt bold (37 px) in 615 twips (41 px): "
               "SimSun's line is one em high; the stand-in's is 44 px, and centred it leaves "
               "the foot of each g two rows below the label (Noto Sans CJK: five)"},
};

const char* cannotFit(const QWidget* w) {
    for (const KnownException& e : kCannotFit)
        if (w->objectName() == QLatin1String(e.control))
            return e.why;
    return nullptr;
}

bool simSunInstalled() {
    for (const QString& family : {QStringLiteral("SimSun"), QStringLiteral("\u5B8B\u4F53")})
        if (QFontDatabase::hasFamily(family))
            return true;
    return false;
}

// A caption and the room its control draws it in, as the style lays it out.
struct Caption {
    QString text;
    QRect room;
    Qt::Alignment vertical; // Qt::AlignVCenter: centred in room; 0: the room's height is the text's
};

std::optional<Caption> captionOf(QWidget* w) {
    QStyle* style = w->style();
    if (auto* box = qobject_cast<QGroupBox*>(w)) {
        QStyleOptionGroupBox opt;
        opt.initFrom(box);
        opt.text = box->title();
        opt.textAlignment = box->alignment();
        opt.lineWidth = 1;
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect label =
            style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
        const QRect frame =
            style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxFrame, box);
        // The title starts where the style puts it and must end before the
        // frame's right edge.
        return Caption{
            box->title(),
            QRect(QPoint(label.left(), label.top()), QPoint(frame.right() - 1, label.bottom())),
            {}};
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        return Caption{button->text(),
                       style->subElementRect(QStyle::SE_PushButtonContents, &opt, button),
                       Qt::AlignVCenter};
    }
    if (auto* label = qobject_cast<QLabel*>(w))
        return Caption{label->text(), label->contentsRect(), Qt::AlignVCenter};
    return std::nullopt;
}

// Why the caption does not fit its room, or an empty text when it does.
QString misfit(const QWidget* w, const Caption& c) {
    const QFontMetrics m(w->font());
    const int width = m.horizontalAdvance(c.text);
    QStringList why;
    if (width > c.room.width())
        why << QStringLiteral("%1 px wide in %2 px").arg(width).arg(c.room.width());
    if (c.vertical == Qt::AlignVCenter) {
        // The line is centred in the room; its ink must stay inside.
        const int baseline = c.room.top() + (c.room.height() - m.height()) / 2 + m.ascent();
        const QRect ink = m.tightBoundingRect(c.text).translated(0, baseline);
        if (ink.top() < c.room.top() || ink.bottom() > c.room.bottom())
            why << QStringLiteral("ink rows %1..%2 in %3..%4")
                       .arg(ink.top())
                       .arg(ink.bottom())
                       .arg(c.room.top())
                       .arg(c.room.bottom());
    }
    return why.join(QLatin1String("; "));
}

// One character drawn as the window draws it, black on white.
QImage drawn(const QFont& font, QChar c, QSize size) {
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(QPoint(), size), Qt::AlignLeft | Qt::AlignTop, QString(c));
    return image;
}

// How different two characters look: of the pixels either one inks (more
// than half black), the share whose darkness differs by more than half.
double unlikeness(const QFont& font, QChar a, QChar b) {
    const QFontMetrics m(font);
    const QSize size(m.maxWidth() + 4, m.height() + 2);
    const QImage ia = drawn(font, a, size), ib = drawn(font, b, size);
    int inked = 0, differing = 0;
    for (int y = 0; y < size.height(); ++y) {
        const uchar* ra = ia.constScanLine(y);
        const uchar* rb = ib.constScanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const int da = 255 - ra[x], db = 255 - rb[x];
            inked += std::max(da, db) > 127;
            differing += std::abs(da - db) > 127;
        }
    }
    return inked ? double(differing) / inked : 0;
}

// Below this, a reader at a glance takes one character for the other.
constexpr double kLegible = 0.4;

} // namespace

class CaptionsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<CapturingMessages> messages;
    std::unique_ptr<MainWindow> w;

    QList<QWidget*> captioned() const {
        QList<QWidget*> all;
        for (QWidget* c : w->findChildren<QWidget*>())
            if (!c->isHidden() && captionOf(c))
                all << c;
        return all;
    }

private slots:
    void init() {
        messages = std::make_unique<CapturingMessages>();
        w = std::make_unique<MainWindow>(messages.get());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    void cleanup() { w.reset(); }

    // The stand-in is installed (fonts-wqy-microhei), and where SimSun is
    // missing every control is drawn in it, so what is measured below is
    // what the technician sees.
    void drawnInTheStandIn() {
        QCOMPARE(QFontInfo(QFont(velmor::standInFamily())).family(), velmor::standInFamily());
        if (simSunInstalled())
            QSKIP("SimSun is installed here: the window is drawn in it");
        for (QWidget* c : w->findChildren<QWidget*>())
            QVERIFY2(
                QFontInfo(c->font()).family() == velmor::standInFamily(),
                qPrintable(c->objectName() + QLatin1String(": ") + QFontInfo(c->font()).family()));
    }

    void captionsFitTheirControls() {
        if (simSunInstalled())
            QSKIP("SimSun is installed here: the captions are measured in the stand-in");
        QStringList cut, fitNow;
        for (QWidget* c : captioned()) {
            const Caption caption = *captionOf(c);
            const QString why = misfit(c, caption);
            if (const char* known = cannotFit(c)) {
                if (why.isEmpty())
                    fitNow << c->objectName();
                else
                    qInfo("%s does not fit (%s), known: %s", qPrintable(c->objectName()),
                          qPrintable(why), known);
            } else if (!why.isEmpty()) {
                cut << QStringLiteral("%1 \"%2\": %3").arg(c->objectName(), caption.text, why);
            }
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        // An exception that fits now is no longer one.
        QVERIFY2(fitNow.isEmpty(), qPrintable(fitNow.join(QLatin1Char(' '))));
    }

    // l/1 and O/0 in the stand-in at every size and weight the window uses.
    // AR PL UMing draws them alike ("C1osed", "Rea1-time") and must fail the
    // same measure, or the measure would catch nothing.
    void lettersAndDigitsLookDifferent_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("legible");
        QTest::addColumn<QString>("package"); // Debian's
        QTest::newRow("stand-in") << velmor::standInFamily() << true
                                  << QStringLiteral("fonts-wqy-microhei");
        QTest::newRow("AR PL UMing CN")
            << QStringLiteral("AR PL UMing CN") << false << QStringLiteral("fonts-arphic-uming");
    }
    void lettersAndDigitsLookDifferent() {
        QFETCH(QString, family);
        QFETCH(bool, legible);
        QFETCH(QString, package);
        if (QFontInfo(QFont(family)).family() != family)
            QSKIP(qPrintable(QStringLiteral("%1 is not among the fonts Qt draws with here (Linux: "
                                            "%2; Qt for Windows: the system's fonts, on the "
                                            "offscreen platform its lib/fonts)")
                                 .arg(family, package)));
        std::set<std::pair<double, bool>> sizes;
        for (QWidget* c : w->findChildren<QWidget*>())
            sizes.insert({c->font().pointSizeF(), c->font().bold()});
        QVERIFY(sizes.size() >= 5);
        QStringList alike;
        for (auto [points, bold] : sizes) {
            QFont font(family);
            font.setPointSizeF(points);
            font.setBold(bold);
            for (auto [a, b] : {std::pair{'l', '1'}, std::pair{'O', '0'}}) {
                const double u = unlikeness(font, QLatin1Char(a), QLatin1Char(b));
                if (u < kLegible)
                    alike << QStringLiteral("%1/%2 at %3 pt%4: %5")
                                 .arg(a)
                                 .arg(b)
                                 .arg(points)
                                 .arg(bold ? QStringLiteral(" bold") : QString())
                                 .arg(u, 0, 'f', 2);
            }
        }
        if (legible)
            QVERIFY2(alike.isEmpty(), qPrintable(alike.join(QLatin1String("; "))));
        else
            QVERIFY2(!alike.isEmpty(), "the measure finds a font that draws them alike legible");
    }
};

QTEST_MAIN(CaptionsTest)
#include "tst_captions.moc"
