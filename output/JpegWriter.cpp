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
#include <deque>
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
// The restart marker between two parts: every part but the last holds a multiple of eight
// intervals, so the one after its last is number 7 (markers count 0 to 7 and start again).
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
template <class Bytes>
bool findScanData(const Bytes& data, size_t* begin, size_t* end)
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

// A coded part kept in memory until the parts before it are written. Its bytes come from the
// writer's arena and are used again for later parts: grown 4 KiB at a time from the heap,
// the coded half of a 300 dpi page cost about 480 page faults, 4 ms of the thread that the
// transfer waits for.
using PartMemory = std::vector<JOCTET, ArenaAllocator<JOCTET>>;

// Where a coder's bytes go: the caller's device through a buffer, or memory.
struct JpegDestination
{
    jpeg_destination_mgr manager;
    QIODevice* out;                 // null: into `memory`
    PartMemory* memory;
    JOCTET* buffer;
    size_t size;
    bool deviceFailed;
};

void jpegInitDestination(j_compress_ptr info)
{
    auto* d = reinterpret_cast<JpegDestination*>(info->dest);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = d->size;
}

// Hands `bytes` of the buffer on.
void jpegPass(j_compress_ptr info, JpegDestination* d, size_t bytes)
{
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
    jpegPass(info, d, d->size);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = d->size;
    return TRUE;
}

void jpegTermDestination(j_compress_ptr info)
{
    auto* d = reinterpret_cast<JpegDestination*>(info->dest);
    const size_t left = d->size - d->manager.free_in_buffer;
    if (left > 0)
        jpegPass(info, d, left);
}

// One libjpeg coder: of the whole page, or of the parts of a page coded in parts, one after
// another.
struct JpegPart
{
    JpegErrors errors;
    JpegDestination destination;
    jpeg_compress_struct info;
    std::vector<JOCTET> buffer = std::vector<JOCTET>(64 * 1024);
    bool created = false;

    JpegPart() = default;
    JpegPart(const JpegPart&) = delete;
    JpegPart& operator=(const JpegPart&) = delete;
    ~JpegPart() { destroy(); }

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
};

// Each of these destroys the coder and returns false when libjpeg fails. A coder that ended
// a part starts the next one without being made again. `out` null: into `memory`.
bool startPart(JpegPart& p, QIODevice* out, PartMemory* memory, const PartLayout& l)
{
    p.info.err = jpeg_std_error(&p.errors.manager);
    p.errors.manager.error_exit = jpegFail;
    p.errors.manager.output_message = jpegIgnoreMessage;
    p.errors.message[0] = 0;
    p.destination.manager.init_destination = jpegInitDestination;
    p.destination.manager.empty_output_buffer = jpegEmptyBuffer;
    p.destination.manager.term_destination = jpegTermDestination;
    p.destination.out = out;
    p.destination.memory = memory;
    p.destination.buffer = p.buffer.data();
    p.destination.size = p.buffer.size();
    p.destination.deviceFailed = false;

    if (setjmp(p.errors.jump)) {
        p.destroy();
        return false;
    }
    if (!p.created) {
        jpeg_create_compress(&p.info);
        p.created = true;
    }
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
    return true;
}

} // namespace

// A large page whose rows pass by is coded in parts of a fixed number of rows, each a JPEG
// of its own with a restart interval for every row of blocks; their scan data, joined at
// restart markers, make one picture. The caller's thread hands a part to the coder thread
// (copying its rows as they come) while that thread has fewer than two, and codes the part
// itself otherwise: so both cores code whatever the transfer and the machine's load do, and
// the copies are never more than two parts. Which thread codes a part does not change a
// byte of the file.
struct JpegWriter::State
{
    // A part coded on the coder thread, from a copy of its rows.
    struct Job
    {
        int index = 0;
        int rows = 0;
        uchar* copy = nullptr;
        int rowsCopied = 0;         // under mutex
    };

    explicit State(QIODevice& device) : out(device) {}
    ~State() { stopCoder(); }

    QIODevice& out;
    // The copies and the coded parts, in 2 MiB pages; before the coders, whose memory goes
    // back to it.
    std::unique_ptr<HugePageArena> arena;
    JpegPart own;                   // the whole page, or the parts coded on the caller's thread
    JpegPart other;                 // the coder thread's
    PartLayout layout;              // of a whole part
    int height = 0;
    int rowBytes = 0;
    int partRows = 0;               // 0: the page is coded whole, straight to the device
    int parts = 0;
    int rowsIn = 0;
    bool failed = false;
    QString failure;

    // The part the caller's rows go to: coded here (ownPart) or copied for the thread (filling).
    int ownPart = -1;
    Job* filling = nullptr;
    std::vector<PartMemory> coded;  // by part, until written
    std::vector<PartMemory> spare;  // written parts' memory, to be used again
    int written = 0;                // parts written to the device

    std::thread coder;
    std::mutex mutex;
    std::condition_variable wake;   // the coder thread: rows copied, or stop
    std::condition_variable ended;  // the caller: a part of the thread's ended
    std::deque<Job> jobs;           // under mutex, as everything below; the first is coded
    std::vector<uchar*> freeCopies;
    std::vector<char> done;         // by part
    bool stop = false;
    bool coderFailed = false;
    QString coderError;

