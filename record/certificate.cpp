#include "record/certificate.h"

namespace velmor {

bool paintCertificate(QPagedPaintDevice&, const std::vector<commission::Record>&, QString* error) {
    if (error)
        *error = QStringLiteral("The certificate cannot be written by this build.");
    return false;
}

bool saveCertificate(const QString&, const std::vector<commission::Record>&, QString* error) {
    if (error)
        *error = QStringLiteral("The certificate cannot be written by this build.");
    return false;
}

} // namespace velmor
