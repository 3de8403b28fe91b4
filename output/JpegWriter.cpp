// SPDX-License-Identifier: GPL-3.0-or-later
#include "JpegWriter.h"

#include "HugePageArena.h"
#include "PageEncoders.h"
#include "PageRows.h"
#include "WriteErrors.h"

#include <QIODevice>

#include <cstdio>   // before jpeglib.h, which uses FILE
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// to the encoder. No C++ object lives in the frames it jumps over.
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void jpegIgnoreMessage(j_common_ptr) {}   // warnings are not failures; keep them off the terminal

constexpr JOCTET kMarker = 0xFF;
constexpr JOCTET kEndOfImage = 0xD9;
constexpr JOCTET kStartOfScan = 0xDA;
// The restart marker between the parts: the top part holds a multiple of eight intervals,
// so the one after its last is number 7 (markers count 0 to 7 and start again).
constexpr JOCTET kJoiningRestart = 0xD7;

// Sets the picture height in the frame header among the headers at the start of `data`.
bool setFrameHeight(JOCTET* data, size_t size, int height)
{
    if (size < 2 || data[0] != kMarker || data[1] != 0xD8)
        return false;
    for (size_t i = 2; i + 4 <= size;) {
        if (data[i] != kMarker)
            return false;
        const JOCTET code = data[i + 1];
        if (code == 0xC0 || code == 0xC1) {   // baseline or extended sequential frame
            if (i + 7 > size)
                return false;
            data[i + 5] = JOCTET(height >> 8);
            data[i + 6] = JOCTET(height & 0xFF);
            return true;
        }
        if (code == kStartOfScan)
            return false;
        i += 2 + ((size_t(data[i + 2]) << 8) | data[i + 3]);
    }
    return false;
}

// Where the coded data of the JPEG in `data` lies: after its scan header, before its end.
bool findScanData(const std::vector<JOCTET>& data, size_t* begin, size_t* end)
{
    const size_t size = data.size();
    if (size < 4 || data[size - 2] != kMarker || data[size - 1] != kEndOfImage)
        return false;
    for (size_t i = 2; i + 4 <= size;) {
        if (data[i] != kMarker)
            return false;
        const size_t next = i + 2 + ((size_t(data[i + 2]) << 8) | data[i + 3]);
        if (data[i + 1] == kStartOfScan) {
            *begin = next;
            *end = size - 2;
            return next <= size - 2;
        }
        i = next;
    }
    return false;
}

// Where a coder's bytes go: the caller's device through a buffer, or memory.
struct JpegDestination
{
    jpeg_destination_mgr manager;
    QIODevice* out;                 // null: into `memory`
    std::vector<JOCTET>* memory;
    JOCTET* buffer;
    size_t size;
    bool deviceFailed;
    int frameHeight;                // > 0: written into the frame header before it leaves
    bool holdBackEnd;               // the end-of-image marker stays back: more data follows
};

void jpegInitDestination(j_compress_ptr info)
{
    auto* d = reinterpret_cast<JpegDestination*>(info->dest);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = d->size;
}

// Hands `bytes` of the buffer on, the headers set right first.
void jpegPass(j_compress_ptr info, JpegDestination* d, size_t bytes)
{
    if (d->frameHeight > 0) {
        if (!setFrameHeight(d->buffer, bytes, d->frameHeight))
            ERREXIT(info, JERR_BAD_LENGTH);
        d->frameHeight = 0;
    }
    if (!d->out) {
        d->memory->insert(d->memory->end(), d->buffer, d->buffer + bytes);
        return;
    }
    if (d->out->write(reinterpret_cast<const char*>(d->buffer), qint64(bytes)) != qint64(bytes)) {
        d->deviceFailed = true;
        ERREXIT(info, JERR_FILE_WRITE);
    }
}

boolean jpegEmptyBuffer(j_compress_ptr info)
{
    auto* d = reinterpret_cast<JpegDestination*>(info->dest);
    // Two bytes stay: the end marker may be the last of them.
    const size_t kept = d->holdBackEnd ? 2 : 0;
    jpegPass(info, d, d->size - kept);
    std::memmove(d->buffer, d->buffer + d->size - kept, kept);
    d->manager.next_output_byte = d->buffer + kept;
    d->manager.free_in_buffer = d->size - kept;
    return TRUE;
}