    bool fail(QString* error, const QString& text)
    {
        if (!failed) {
            failed = true;
            failure = text;
        }
        stopCoder();
        own.destroy();
        other.destroy();
        setError(error, failure);
        return false;
    }

    void stopCoder()
    {
        if (!coder.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_one();
        coder.join();
    }

    PartLayout partLayout(int index) const
    {
        PartLayout l = layout;
        l.height = std::min(partRows, height - index * partRows);
        return l;
    }

    // Memory for part `index`'s coded bytes: a written part's, or fresh from the arena.
    PartMemory* memoryFor(int index)
    {
        PartMemory& m = coded[size_t(index)];
        if (!spare.empty()) {
            m = std::move(spare.back());
            spare.pop_back();
            m.clear();
        } else {
            m = PartMemory(ArenaAllocator<JOCTET>(arena.get()));
            // At the qualities people scan at a part codes to a small share of its rows.
            m.reserve(size_t(partRows) * size_t(rowBytes) / 2);
        }
        return &m;
    }

    void codeJobs()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stop || !jobs.empty(); });
            if (stop)
                return;
            Job& job = jobs.front();
            const int index = job.index;
            PartMemory* memory = &coded[size_t(index)];
            lock.unlock();
            bool ok = startPart(other, nullptr, memory, partLayout(index));
            int codedRows = 0;
            while (ok && codedRows < job.rows) {
                lock.lock();
                wake.wait(lock, [&] { return stop || job.rowsCopied > codedRows; });
                if (stop)
                    return;
                const int ready = job.rowsCopied;
                lock.unlock();
                const uchar* from = job.copy + qint64(codedRows) * rowBytes;
                const int stride = rowBytes;
                ok = writePartRows(other, ready - codedRows, [from, stride](int i) { return from + qint64(i) * stride; });
                codedRows = ready;
            }
            ok = ok && finishPart(other);
            lock.lock();
            if (!ok) {
                coderFailed = true;
                coderError = other.errorText();
                ended.notify_one();
                return;
            }
            done[size_t(index)] = 1;
            freeCopies.push_back(job.copy);
            jobs.pop_front();
            ended.notify_one();
        }
    }

    // The thread that codes parts beside the caller's; without it (one core, or no memory
    // for the copies) the caller codes every part.
    void startCoder()
    {
        if (std::thread::hardware_concurrency() < 2)
            return;
        const size_t bytes = size_t(partRows) * size_t(rowBytes);
        for (int i = 0; i < 2; ++i)
            if (void* copy = arena->take(bytes))
                freeCopies.push_back(static_cast<uchar*>(copy));
        if (freeCopies.size() < 2) {
            freeCopies.clear();
            return;
        }
        try {
            coder = std::thread([this] { codeJobs(); });
        } catch (const std::system_error&) {
            freeCopies.clear();
        }
    }

    // At the first row of part `index`: the coder thread takes it while it has fewer than two.
    bool beginPart(int index, QString* error)
    {
        if (coder.joinable()) {
            std::unique_lock<std::mutex> lock(mutex);
            if (coderFailed) {
                const QString text = coderError;
                lock.unlock();
                return fail(error, text);
            }
            if (jobs.size() < 2 && !freeCopies.empty()) {
                Job job;
                job.index = index;
                job.rows = partLayout(index).height;
                job.copy = freeCopies.back();
                freeCopies.pop_back();
                memoryFor(index);
                jobs.push_back(job);
                filling = &jobs.back();
                return true;
            }
        }
        ownPart = index;
        return startPart(own, nullptr, memoryFor(index), partLayout(index)) || fail(error, own.errorText());
    }

    bool endPart(QString* error)
    {
        if (filling) {
            filling = nullptr;
            return true;
        }
        if (!finishPart(own))
            return fail(error, own.errorText());
        const std::lock_guard<std::mutex> lock(mutex);
        done[size_t(ownPart)] = 1;
        ownPart = -1;
        return true;
    }

    // Writes the parts that are coded, in order, from the first not yet written.
    bool writeCoded(QString* error)
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (coderFailed) {
                    const QString text = coderError;
                    lock.unlock();
                    return fail(error, text);
                }
                if (written == parts || !done[size_t(written)])
                    return true;
            }
            PartMemory& m = coded[size_t(written)];
            size_t begin = 0, end = 0;
            if (written == 0) {
                // The headers and scan of the first part, with the whole page's height.
                if (m.size() < 4 || m[m.size() - 2] != kMarker || m.back() != kEndOfImage
                    || !setFrameHeight(m.data(), m.size(), height))
                    return fail(error, QStringLiteral("JPEG error: a part of the page has no frame header"));
                end = m.size() - 2;
            } else if (!findScanData(m, &begin, &end)) {
                return fail(error, QStringLiteral("JPEG error: a part of the page has no scan"));
            }
            const char joint[2] = {char(kMarker), char(kJoiningRestart)};
            const qint64 bytes = qint64(end - begin);
            if ((written > 0 && out.write(joint, 2) != 2)
                || out.write(reinterpret_cast<const char*>(m.data() + begin), bytes) != bytes)
                return fail(error, deviceError(out));
            spare.push_back(std::move(m));
            ++written;
        }
    }
};

