// SPDX-License-Identifier: GPL-3.0-or-later
#include "PageEncoders.h"

#include "ColourReduction.h"
#include "LzwCoder.h"
#include "PageRows.h"
#include "WriteErrors.h"
#include "SystemFile.h"
#include "PdfTextLayer.h"

#include <QFile>
#include <QIODevice>

#include <cstdio>   // before jpeglib.h, which uses FILE
#include <gif_lib.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stores the low byte first, as BMP header fields need: 0x1234 is written as 0x34 then 0x12.
void putLe16(uchar* p, quint16 v)
{
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
}
// Two 16-bit halves, low half first, so 0x00ffffff becomes ff ff ff 00.
void putLe32(uchar* p, quint32 v)
{
    putLe16(p, quint16(v));
    putLe16(p + 2, quint16(v >> 16));
}

} // namespace

// ------------------------------------------------------------------------------------- BMP

bool encodeBmp(const QImage& image, QIODevice& out, QString* error)
{
    // Bilevel pages become 1-bit rows with a two-entry palette, gray pages 8-bit rows with a
    // 256-step gray palette, and colour pages 24-bit rows in blue, green, red order, the byte
    // order BMP stores.
    const PageKind kind = pageKind(image);
    const QImage::Format layout = kind == PageKind::Bilevel ? QImage::Format_Mono
                                : kind == PageKind::Gray    ? QImage::Format_Grayscale8
                                                            : QImage::Format_BGR888;
    const int bitsPerPixel = kind == PageKind::Bilevel ? 1 : kind == PageKind::Gray ? 8 : 24;
    const int paletteSize = kind == PageKind::Bilevel ? 2 : kind == PageKind::Gray ? 256 : 0;
    const int w = image.width();
    const int h = image.height();
    // BMP rows are padded to a multiple of 4 bytes: a 1001-pixel bilevel row takes (1001 + 31) /
    // 32 = 32 words, 128 bytes, and a 5-pixel colour row takes (120 + 31) / 32 = 4 words, 16
    // bytes, of which 15 hold pixels.
    const qint64 stride = (qint64(w) * bitsPerPixel + 31) / 32 * 4;
    // A 14-byte file header, a 40-byte info header and 4 bytes per palette entry: a gray page's
    // pixels start at 14 + 40 + 1024 = 1078.
    const qint64 dataOffset = 14 + 40 + 4 * paletteSize;
    const qint64 fileSize = dataOffset + stride * h;
    // The file size and image size fields are 32 bits wide, so a larger page cannot be described.
    if (fileSize > 0xffffffffLL) {
        setError(error, QStringLiteral("The page is too large for a bitmap file"));
        return false;
    }

    // Zeroed, so the fields not set below stay 0, among them the compression field, where 0 means
    // uncompressed rows.
    std::vector<uchar> header(dataOffset, 0);
    uchar* p = header.data();
    p[0] = 'B';
    p[1] = 'M';
    putLe32(p + 2, quint32(fileSize));
    putLe32(p + 10, quint32(dataOffset));
    putLe32(p + 14, 40);
    putLe32(p + 18, quint32(w));
    putLe32(p + 22, quint32(h));   // positive: rows stored bottom-up, as every reader expects
    putLe16(p + 26, 1);
    putLe16(p + 28, quint16(bitsPerPixel));
    putLe32(p + 34, quint32(stride * h));
    // Negative resolutions are written as 0 rather than wrapping to a huge unsigned value.
    putLe32(p + 38, quint32(std::max(0, image.dotsPerMeterX())));
    putLe32(p + 42, quint32(std::max(0, image.dotsPerMeterY())));
    putLe32(p + 46, quint32(paletteSize));
    uchar* palette = p + 54;
    if (kind == PageKind::Bilevel) {
        putLe32(palette, 0x00ffffff);   // bit 0 white, bit 1 black
        putLe32(palette + 4, 0);
    } else {
        // Gray entry i is (i, i, i), so each 8-bit sample is its own gray: entry 128 is 0x808080.
        for (int i = 0; i < paletteSize; ++i)
            putLe32(palette + 4 * i, quint32(i * 0x010101));
    }
    if (out.write(reinterpret_cast<const char*>(p), dataOffset) != dataOffset) {
        setError(error, deviceError(out));
        return false;
    }

    // Rows are converted to the file's layout; each carries only bytesPerRow bytes, so the block
    // supplies the padding up to the stride.
    PageRows rows(image, layout);
    // Rows are gathered into blocks of about a megabyte: one write per row is slow.
    const int rowsPerBlock = int(std::max<qint64>(1, (1 << 20) / stride));
    // Zero-filled once; the padding bytes past bytesPerRow are never copied over, so each row's
    // padding stays zero in every block.
    std::vector<char> block(size_t(stride * rowsPerBlock), 0);
    int filled = 0;
    // The last row of the page goes first, because the height was written positive.
    for (int y = h - 1; y >= 0; --y) {
        std::memcpy(block.data() + filled * stride, rows.row(y), size_t(rows.bytesPerRow()));
        // A block is written when full and again at the top row, so a short final block is not
        // lost.
        if (++filled == rowsPerBlock || y == 0) {
            if (out.write(block.data(), filled * stride) != filled * stride) {
                setError(error, deviceError(out));
                return false;
            }
            filled = 0;
        }
    }
    return true;
}