void jpegTermDestination(j_compress_ptr info)
{
    auto* d = reinterpret_cast<JpegDestination*>(info->dest);
    size_t left = d->size - d->manager.free_in_buffer;
    if (d->holdBackEnd) {
        if (left < 2 || d->buffer[left - 2] != kMarker || d->buffer[left - 1] != kEndOfImage)
            ERREXIT(info, JERR_BAD_LENGTH);
        left -= 2;
    }
    if (left > 0)
        jpegPass(info, d, left);
}

// One libjpeg coder: of the whole page, or of one part of a page coded in two.
struct JpegPart
{
    JpegErrors errors;
    JpegDestination destination;
    jpeg_compress_struct info;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(64 * 1024);
    std::vector<JOCTET> memory;     // the coded part, when it is not written to the device
    bool created = false;

    void destroy()
    {
        if (created)
            jpeg_destroy_compress(&info);
        created = false;
    }

    QString errorText() const
    {
        return destination.deviceFailed ? deviceError(*destination.out)
                                        : QStringLiteral("JPEG error: ") + QString::fromLocal8Bit(errors.message);
    }
};

struct PartLayout
{
    int width = 0;
    int height = 0;
    bool gray = false;
    int densityX = 1;
    int densityY = 1;
    int quality = 75;
    bool restartEachRow = false;    // a restart interval for every row of blocks
    int frameHeight = 0;            // the height the headers give, when not `height`
    bool holdBackEnd = false;
};

// Each of these destroys the coder and returns false when libjpeg fails.
bool startPart(JpegPart& p, QIODevice* out, const PartLayout& l)
{
    p.info.err = jpeg_std_error(&p.errors.manager);
    p.errors.manager.error_exit = jpegFail;
    p.errors.manager.output_message = jpegIgnoreMessage;
    p.errors.message[0] = 0;
    p.destination.manager.init_destination = jpegInitDestination;
    p.destination.manager.empty_output_buffer = jpegEmptyBuffer;
    p.destination.manager.term_destination = jpegTermDestination;
    p.destination.out = out;
    p.destination.memory = &p.memory;
    p.destination.buffer = p.buffer.data();
    p.destination.size = p.buffer.size();
    p.destination.deviceFailed = false;
    p.destination.frameHeight = l.frameHeight;
    p.destination.holdBackEnd = l.holdBackEnd;

    if (setjmp(p.errors.jump)) {
        p.destroy();
        return false;
    }
    jpeg_create_compress(&p.info);
    p.created = true;
    p.info.dest = &p.destination.manager;
    p.info.image_width = JDIMENSION(l.width);
    p.info.image_height = JDIMENSION(l.height);
    p.info.input_components = l.gray ? 1 : 3;
    p.info.in_color_space = l.gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&p.info);
    jpeg_set_quality(&p.info, std::clamp(l.quality, 1, 100), TRUE);
    p.info.density_unit = 1;   // dots per inch
    p.info.X_density = UINT16(std::min(l.densityX, 65535));
    p.info.Y_density = UINT16(std::min(l.densityY, 65535));
    if (l.restartEachRow)
        p.info.restart_in_rows = 1;
    jpeg_start_compress(&p.info, TRUE);
    return true;
}

template <class RowAt>
bool writePartRows(JpegPart& p, int count, const RowAt& rowAt)
{
    if (!p.created)
        return false;
    if (setjmp(p.errors.jump)) {
        p.destroy();
        return false;
    }
    for (int i = 0; i < count; ++i) {
        JSAMPROW row = const_cast<JSAMPROW>(rowAt(i));
        jpeg_write_scanlines(&p.info, &row, 1);
    }
    return true;
}

bool finishPart(JpegPart& p)
{
    if (!p.created)
        return false;
    if (setjmp(p.errors.jump)) {
        p.destroy();
        return false;
    }
    jpeg_finish_compress(&p.info);
    p.destroy();
    return true;
}

} // namespace

