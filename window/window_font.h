// The font the window's controls are drawn in: SimSun, as the legacy window
// was, where it is installed; elsewhere WenQuanYi Micro Hei (Debian's
// fonts-wqy-microhei, which the package depends on). Micro Hei covers the
// Chinese tips and items and the full-width parentheses of the captions, so
// one font file serves the whole window; its Latin letters (from Droid Sans)
// tell l from 1 and O from 0 at the window's small sizes, which AR PL UMing's
// do not, and are narrow enough for every group caption to fit its frame
// (tests/window/tst_captions.cpp measures them, and lists the two captions
// no such font fits).
//
// Windows has SimSun only with its Chinese supplemental fonts: the Windows
// folder carries Micro Hei (fonts\wqy-microhei.ttc, with its licence), which
// the window loads for its run where neither SimSun nor Micro Hei is there.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace velmor {

// The family that stands in for SimSun where SimSun is missing.
inline QString standInFamily() {
    return QStringLiteral("WenQuanYi Micro Hei");
}

// Loads the stand-in that ships beside the program (its folder's fonts\,
// or the folder VELMOR_FONT_DIR names) where SimSun and the stand-in are
// both missing; does nothing elsewhere. Whether the stand-in is there now.
bool loadStandInWhereNeeded();

inline QFont windowFont(double points, bool bold = false) {
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("\u5B8B\u4F53"),
                      QStringLiteral("NSimSun"), standInFamily()});
    font.setStyleHint(QFont::AnyStyle, QFont::PreferMatch);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace velmor