// ------------------------------------------------------------------------------------- GIF

bool encodeGif(const QImage& image, const QString& path, QString* error)
{
    // GIF's screen and image sizes are 16-bit fields.
    if (image.width() > 0xffff || image.height() > 0xffff) {
        setError(error, QStringLiteral("The page is too large for a GIF file"));
        return false;
    }
    ColourReduction indexed(image);
    const QList<QRgb>& palette = indexed.palette();
    // The smallest bit count whose power of two holds the palette, at least 1: 200 colours give 8
    // bits, 2 colours 1 bit, and an empty or one-colour palette also 1 bit.
    int bits = 1;
    while ((1 << bits) < palette.size())
        ++bits;
    // GIF colour tables have a power-of-two size, so the entries past the palette are filled with
    // black.
    std::vector<GifColorType> colours(size_t(1) << bits, GifColorType{0, 0, 0});
    for (qsizetype i = 0; i < palette.size(); ++i)
        colours[size_t(i)] = GifColorType{GifByteType(qRed(palette[i])), GifByteType(qGreen(palette[i])),
                                          GifByteType(qBlue(palette[i]))};

    // giflib writes through us, so that a failed write keeps the system's reason.
    SystemFile file;
    if (!file.create(path)) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    // giflib counts a short write as a failure, so anything less than the whole buffer is reported
    // as 0 bytes.
    const auto put = [](GifFileType* g, const GifByteType* data, int size) -> int {
        auto* sink = static_cast<SystemFile*>(g->UserData);
        return sink->write(reinterpret_cast<const char*>(data), size) == size ? size : 0;
    };
    int code = 0;
    // The SystemFile becomes giflib's user data, which the write function casts back to reach the
    // descriptor.
    GifFileType* gif = EGifOpen(&file, put, &code);
    if (!gif) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLatin1(GifErrorString(code))));
        return false;
    }
    ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
    // One global colour table on the screen descriptor; the image descriptor covers the whole
    // screen, is not interlaced and has no table of its own.
    bool ok = map && EGifPutScreenDesc(gif, image.width(), image.height(), bits, 0, map) == GIF_OK
              && EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) == GIF_OK;
    GifFreeMapObject(map);
    // giflib masks each line in place, so it gets a copy of the row.
    std::vector<GifPixelType> line(size_t(image.width()));
    // Stops at the first failed line; the error code is then taken from the handle.
    for (int y = 0; ok && y < image.height(); ++y) {
        std::memcpy(line.data(), indexed.row(y), line.size());
        ok = EGifPutLine(gif, line.data(), image.width()) == GIF_OK;
    }
    // Read before EGifCloseFile, which releases the handle.
    if (!ok)
        code = gif->Error;
    int closeCode = 0;
    // A close failure replaces the code only when nothing failed earlier, so the first reason is
    // the one reported.
    if (EGifCloseFile(gif, &closeCode) != GIF_OK && ok) {
        ok = false;
        code = closeCode;
    }
    if (ok && !file.finish())
        ok = false;
    if (!ok) {
        // A system error recorded by the file says more than giflib's own message, so it wins when
        // there is one.
        const QString reason = file.lastError() != 0 ? file.errorString()
                                                     : QString::fromLatin1(GifErrorString(code));
        setError(error, QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
    return ok;
}

// ------------------------------------------------------------------------------------ TIFF

namespace {

// The message is formatted into 512 bytes, so a longer one is cut short; the module name, when
// given, goes in front, and the text is stored on the TiffFile passed as user data for failure()
// to report.
int tiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    QString message = QString::fromLocal8Bit(text);
    if (module && *module)
        message = QString::fromLocal8Bit(module) + QStringLiteral(": ") + message;
    static_cast<TiffFile*>(user)->noteError(message);
    return 1;
}

int tiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;   // warnings are not failures; keep them off the terminal
}

// The file's procedures for libtiff: plain system calls on our descriptor, so that a failure
// keeps the system's reason (libtiff itself only says "Write error").
TiffFile* tiffFileOf(thandle_t h) { return static_cast<TiffFile*>(h); }

// A failed read returns -1 to libtiff after keeping errno for the error message.
tmsize_t tiffFileRead(thandle_t h, void* buffer, tmsize_t n)
{
    const ssize_t got = ::read(tiffFileOf(h)->descriptor(), buffer, size_t(n));
    if (got < 0)
        tiffFileOf(h)->noteSystemError(errno);
    return tmsize_t(got);
}