struct JpegWriter::State
{
    explicit State(QIODevice& device) : out(device) {}
    ~State() { stopTopCoder(); }

    QIODevice& out;
    JpegPart top;                   // the whole page, or its top part
    JpegPart bottom;                // the bottom part of a page in two, coded into memory
    int split = 0;                  // the bottom part's first row; 0: one part
    int rowsIn = 0;
    int rowBytes = 0;
    bool failed = false;
    QString failure;

    // The top part's own thread, coding the rows copied for it.
    std::unique_ptr<HugePageArena> arena;
    std::unique_ptr<uchar[]> heapCopy;
    uchar* copy = nullptr;
    std::thread topCoder;
    std::mutex mutex;
    std::condition_variable wake;
    int rowsCopied = 0;             // under mutex, as the three below
    bool stop = false;
    bool topEnded = false;
    bool topFailed = false;

    bool fail(QString* error, const QString& text)
    {
        if (!failed) {
            failed = true;
            failure = text;
        }
        stopTopCoder();
        top.destroy();
        bottom.destroy();
        setError(error, failure);
        return false;
    }

    bool topFailedYet()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return topFailed;
    }

    void codeTopPart()
    {
        int done = 0;
        bool ok = true;
        while (ok && done < split) {
            int ready = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stop || rowsCopied > done; });
                if (stop)
                    break;
                ready = rowsCopied;
            }
            const uchar* from = copy + qint64(done) * rowBytes;
            const int stride = rowBytes;
            ok = writePartRows(top, ready - done, [from, stride](int i) { return from + qint64(i) * stride; });
            done = ready;
        }
        if (ok && done == split)
            ok = finishPart(top);
        const std::lock_guard<std::mutex> lock(mutex);
        topFailed = !ok && !stop;
        topEnded = true;
    }

    void stopTopCoder()
    {
        if (!topCoder.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_one();
        topCoder.join();
    }

    // The top part on a thread of its own, from a copy of its rows; false: on this one.
    bool startTopCoder()
    {
        if (std::thread::hardware_concurrency() < 2)
            return false;
        const size_t bytes = size_t(split) * size_t(rowBytes);
        // Fresh memory in 2 MiB pages: taken 4 KiB at a time it would cost more in faults
        // than the second core gains.
        arena = std::make_unique<HugePageArena>(bytes);
        copy = static_cast<uchar*>(arena->take(bytes));
        if (!copy) {
            heapCopy.reset(new (std::nothrow) uchar[bytes]);
            copy = heapCopy.get();
        }
        if (!copy)
            return false;
        try {
            topCoder = std::thread([this] { codeTopPart(); });
        } catch (const std::system_error&) {
            copy = nullptr;
            return false;
        }
        return true;
    }
};

JpegWriter::JpegWriter(QIODevice& out) : m_state(std::make_unique<State>(out)) {}

JpegWriter::~JpegWriter()
{
    m_state->stopTopCoder();
    m_state->top.destroy();
    m_state->bottom.destroy();
}

int JpegWriter::splitRow(int width, int height, bool gray, bool rowsPassBy)
{
    const long long rowBytes = (long long)width * (gray ? 1 : 3);
    if (!rowsPassBy || width <= 0 || rowBytes * height < (4LL << 20))
        return 0;
    // Restart intervals of one row of blocks (16 rows of colour, 8 of gray), and the top
    // part a multiple of eight of them: the bottom part's own restart markers then go on
    // with the numbers the whole picture needs.
    const int blockRows = gray ? 8 : 16;
    if ((width + blockRows - 1) / blockRows > 65535)
        return 0;   // a row of blocks would be more than one restart interval
    const int unit = blockRows * 8;
    const int rows = height / 2 - height / 2 % unit;
    // A page whose half would not fit the copy is coded on one core: a smaller top part
    // would save too little for its copy.
    return rows >= unit && rows * rowBytes <= kMaxCopiedBytes ? rows : 0;
}

