/*
 * Looks for an installed font first and registers the shipped font file with Qt only when none is
 * found, so it needs the application object to exist already.
 */
#include "window/window_font.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>

namespace velmor {

bool loadStandInWhereNeeded() {
    for (const QString& family :
         {QStringLiteral("SimSun"), QStringLiteral("\u5B8B\u4F53"), standInFamily()})
        if (QFontDatabase::hasFamily(family))
            return family == standInFamily() || QFontDatabase::hasFamily(standInFamily());
    static bool loaded = false;
    if (loaded)
        return true;
    QStringList folders;
    const QString named = qEnvironmentVariable("VELMOR_FONT_DIR");
    if (!named.isEmpty())
        folders << named;
    // Comes after the folder from the environment, so that one wins when both hold a usable file.
    folders << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fonts"));
    for (const QString& folder : folders) {
        const int id = QFontDatabase::addApplicationFont(
            QDir(folder).filePath(QStringLiteral("wqy-microhei.ttc")));
        // A file that loads but lacks the expected family counts as a miss, and the next folder is
        // tried.
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(standInFamily())) {
            loaded = true;
            return true;
        }
    }
    return false;
}

} // namespace velmor