// Writes until all n bytes are out: a short write continues from where it stopped, an interrupted
// one is retried, and a write of zero bytes is reported as ENOSPC because errno is not set then.
tmsize_t tiffFileWrite(thandle_t h, void* buffer, tmsize_t n)
{
    const auto* bytes = static_cast<const char*>(buffer);
    tmsize_t written = 0;
    while (written < n) {
        const ssize_t put = ::write(tiffFileOf(h)->descriptor(), bytes + written, size_t(n - written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            tiffFileOf(h)->noteSystemError(put < 0 ? errno : ENOSPC);
            return -1;
        }
        written += put;
    }
    return written;
}

// Returns the new offset, or all bits set with errno kept when the seek fails.
toff_t tiffFileSeek(thandle_t h, toff_t offset, int whence)
{
    const off_t at = ::lseek(tiffFileOf(h)->descriptor(), off_t(offset), whence);
    if (at < 0) {
        tiffFileOf(h)->noteSystemError(errno);
        return toff_t(-1);
    }
    return toff_t(at);
}

// An interrupted close counts as success and is not recorded; any other failure is kept for
// close() to report.
int tiffFileClose(thandle_t h)
{
    const int rc = ::close(tiffFileOf(h)->descriptor());
    if (rc != 0 && errno != EINTR)
        tiffFileOf(h)->noteSystemError(errno);
    return rc == 0 || errno == EINTR ? 0 : -1;
}

// An fstat failure reports a size of 0.
toff_t tiffFileSize(thandle_t h)
{
    struct stat st;
    return ::fstat(tiffFileOf(h)->descriptor(), &st) == 0 ? toff_t(st.st_size) : 0;
}

// Returning 0 means the file is never mapped, so libtiff reads through tiffFileRead instead.
int tiffFileMap(thandle_t, void**, toff_t*) { return 0; }
void tiffFileUnmap(thandle_t, void*, toff_t) {}

} // namespace

// The codings beginPage accepts: none, the three fax codings, LZW and JPEG.
bool isSupportedTiffCompression(int compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
        return true;
    default:
        return false;
    }
}

TiffFile::TiffFile() = default;

// TIFFClose calls tiffFileClose; when the TIFF could not be opened, only the raw descriptor is
// left to close.
TiffFile::~TiffFile()
{
    if (m_tiff)
        TIFFClose(m_tiff);   // closes the descriptor too
    else if (m_fd >= 0)
        ::close(m_fd);
}

// Without any recorded reason the message is just the action and the path.
QString TiffFile::failure(const QString& what) const
{
    // The system's reason says more than libtiff's "Write error at scanline 0".
    const QString reason = m_systemError != 0 ? SystemFile::reasonOf(m_systemError) : m_lastError;
    return reason.isEmpty() ? QStringLiteral("%1 %2").arg(what, m_path)
                            : QStringLiteral("%1 %2: %3").arg(what, m_path, reason);
}

// The path used in messages may differ from the path opened, through shownAs.
bool TiffFile::open(const QString& path, QString* error, const QString& shownAs)
{
    m_path = shownAs.isEmpty() ? path : shownAs;
    // Read and write: libtiff reads back what it links when it adds a page.
    m_fd = SystemFile::openEmptied(path, O_RDWR);
    if (m_fd < 0) {
        m_systemError = errno;
        setError(error, failure(QStringLiteral("Cannot write")));
        return false;
    }
    // The handlers receive this object, so libtiff's errors land in m_lastError rather than on the
    // terminal.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, this);
    m_tiff = TIFFClientOpenExt(QFile::encodeName(path).constData(), "w", this, tiffFileRead,
                               tiffFileWrite, tiffFileSeek, tiffFileClose, tiffFileSize, tiffFileMap,
                               tiffFileUnmap, options);
    TIFFOpenOptionsFree(options);
    // m_tiff stays null, so the destructor closes the descriptor itself.
    if (!m_tiff) {
        setError(error, failure(QStringLiteral("Cannot write")));
        return false;   // the descriptor is closed by the destructor
    }
    return true;
}