bool JpegWriter::begin(int width, int height, bool gray, double dpiX, double dpiY, int quality,
                       QString* error, bool rowsPassBy)
{
    State& s = *m_state;
    PartLayout l;
    l.width = width;
    l.height = height;
    l.gray = gray;
    l.densityX = std::max(1, int(std::lround(dpiX)));
    l.densityY = std::max(1, int(std::lround(dpiY)));
    l.quality = quality;
    s.split = splitRow(width, height, gray, rowsPassBy);
    s.rowBytes = width * (gray ? 1 : 3);
    if (s.split == 0)
        return startPart(s.top, &s.out, l) || s.fail(error, s.top.errorText());

    PartLayout top = l;
    top.height = s.split;
    top.restartEachRow = true;
    top.frameHeight = height;
    top.holdBackEnd = true;
    PartLayout bottom = l;
    bottom.height = height - s.split;
    bottom.restartEachRow = true;
    if (!startPart(s.top, &s.out, top))
        return s.fail(error, s.top.errorText());
    if (!startPart(s.bottom, nullptr, bottom))
        return s.fail(error, s.bottom.errorText());
    s.startTopCoder();
    return true;
}

bool JpegWriter::writeRows(PageRows& rows, int first, int count, QString* error)
{
    State& s = *m_state;
    if (s.failed)
        return s.fail(error, s.failure);
    const int toTop = s.split == 0 ? count : std::clamp(s.split - s.rowsIn, 0, count);
    if (toTop > 0 && s.copy) {
        for (int i = 0; i < toTop; ++i)
            std::memcpy(s.copy + qint64(s.rowsIn + i) * s.rowBytes, rows.row(first + i), size_t(s.rowBytes));
        {
            const std::lock_guard<std::mutex> lock(s.mutex);
            s.rowsCopied = s.rowsIn + toTop;
        }
        s.wake.notify_one();
    } else if (toTop > 0
               && !writePartRows(s.top, toTop, [&](int i) { return rows.row(first + i); })) {
        return s.fail(error, s.top.errorText());
    }
    s.rowsIn += toTop;
    const int toBottom = count - toTop;
    if (toBottom > 0) {
        if (s.topFailedYet())
            return s.fail(error, s.top.errorText());
        if (!writePartRows(s.bottom, toBottom, [&](int i) { return rows.row(first + toTop + i); }))
            return s.fail(error, s.bottom.errorText());
        s.rowsIn += toBottom;
    }
    return true;
}

bool JpegWriter::finish(QString* error)
{
    State& s = *m_state;
    if (s.failed)
        return s.fail(error, s.failure);
    if (s.split == 0)
        return finishPart(s.top) || s.fail(error, s.top.errorText());

    if (!finishPart(s.bottom))
        return s.fail(error, s.bottom.errorText());
    if (s.topCoder.joinable()) {
        s.topCoder.join();
        if (s.topFailedYet() || !s.topEnded)
            return s.fail(error, s.top.errorText());
    } else if (!finishPart(s.top)) {
        return s.fail(error, s.top.errorText());
    }
    size_t begin = 0, end = 0;
    if (!findScanData(s.bottom.memory, &begin, &end))
        return s.fail(error, QStringLiteral("JPEG error: the page's second part has no scan"));
    const char joint[2] = {char(kMarker), char(kJoiningRestart)};
    const char last[2] = {char(kMarker), char(kEndOfImage)};
    const qint64 data = qint64(end - begin);
    if (s.out.write(joint, 2) != 2
        || s.out.write(reinterpret_cast<const char*>(s.bottom.memory.data() + begin), data) != data
        || s.out.write(last, 2) != 2)
        return s.fail(error, deviceError(s.out));
    std::vector<JOCTET>().swap(s.bottom.memory);
    return true;
}

bool encodeJpeg(const QImage& image, QIODevice& out, int quality, QString* error)
{
    // Gray pages stay gray (one component); everything else is written as RGB, the rows
    // read in place when the page already holds 8-bit RGB, as scanned colour pages do.
    const bool gray = pageKind(image) != PageKind::Colour;
    PageRows rows(image, gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    JpegWriter jpeg(out);
    return jpeg.begin(image.width(), image.height(), gray, dotsPerInchX(image), dotsPerInchY(image),
                      quality, error)
           && jpeg.writeRows(rows, 0, image.height(), error) && jpeg.finish(error);
}
