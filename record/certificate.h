// The commissioning certificate: one page per sensor with what its record
// holds (who made it and when, port, rate, station, ID, every value as found
// and as left, a calibration's reference and readings, the result and what
// failed), laid out for a customer to file. Written as PDF by Qt's own
// writer; printed from the PDF.
#pragma once

#include "commission/record.h"

#include <QString>
#include <vector>

class QPagedPaintDevice;

namespace velmor {

// Paints one page per record on the device; false with the reason in
// words in error when it cannot (no records, the device cannot paint).
bool paintCertificate(QPagedPaintDevice& device, const std::vector<commission::Record>& records,
                      QString* error);

// Writes the certificate of the records as a PDF file at path.
bool saveCertificate(const QString& path, const std::vector<commission::Record>& records,
                     QString* error);

} // namespace velmor
