// The commissioning certificate: one page per sensor with what its record
// holds (who made it and when, port, rate, station, ID, every value as found
// and as left, a calibration's reference and readings, the result and what
// failed), laid out for a customer to file. Written as PDF by Qt's own
// writer; printed from the PDF.
//
// Every number on it is the record's own text. A page's text always stays
// inside its margins: long texts wrap (anywhere, where a word does not fit a
// line), and a page whose texts would not fit is drawn smaller as a whole.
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

// The name a save offers: "certificate-station-12-2026-01-01.pdf" for one
// sensor, "certificate-3-sensors-2026-01-01.pdf" for several; the date is
// the first record's, in local time.
QString certificateFileName(const std::vector<commission::Record>& records);

// The PDF's title: "Commissioning certificate, station 12, ID 20260418" for
// one sensor, "Commissioning certificate, 3 sensors" for several.
QString certificateTitle(const std::vector<commission::Record>& records);

} // namespace velmor
