// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

class PageRows;
class QIODevice;

// A baseline JPEG (standard Huffman tables, 4:2:0 colour; gray pages with one component)
// coded a few rows at a time, as they become available. Rows are Format_Grayscale8 (gray) or
// Format_RGB888. After a failure every call fails.
//
// A large page (up to kMaxPartedBytes) whose rows pass by (they are gone once writeRows
// returns, as rows read through a window are) is coded in parts of about 1 MiB of rows on two cores: the caller codes some
// parts as their rows come, a thread of the writer the others from copies. The parts are
// joined at restart markers, which every decoder reads as one picture with the same pixels;
// the file's bytes do not depend on which core coded which part.
class JpegWriter
{
public:
    explicit JpegWriter(QIODevice& out);
    ~JpegWriter();
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    bool begin(int width, int height, bool gray, double dpiX, double dpiY, int quality,
               QString* error, bool rowsPassBy = false);
    // Rows first .. first + count - 1 of `rows`, the next ones of the page.
    bool writeRows(PageRows& rows, int first, int count, QString* error);
    // After the last row.
    bool finish(QString* error);

    // The rows of each part of a page coded in parts (the last may have fewer); 0 when the
    // page is coded whole.
    static int partRows(int width, int height, bool gray, bool rowsPassBy);
    // Larger pages are coded whole, on the caller's thread. Their rows come through the same
    // small window: with the caller often idle, each turn of the window waited for a sleeping
    // core to wake, and a 600 dpi colour page took longer on two cores than on one (157 ms
    // against 125 ms here); a 300 dpi A4 page gains.
    static constexpr long long kMaxPartedBytes = 32LL << 20;

    struct State;

private:
    std::unique_ptr<State> m_state;
};