bool TiffFile::beginPage(int width, int height, PageKind kind, double dpiX, double dpiY,
                         int compression, int jpegQuality, bool multipage, QString* error)
{
    if (!isSupportedTiffCompression(compression)) {
        setError(error, QStringLiteral("Unsupported TIFF compression %1").arg(compression));
        return false;
    }
    // The fax codings only take 1-bit samples, so any page given them is written bilevel.
    const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3
                     || compression == COMPRESSION_CCITTFAX4;
    if (fax)
        kind = PageKind::Bilevel;
    if (compression == COMPRESSION_JPEG && kind == PageKind::Bilevel)
        kind = PageKind::Gray;   // JPEG has no 1-bit samples
    Page& p = m_page;
    p.kind = kind;
    p.layout = kind == PageKind::Bilevel ? QImage::Format_Mono
             : kind == PageKind::Gray    ? QImage::Format_Grayscale8
                                         : QImage::Format_RGB888;
    p.width = uint32_t(width);
    p.height = uint32_t(height);
    p.compression = compression;
    p.jpegQuality = jpegQuality;
    // Bilevel rows pack 8 pixels to a byte, rounded up: 2550 pixels take 319 bytes.
    p.rowBytes = kind == PageKind::Bilevel ? (width + 7) / 8
               : kind == PageKind::Gray    ? width
                                           : 3 * qint64(width);
    // Strips of about 128 KiB; JPEG wants a multiple of 16 rows (chroma subsampling).
    p.rowsPerStrip = uint32_t(std::max<qint64>(1, (128 * 1024) / p.rowBytes));
    if (p.rowsPerStrip >= 16)
        p.rowsPerStrip -= p.rowsPerStrip % 16;
    else if (compression == COMPRESSION_JPEG)
        p.rowsPerStrip = 16;
    // Never more rows in a strip than the page has, and at least 1, so a page of height 0 has 0
    // strips.
    p.rowsPerStrip = std::min(p.rowsPerStrip, std::max<uint32_t>(p.height, 1));
    // Rounded up: 3508 rows at 16 a strip make 220 strips, the last holding 4 rows.
    p.strips = (p.height + p.rowsPerStrip - 1) / p.rowsPerStrip;
    p.rowsIn = 0;
    // LZW is the slow coding: a large page has its strips coded on all the machine's cores, a
    // window of about 8 MiB of rows at a time so that the coded strips held back stay small.
    p.threads = compression == COMPRESSION_LZW ? unsigned(codingThreads(p.rowBytes * p.height)) : 1;
    // The number of strips coded per round, never fewer than the threads: 16 colour rows of 7440
    // bytes make 119040 bytes, so 8 MiB / 119040 gives 70 strips.
    p.window = std::max<uint32_t>(p.threads, uint32_t((8 * 1024 * 1024) / (p.rowBytes * p.rowsPerStrip)));
    p.pending.clear();
    p.pendingFirst = 0;
    try {
        p.strip.resize(size_t(p.rowBytes) * p.rowsPerStrip);
        if (compression == COMPRESSION_LZW) {
            // Room made once for a share of a window, as much as coding could ever make of it;
            // only what is coded is touched.
            const size_t strips = (p.window + p.threads - 1) / p.threads;
            p.coded.resize(p.threads);
            for (CodedBytes& buffer : p.coded)
                buffer.reserve(LzwStripCoder::bound(size_t(p.rowBytes) * p.rowsPerStrip) * strips);
            // Coders are kept across pages and only added, one per thread, each owning its table.
            while (m_lzwCoders.size() < p.threads)
                m_lzwCoders.push_back(std::make_unique<LzwStripCoder>());
        }
        // Room for the batch of 4 strips per thread that writeRows collects before coding, plus
        // one strip.
        if (p.threads > 1)
            p.pending.reserve(size_t(p.rowBytes * p.rowsPerStrip) * (4 * p.threads + 1));
    } catch (const std::bad_alloc&) {
        setError(error, QStringLiteral("Out of memory"));
        return false;
    }

    TIFF* t = m_tiff;
    setCodingTags(t);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(dpiX));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(dpiY));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (multipage) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // The page number is this page's index among those written so far; 0 is given for the
        // total page count.
        TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(m_pages), uint16_t(0));
    }
    return true;
}

void TiffFile::setCodingTags(TIFF* t) const
{
    const Page& p = m_page;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.kind == PageKind::Colour ? 3 : 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.kind == PageKind::Bilevel ? 1 : 8);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    if (p.kind == PageKind::Bilevel)
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    else if (p.kind == PageKind::Gray)
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    else if (p.compression == COMPRESSION_JPEG)
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    else
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // The horizontal predictor is declared only where predictorSamples() makes the LZW coder code
    // differences, so the tag and the coded bytes agree.
    if (p.compression == COMPRESSION_LZW && p.kind != PageKind::Bilevel)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);   // smaller and faster on scans
    if (p.compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, std::clamp(p.jpegQuality, 1, 100));
        if (p.kind == PageKind::Colour)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);   // libtiff converts
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
}

// Samples per pixel for the predictor; 0 for bilevel rows, which are then coded without
// differences.
int TiffFile::predictorSamples() const
{
    return m_page.kind == PageKind::Colour ? 3 : m_page.kind == PageKind::Gray ? 1 : 0;
}

// LZW strips are coded here and written raw; uncompressed strips are written raw from the strip
// itself; the fax and JPEG codings are left to libtiff.
bool TiffFile::writeStrip(uint32_t index, qint64 bytes, QString* error)
{
    Page& p = m_page;
    tmsize_t written = -1;
    if (p.compression == COMPRESSION_LZW) {
        // The single-threaded path uses the first coder and buffer only; clear() keeps the
        // buffer's capacity.
        CodedBytes& coded = p.coded.front();
        coded.clear();
        try {
            m_lzwCoders.front()->code(p.strip.data(), size_t(bytes), size_t(p.rowBytes),
                                      predictorSamples(), coded);
        } catch (const std::bad_alloc&) {
            setError(error, QStringLiteral("Out of memory"));
            return false;
        }
        written = TIFFWriteRawStrip(m_tiff, index, coded.data(), tmsize_t(coded.size()));
    } else if (p.compression == COMPRESSION_NONE) {
        // Uncompressed rows are the strip's bytes as they stand: written from the strip
        // itself, not copied first into libtiff's own buffer (16 MiB a 300 dpi colour page).
        written = TIFFWriteRawStrip(m_tiff, index, p.strip.data(), tmsize_t(bytes));
    } else {
        written = TIFFWriteEncodedStrip(m_tiff, index, p.strip.data(), tmsize_t(bytes));
    }
    if (written < 0) {
        setError(error, failure(QStringLiteral("Cannot write")));
        return false;
    }
    return true;
}

