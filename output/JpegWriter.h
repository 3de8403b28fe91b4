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
// A large page whose rows pass by (they are gone once writeRows returns, as rows read through
// a window are) is coded in two parts on two cores: its top part from a copy, on a thread of
// its own, while the caller codes the rest as it comes. The parts are joined at a restart
// marker, which every decoder reads as one picture with the same pixels.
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

    // The row the bottom part of a page in two parts starts at, about half-way; 0 when the
    // page is coded whole. The top part's rows are copied, at most this many bytes of them
    // (a 300 dpi colour A4 page fits; a 600 dpi one is coded whole).
    static int splitRow(int width, int height, bool gray, bool rowsPassBy);
    static constexpr long long kMaxCopiedBytes = 16LL << 20;

    struct State;

private:
    std::unique_ptr<State> m_state;
};