JpegWriter::JpegWriter(QIODevice& out) : m_state(std::make_unique<State>(out)) {}

JpegWriter::~JpegWriter() = default;   // the state stops its coder thread first

int JpegWriter::partRows(int width, int height, bool gray, bool rowsPassBy)
{
    const long long rowBytes = (long long)width * (gray ? 1 : 3);
    if (!rowsPassBy || width <= 0 || rowBytes * height < (4LL << 20) || rowBytes * height > kMaxPartedBytes)
        return 0;
    // Restart intervals of one row of blocks (16 rows of colour, 8 of gray), and every part
    // but the last a multiple of eight of them: each part's own restart markers then go on
    // with the numbers the whole picture needs.
    const int blockRows = gray ? 8 : 16;
    if ((width + blockRows - 1) / blockRows > 65535)
        return 0;   // a row of blocks would be more than one restart interval
    const long long unit = blockRows * 8;
    // About 1 MiB of rows: small enough that two cores share the page's end evenly, large
    // enough that starting a part costs nothing to speak of.
    const long long rows = std::max(unit, (1LL << 20) / rowBytes / unit * unit);
    return rows < height ? int(rows) : 0;
}

bool JpegWriter::begin(int width, int height, bool gray, double dpiX, double dpiY, int quality,
                       QString* error, bool rowsPassBy)
{
    State& s = *m_state;
    PartLayout& l = s.layout;
    l.width = width;
    l.height = height;
    l.gray = gray;
    l.densityX = std::max(1, int(std::lround(dpiX)));
    l.densityY = std::max(1, int(std::lround(dpiY)));
    l.quality = quality;
    s.height = height;
    s.rowBytes = width * (gray ? 1 : 3);
    s.partRows = partRows(width, height, gray, rowsPassBy);
    if (s.partRows == 0)
        return startPart(s.own, &s.out, nullptr, l) || s.fail(error, s.own.errorText());

    l.restartEachRow = true;
    s.parts = (height + s.partRows - 1) / s.partRows;
    s.coded.resize(size_t(s.parts));
    s.done.assign(size_t(s.parts), 0);
    // Two copies, and the coded parts waiting for the ones before them.
    const size_t partBytes = size_t(s.partRows) * size_t(s.rowBytes);
    s.arena = std::make_unique<HugePageArena>(5 * partBytes + 1024);
    s.startCoder();
    return true;
}

bool JpegWriter::writeRows(PageRows& rows, int first, int count, QString* error)
{
    State& s = *m_state;
    if (s.failed)
        return s.fail(error, s.failure);
    if (s.partRows == 0)
        return writePartRows(s.own, count, [&](int i) { return rows.row(first + i); })
               || s.fail(error, s.own.errorText());
    if (count > s.height - s.rowsIn)
        return s.fail(error, QStringLiteral("JPEG error: more rows than the page has"));
    while (count > 0) {
        const int index = s.rowsIn / s.partRows;
        if (s.rowsIn % s.partRows == 0 && !s.beginPart(index, error))
            return false;
        const int partEnd = std::min(s.height, (index + 1) * s.partRows);
        const int n = std::min(count, partEnd - s.rowsIn);
        if (State::Job* job = s.filling) {
            const int inPart = s.rowsIn - index * s.partRows;
            for (int i = 0; i < n; ++i)
                std::memcpy(job->copy + qint64(inPart + i) * s.rowBytes, rows.row(first + i), size_t(s.rowBytes));
            {
                const std::lock_guard<std::mutex> lock(s.mutex);
                job->rowsCopied = inPart + n;
            }
            s.wake.notify_one();
        } else if (!writePartRows(s.own, n, [&](int i) { return rows.row(first + i); })) {
            return s.fail(error, s.own.errorText());
        }
        s.rowsIn += n;
        first += n;
        count -= n;
        if (s.rowsIn == partEnd && !s.endPart(error))
            return false;
        if (!s.writeCoded(error))
            return false;
    }
    return true;
}

bool JpegWriter::finish(QString* error)
{
    State& s = *m_state;
    if (s.failed)
        return s.fail(error, s.failure);
    if (s.partRows == 0)
        return finishPart(s.own) || s.fail(error, s.own.errorText());
    if (s.rowsIn < s.height)
        return s.fail(error, QStringLiteral("JPEG error: the page ended before its last row"));
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.ended.wait(lock, [&] { return s.coderFailed || s.jobs.empty(); });
    }
    if (!s.writeCoded(error))
        return false;
    if (s.written != s.parts)
        return s.fail(error, QStringLiteral("JPEG error: a part of the page was not coded"));
    const char last[2] = {char(kMarker), char(kEndOfImage)};
    if (s.out.write(last, 2) != 2)
        return s.fail(error, deviceError(s.out));
    s.stopCoder();
    s.coded.clear();
    s.spare.clear();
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