bool TiffFile::writeRows(PageRows& rows, int first, int count, QString* error)
{
    Page& p = m_page;
    if (p.threads > 1) {
        // Checked once for the whole call, since the rows are only queued here.
        if (count > int(p.height - p.rowsIn)) {
            setError(error, QStringLiteral("More rows than the page has for %1").arg(m_path));
            return false;
        }
        // A few strips for each thread at a time, so that the rows waiting stay in the room
        // made for them once.
        const size_t batch = size_t(p.rowBytes * p.rowsPerStrip) * 4 * p.threads;
        for (int y = first; y < first + count; ++y) {
            const uchar* row = rows.row(y);
            p.pending.insert(p.pending.end(), row, row + p.rowBytes);
            ++p.rowsIn;
            // Rows that are not yet coded stay in pending until the next batch or endPage.
            if (p.pending.size() >= batch && !codePendingStrips(false, error))
                return false;
        }
        return true;
    }
    for (int y = first; y < first + count; ++y) {
        if (p.rowsIn >= p.height) {
            setError(error, QStringLiteral("More rows than the page has for %1").arg(m_path));
            return false;
        }
        // The row's place within the strip being filled: with 16 rows a strip, row 35 goes to slot
        // 3 of strip 2.
        const uint32_t inStrip = p.rowsIn % p.rowsPerStrip;
        std::memcpy(p.strip.data() + size_t(inStrip) * size_t(p.rowBytes), rows.row(y),
                    size_t(p.rowBytes));
        ++p.rowsIn;
        // A full strip goes out at once; after 32 rows rowsIn / rowsPerStrip - 1 = 1 names the
        // second strip.
        if (inStrip + 1 == p.rowsPerStrip
            && !writeStrip(p.rowsIn / p.rowsPerStrip - 1, qint64(p.rowsPerStrip) * p.rowBytes, error))
            return false;
    }
    return true;
}

bool TiffFile::endPage(QString* error)
{
    Page& p = m_page;
    // Rows of the short last strip, or 0 when the height is a multiple of rowsPerStrip: 3508 rows
    // at 16 a strip leave 4.
    const uint32_t rest = p.rowsIn % p.rowsPerStrip;
    if (p.threads > 1) {
        // The final strips are coded only when every row has come, so a missing row is reported
        // below instead of a short page being written.
        if (p.rowsIn == p.height && !codePendingStrips(true, error))
            return false;
    } else if (rest > 0 && p.rowsIn == p.height
               && !writeStrip(p.strips - 1, qint64(rest) * p.rowBytes, error)) {
        return false;
    }
    if (p.rowsIn != p.height) {
        setError(error, QStringLiteral("Not all rows of the page were given for %1").arg(m_path));
        return false;
    }
    // The page's buffers are released here, not kept for the next page.
    p.strip = {};
    p.pending = {};
    p.coded = {};
    // Writes the page's directory, which ends the page in the file.
    if (!TIFFWriteDirectory(m_tiff)) {
        setError(error, failure(QStringLiteral("Cannot write")));
        return false;
    }
    ++m_pages;
    return true;
}

bool TiffFile::writePage(const QImage& page, int compression, int jpegQuality, bool multipage,
                         QString* error)
{
    // Both paths begin the page the same way; only the multi-threaded one reads rows straight from
    // the page.
    if (!beginPage(page.width(), page.height(), pageKind(page), dotsPerInchX(page),
                   dotsPerInchY(page), compression, jpegQuality, multipage, error))
        return false;
    if (m_page.threads > 1) {
        // Each thread reads its strips from the page itself, converting its own rows.
        const auto fillerForThread = [&]() -> StripFiller {
            auto rows = std::make_shared<PageRows>(page, m_page.layout);
            // The filler converts the strip's rows into the scratch buffer given by the thread;
            // the last strip may have fewer rows, and bytes reports only those.
            return [this, rows](uint32_t index, std::vector<uchar>& strip, qint64* bytes) {
                const uint32_t top = index * m_page.rowsPerStrip;
                const uint32_t n = std::min(m_page.rowsPerStrip, m_page.height - top);
                strip.resize(size_t(m_page.rowBytes) * m_page.rowsPerStrip);
                for (uint32_t i = 0; i < n; ++i)
                    std::memcpy(strip.data() + size_t(i) * size_t(m_page.rowBytes),
                                rows->row(int(top + i)), size_t(m_page.rowBytes));
                *bytes = qint64(n) * m_page.rowBytes;
                return static_cast<const uchar*>(strip.data());
            };
        };
        for (uint32_t first = 0; first < m_page.strips; first += m_page.window)
            if (!codeStripsInParallel(first, std::min(m_page.strips, first + m_page.window),
                                      fillerForThread, error))
                return false;
        // Marks every row given and every strip coded, so endPage finds nothing pending and goes
        // straight to its checks and the directory.
        m_page.rowsIn = m_page.height;
        m_page.pendingFirst = m_page.strips;
        return endPage(error);
    }
    PageRows rows(page, m_page.layout);
    return writeRows(rows, 0, page.height(), error) && endPage(error);
}

bool TiffFile::codePendingStrips(bool all, QString* error)
{
    Page& p = m_page;
    const qint64 stripBytes = p.rowBytes * p.rowsPerStrip;
    // Only whole strips count while rows still come; the rows of a part-filled strip wait for
    // more.
    const uint32_t complete = uint32_t(qint64(p.pending.size()) / stripBytes);
    // While rows come, every complete strip once there are a few for each thread (so that
    // coding keeps up with the rows); at the end whatever is left, the short last strip too.
    const uint32_t ready = all ? p.strips - p.pendingFirst : complete >= 4 * p.threads ? complete : 0;
    if (ready == 0)
        return true;
    // Strip indices from here on count from the first strip still waiting, whose rows begin at the
    // start of pending.
    const uint32_t base = p.pendingFirst;
    const auto fillerForThread = [&]() -> StripFiller {
        // The rows are coded where they wait: the coder leaves them as they are.
        return [this, base, stripBytes](uint32_t index, std::vector<uchar>&, qint64* bytes) {
            // The last strip of the page may be shorter than stripBytes; its length is whatever
            // remains in pending.
            const qint64 from = qint64(index - base) * stripBytes;
            *bytes = std::min<qint64>(stripBytes, qint64(m_page.pending.size()) - from);
            return static_cast<const uchar*>(m_page.pending.data() + from);
        };
    };
    for (uint32_t first = base; first < base + ready; first += p.window)
        if (!codeStripsInParallel(first, std::min(base + ready, first + p.window), fillerForThread,
                                  error))
            return false;
    // The coded rows are dropped from the front; rows of a strip still being filled stay and move
    // to the start.
    const size_t used = std::min(p.pending.size(), size_t(qint64(ready) * stripBytes));
    p.pending.erase(p.pending.begin(), p.pending.begin() + qint64(used));
    p.pendingFirst += ready;
    return true;
}

// Splits strips first to last - 1 into one contiguous run per thread, codes each run into that
// thread's own buffer with its own coder, and then writes all strips in index order from the
// caller's thread.
bool TiffFile::codeStripsInParallel(uint32_t first, uint32_t last,
                                    const std::function<StripFiller()>& fillerForThread,
                                    QString* error)
{
    const unsigned threads = m_page.threads;
    const int samples = predictorSamples();
    // Coded strips are kept as offsets rather than pointers, since the buffer may move while it
    // grows.
    struct Part
    {
        std::vector<std::pair<size_t, size_t>> strips;   // offset in the thread's buffer, length
        bool ok = true;
    };
    std::vector<Part> parts(threads);
    // Each run touches only its own part, buffer and coder, so the threads share nothing they
    // write.
    const auto code = [&](unsigned k, StripFiller fill, uint32_t from, uint32_t to) {
        Part& part = parts[k];
        CodedBytes& out = m_page.coded[k];
        out.clear();
        try {
            std::vector<uchar> scratch;
            for (uint32_t index = from; index < to; ++index) {
                qint64 bytes = 0;
                const uchar* strip = fill(index, scratch, &bytes);
                const size_t at = out.size();
                m_lzwCoders[k]->code(strip, size_t(bytes), size_t(m_page.rowBytes), samples, out);
                part.strips.emplace_back(at, out.size() - at);
            }
        } catch (const std::bad_alloc&) {
            part.ok = false;
        }
    };
    std::vector<std::thread> workers;
    const uint32_t count = last - first;
    // Run k starts at first + count * k / threads: 70 strips on 4 threads split at 0, 17, 35 and
    // 52, runs of 17, 18, 17 and 18.
    const auto share = [&](unsigned k) { return first + uint32_t(qint64(count) * k / threads); };
    for (unsigned k = 1; k < threads; ++k) {
        try {
            workers.emplace_back(code, k, fillerForThread(), share(k), share(k + 1));
        } catch (const std::system_error&) {
            code(k, fillerForThread(), share(k), share(k + 1));
        }
    }
    code(0, fillerForThread(), share(0), share(1));   // this thread's share, beside the others
    for (std::thread& worker : workers)
        worker.join();
    uint32_t index = first;
    // Runs are written in order k = 0, 1, ..., so index advances strip by strip and each strip
    // goes to its own place whichever thread coded it.
    for (unsigned k = 0; k < threads; ++k) {
        // An out-of-memory failure in any thread is reported only after all have joined.
        if (!parts[k].ok) {
            setError(error, QStringLiteral("Out of memory"));
            return false;
        }
        uchar* bytes = m_page.coded[k].data();
        for (const auto& [offset, length] : parts[k].strips) {
            if (TIFFWriteRawStrip(m_tiff, index++, bytes + offset, tmsize_t(length)) < 0) {
                setError(error, failure(QStringLiteral("Cannot write")));
                return false;
            }
        }
    }
    return true;
}

bool TiffFile::close(QString* error)
{
    // Cleared first so the destructor does not close the TIFF a second time.
    TIFF* t = m_tiff;
    m_tiff = nullptr;
    const bool flushed = TIFFFlush(t) == 1;
    // Closing goes through tiffFileClose, which records its failure in m_systemError, checked
    // next.
    TIFFClose(t);   // and with it the descriptor, whose close may fail on its own
    m_fd = -1;
    const bool ok = flushed && m_systemError == 0;
    if (!ok)
        setError(error, failure(QStringLiteral("Cannot write")));
    return ok;
}

// ------------------------------------------------------------------------------------- PDF

namespace {

// For example, 595.2756 is written as 595.276.
QByteArray number(double v)
{
    // Enough precision for a point size; no exponent notation, which PDF does not know.
    return QByteArray::number(v, 'f', 3);
}

} // namespace

// Object ids are given in the order objects are begun; the offset of each is recorded for the
// cross-reference table.
int PdfDocument::beginObject()
{
    const int id = int(m_offsets.size());
    m_offsets.append(m_out.pos());
    return id;
}

// True only when every byte went out.
bool PdfDocument::write(const QByteArray& bytes)
{
    return m_out.write(bytes) == bytes.size();
}

// Always returns false, so a caller can return its result directly.
bool PdfDocument::writeFailed(QString* error) const
{
    setError(error, deviceError(m_out));
    return false;
}

// The header is followed by a comment line of bytes above 127, which marks the file as binary for
// tools that check.
bool PdfDocument::start(QString* error)
{
    m_offsets = {0, 0, 0};   // object 0 is the free list head; 1 and 2 come at the end
    if (!write(QByteArrayLiteral("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")))
        return writeFailed(error);
    return true;
}

// The data length is known, so it goes into the dictionary directly.
bool PdfDocument::writeStream(const QByteArray& dictionary, const QByteArray& data)
{
    const int id = beginObject();
    return write(QByteArray::number(id) + " 0 obj\n<< " + dictionary + " /Length "
                 + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n");
}

namespace {

// qCompress puts the uncompressed size in front of the zlib stream; removing those 4 bytes leaves
// what FlateDecode reads.
QByteArray deflated(const QByteArray& data)
{
    QByteArray z = qCompress(data);   // a zlib stream behind a 4-byte size
    z.remove(0, 4);
    return z;
}

} // namespace

bool PdfDocument::writeInvisibleFont()
{
    // Font file, code map, Unicode map, descriptor and the two font dictionaries, each
    // referring to the ones before.
    const QByteArray program = invisibleFontProgram();
    // The id writeStream is about to take, since beginObject numbers by the count of offsets.
    const int file = int(m_offsets.size());
    // /Length1 gives the font program's size before compression.
    if (!writeStream("/Length1 " + QByteArray::number(program.size()) + " /Filter /FlateDecode",
                     deflated(program)))
        return false;
    // The two streams that follow take the next ids, so theirs are known before they are written.
    const int glyphs = file + 1;
    if (!writeStream("/Filter /FlateDecode", deflated(allCodesToGlyphOne())))
        return false;
    const int unicode = glyphs + 1;
    if (!writeStream("/Filter /FlateDecode", deflated(identityToUnicodeMap())))
        return false;
    const auto ref = [](int id) { return QByteArray::number(id) + " 0 R"; };
    const int descriptor = beginObject();
    if (!write(QByteArray::number(descriptor) + " 0 obj\n<< /Type /FontDescriptor /FontName /InvisibleText"
               " /Flags 5 /FontBBox [0 " + QByteArray::number(kInvisibleDescent) + ' '
               + QByteArray::number(kInvisibleWidth) + ' ' + QByteArray::number(kInvisibleAscent)
               + "] /ItalicAngle 0 /Ascent " + QByteArray::number(kInvisibleAscent) + " /Descent "
               + QByteArray::number(kInvisibleDescent) + " /CapHeight " + QByteArray::number(kInvisibleAscent)
               + " /StemV 80 /FontFile2 " + ref(file) + " >>\nendobj\n"))
        return false;
    const int cidFont = beginObject();
    if (!write(QByteArray::number(cidFont) + " 0 obj\n<< /Type /Font /Subtype /CIDFontType2"
               " /BaseFont /InvisibleText /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity)"
               " /Supplement 0 >> /FontDescriptor " + ref(descriptor) + " /DW "
               + QByteArray::number(kInvisibleWidth) + " /CIDToGIDMap " + ref(glyphs) + " >>\nendobj\n"))
        return false;
    // Object ids start after the reserved ones, so a nonzero id means the font is already written;
    // it is written at most once per document.
    m_invisibleFont = beginObject();
    return write(QByteArray::number(m_invisibleFont) + " 0 obj\n<< /Type /Font /Subtype /Type0"
                 " /BaseFont /InvisibleText /Encoding /Identity-H /DescendantFonts [" + ref(cidFont)
                 + "] /ToUnicode " + ref(unicode) + " >>\nendobj\n");
}

bool PdfDocument::addPage(const QImage& page, int jpegQuality, QString* error)
{
    return addPage(page, jpegQuality, nullptr, error);
}

bool PdfDocument::addPage(const QImage& page, int jpegQuality, const TextLayer* text, QString* error)
{
    const PageKind kind = pageKind(page);
    // Pixels to points at 72 points an inch: 2480 pixels at 300 dpi make 595.2 points.
    const double widthPt = page.width() * 72.0 / dotsPerInchX(page);
    const double heightPt = page.height() * 72.0 / dotsPerInchY(page);

    // The image: JPEG for gray and colour, 1-bit Flate for black and white (JPEG would blur
    // the edges and be larger).
    const int image = beginObject();
    // The image's length is the very next object, begun after the stream, because the JPEG's size
    // is only known once it is written.
    const int length = image + 1;
    QByteArray dict = "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(page.width())
                      + " /Height " + QByteArray::number(page.height());
    QByteArray bilevel;
    if (kind == PageKind::Bilevel) {
        PageRows rows(page, QImage::Format_Mono);
        QByteArray packed;
        packed.reserve(qsizetype(rows.bytesPerRow()) * page.height());
        for (int y = 0; y < page.height(); ++y)
            packed.append(reinterpret_cast<const char*>(rows.row(y)), rows.bytesPerRow());
        // Same as deflated(): the size prefix is dropped to leave the zlib stream.
        bilevel = qCompress(packed);   // a zlib stream behind a 4-byte size
        bilevel.remove(0, 4);
        // /Decode [1 0] inverts the samples, so a set bit is black, as in the BMP palette and the
        // TIFF's min-is-white.
        dict += " /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0] /Filter /FlateDecode";
    } else {
        dict += kind == PageKind::Gray ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB";
        dict += " /BitsPerComponent 8 /Filter /DCTDecode";
    }
    dict += " /Length " + QByteArray::number(length) + " 0 R >>\nstream\n";
    if (!write(QByteArray::number(image) + " 0 obj\n" + dict))
        return writeFailed(error);
    // The stream's length is measured from the device's positions, whatever the coder wrote.
    const qint64 streamStart = m_out.pos();
    if (kind == PageKind::Bilevel) {
        if (!write(bilevel))
            return writeFailed(error);
    } else if (!encodeJpeg(page, m_out, jpegQuality, error)) {
        return false;
    }
    const qint64 streamLength = m_out.pos() - streamStart;
    if (!write("\nendstream\nendobj\n"))
        return writeFailed(error);

    // No object was begun since the image, so this is the id the image's /Length refers to.
    beginObject();
    if (!write(QByteArray::number(length) + " 0 obj\n" + QByteArray::number(streamLength) + "\nendobj\n"))
        return writeFailed(error);

    // cm scales the image's unit square to the whole page before drawing Im0.
    const QByteArray draw = "q " + number(widthPt) + " 0 0 " + number(heightPt) + " 0 0 cm /Im0 Do Q\n";
    // The recognised words go over the image, unpainted: found, selected and copied in
    // their places.
    const QByteArray words = text ? textLayerOperators(*text, widthPt / page.width(),
                                                       heightPt / page.height(), heightPt)
                                  : QByteArray();
    QByteArray fonts;
    if (!words.isEmpty()) {
        // The font is written only for pages with words and only once, before the contents and
        // page objects refer to it.
        if (!m_invisibleFont && !writeInvisibleFont())
            return writeFailed(error);
        fonts = " /Font << /T0 " + QByteArray::number(m_invisibleFont) + " 0 R >>";
    }
    // The id writeStream is about to take.
    const int contents = int(m_offsets.size());
    // Without words the drawing is stored unfiltered; with them, the drawing and words are
    // deflated together.
    if (words.isEmpty() ? !writeStream(QByteArray(), draw)
                        : !writeStream("/Filter /FlateDecode", deflated(draw + words)))
        return writeFailed(error);

    const int pageObject = beginObject();
    // The page names the page-tree object by its reserved id, written later by finish().
    if (!write(QByteArray::number(pageObject) + " 0 obj\n<< /Type /Page /Parent "
               + QByteArray::number(kPages) + " 0 R /MediaBox [0 0 " + number(widthPt) + ' '
               + number(heightPt) + "] /Resources << /XObject << /Im0 " + QByteArray::number(image)
               + " 0 R >>" + fonts + " >> /Contents " + QByteArray::number(contents) + " 0 R >>\nendobj\n"))
        return writeFailed(error);
    m_pageObjects.append(pageObject);
    return true;
}

bool PdfDocument::finish(QString* error)
{
    // The reserved page-tree and catalog objects are written last, when every page is known, and
    // their recorded offsets are filled in now.
    m_offsets[kPages] = m_out.pos();
    QByteArray pages = QByteArray::number(kPages) + " 0 obj\n<< /Type /Pages /Kids [";
    for (int id : m_pageObjects)
        pages += QByteArray::number(id) + " 0 R ";
    pages += "] /Count " + QByteArray::number(m_pageObjects.size()) + " >>\nendobj\n";
    if (!write(pages))
        return writeFailed(error);
    m_offsets[kCatalog] = m_out.pos();
    if (!write(QByteArray::number(kCatalog) + " 0 obj\n<< /Type /Catalog /Pages "
               + QByteArray::number(kPages) + " 0 R >>\nendobj\n"))
        return writeFailed(error);

    const qint64 xref = m_out.pos();
    // Each entry is a 10-digit offset, a 5-digit generation and a flag, ending in CR LF to make 20
    // bytes; entry 0 is the head of the free list.
    QByteArray table = "xref\n0 " + QByteArray::number(m_offsets.size()) + "\n0000000000 65535 f\r\n";
    for (qsizetype i = 1; i < m_offsets.size(); ++i)
        table += QByteArray::number(m_offsets[i]).rightJustified(10, '0') + " 00000 n\r\n";
    // /Size counts every entry, object 0 included; startxref gives the table's byte offset.
    table += "trailer\n<< /Size " + QByteArray::number(m_offsets.size()) + " /Root "
             + QByteArray::number(kCatalog) + " 0 R >>\nstartxref\n" + QByteArray::number(xref)
             + "\n%%EOF\n";
    if (!write(table))
        return writeFailed(error);
    return true;
}
