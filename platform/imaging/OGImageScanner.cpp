/*
 * Finds scanners through SANE, runs one scan at a time per scanner object and hands the delegate
 * encoded image bytes. Looking for devices and scanning happen on a thread the object owns;
 * results come back as queued calls, so the delegate is called on the object's own thread. A scan
 * passes from opening the device through its settings and frames to one QImage, which is then
 * encoded. SANE's process-wide state sits behind a mutex shared by the scanner objects, while each
 * object's ScanControl lets a cancel reach the device in use.
 */
#include "platform/imaging/OGImageScanner.h"

#include "platform/imaging/ImageType.h"
#include "platform/imaging/ImagingLogging.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <expected>
#include <sane/sane.h>
#include <sane/saneopts.h>

// The state of one scan that the main thread shares with the worker: the
// open device, so that a cancel can reach a read that blocks.
struct ScanControl
{
    // Guards handle. The worker clears handle under this lock before closing the device, so a
    // holder that sees a handle can cancel it without the device closing meanwhile.
    QMutex mutex;
    SANE_Handle handle = nullptr;
    // Read by the worker without the lock. It also stops a scan whose device is not open yet, when
    // there is no handle to cancel.
    std::atomic<bool> cancelled = false;
};

// What the worker hands back: data and type after a finished scan, an error with empty data after
// a failure, and nothing at all after a cancel.
struct OGImageScanner::Result
{
    QByteArray data;
    QString type;
    std::optional<Error> error;
};

// Lives on the scan thread so that functions posted to it run there, one after another.
class OGImageScanner::Worker : public QObject
{
public:
    using QObject::QObject;
};

namespace {

// libsane, loaded the first time a scanner is looked for: most starts never
// scan, and it brings libusb and udev with it. Its soname has named ABI 1
// since SANE began.
struct SaneLibrary
{
    // The types come from SANE's own declarations; decltype does not evaluate its operand, so
    // naming the functions here creates no link-time dependency on libsane.
    decltype(&::sane_cancel) cancel = nullptr;
    decltype(&::sane_close) close = nullptr;
    decltype(&::sane_control_option) control_option = nullptr;
    decltype(&::sane_exit) exit = nullptr;
    decltype(&::sane_get_devices) get_devices = nullptr;
    decltype(&::sane_get_option_descriptor) get_option_descriptor = nullptr;
    decltype(&::sane_get_parameters) get_parameters = nullptr;
    decltype(&::sane_init) init = nullptr;
    decltype(&::sane_open) open = nullptr;
    decltype(&::sane_read) read = nullptr;
    decltype(&::sane_start) start = nullptr;
    decltype(&::sane_strstatus) strstatus = nullptr;
    bool loaded = false;
    QString error;
};

// The library is loaded once, even if several threads arrive together. A failure is remembered
// too, so later calls do not try again.
const SaneLibrary& sane()
{
    static const SaneLibrary loaded = [] {
        SaneLibrary library;
        // Destroying a QLibrary does not unload the library, so the resolved pointers outlive this
        // local object.
        QLibrary file(QStringLiteral("libsane.so.1"));
        if (!file.load()) {
            library.error = file.errorString();
            qCWarning(lcImaging) << "Scanners are not available:" << library.error;
            return library;
        }
        library.cancel = reinterpret_cast<decltype(library.cancel)>(file.resolve("sane_cancel"));
        library.close = reinterpret_cast<decltype(library.close)>(file.resolve("sane_close"));
        library.control_option =
            reinterpret_cast<decltype(library.control_option)>(file.resolve("sane_control_option"));
        library.exit = reinterpret_cast<decltype(library.exit)>(file.resolve("sane_exit"));
        library.get_devices = reinterpret_cast<decltype(library.get_devices)>(file.resolve("sane_get_devices"));
        library.get_option_descriptor =
            reinterpret_cast<decltype(library.get_option_descriptor)>(file.resolve("sane_get_option_descriptor"));
        library.get_parameters =
            reinterpret_cast<decltype(library.get_parameters)>(file.resolve("sane_get_parameters"));
        library.init = reinterpret_cast<decltype(library.init)>(file.resolve("sane_init"));
        library.open = reinterpret_cast<decltype(library.open)>(file.resolve("sane_open"));
        library.read = reinterpret_cast<decltype(library.read)>(file.resolve("sane_read"));
        library.start = reinterpret_cast<decltype(library.start)>(file.resolve("sane_start"));
        library.strstatus = reinterpret_cast<decltype(library.strstatus)>(file.resolve("sane_strstatus"));
        library.loaded = library.cancel && library.close && library.control_option && library.exit
                         && library.get_devices && library.get_option_descriptor && library.get_parameters
                         && library.init && library.open && library.read && library.start && library.strstatus;
        if (!library.loaded)
            qCWarning(lcImaging) << "Scanners are not available: libsane lacks a function";
        return library;
    }();
    return loaded;
}

// SANE keeps process-wide state: one initialisation, shared by every
// scanner object, re-done only while no device is open.
struct SaneState
{
    // Guards the fields below and the calls that initialise, list, open and exit, so that no
    // thread exits SANE while another opens a device.
    QMutex mutex;
    bool initialised = false;
    // Counted over all scanner objects. Exiting SANE closes open handles, so a restart has to wait
    // until this is 0.
    int openDevices = 0;
    int scannerObjects = 0;
};

SaneState& saneState()
{
    static SaneState state;
    return state;
}

// The caller must hold the state's mutex, and may set `again` only while openDevices is 0. A
// failed start leaves initialised false, so the next call tries again.
bool initialiseLocked(bool again)
{
    SaneState& state = saneState();
    if (!sane().loaded)
        return false;
    if (state.initialised && !again)
        return true;
    if (state.initialised) {
        sane().exit();
        state.initialised = false;
    }
    SANE_Int version = 0;
    state.initialised = sane().init(&version, nullptr) == SANE_STATUS_GOOD;
    return state.initialised;
}

// Letter is 8.5 by 11 inches: 8.5 * 25.4 = 215.9 and 11 * 25.4 = 279.4.
constexpr double LetterWidthMM = 215.9;
constexpr double LetterHeightMM = 279.4;

Error saneError(SANE_Status status, const QString& description)
{
    return Error::withDescription(OGImageScanner::ErrorDomain, status, description,
                                  QString::fromLocal8Bit(sane().strstatus(status)));
}

// --- options ---

struct Option
{
    int index = -1;
    const SANE_Option_Descriptor* descriptor = nullptr;
    // True only if the device has the option, it is active under the present settings, and
    // software may set it. An option that fails any of these is treated as absent.
    explicit operator bool() const
    {
        return descriptor && SANE_OPTION_IS_ACTIVE(descriptor->cap) && SANE_OPTION_IS_SETTABLE(descriptor->cap);
    }
};

// Looked up again before each setting: setting one option may change the others.
Option findOption(SANE_Handle handle, const char* name)
{
    // Option 0 of a SANE device holds the number of options, itself included, so the search runs
    // from 1 to options - 1.
    const SANE_Option_Descriptor* count = sane().get_option_descriptor(handle, 0);
    SANE_Int options = 0;
    if (!count || sane().control_option(handle, 0, SANE_ACTION_GET_VALUE, &options, nullptr) != SANE_STATUS_GOOD)
        return {};
    for (int i = 1; i < options; ++i) {
        const SANE_Option_Descriptor* descriptor = sane().get_option_descriptor(handle, i);
        if (descriptor && descriptor->name && std::strcmp(descriptor->name, name) == 0)
            return {i, descriptor};
    }
    return {};
}

// SANE's fixed type has 16 fraction bits, so the word 6553600 means 100.0; other types are read as
// whole numbers.
double toDouble(const SANE_Option_Descriptor* descriptor, SANE_Word word)
{
    return descriptor->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : double(word);
}

// Copies the constraint into plain Qt values, so that the choose functions need neither SANE types
// nor a device. String lists fill only `strings` and leave `constraint` at its default.
OGImageScanner::OptionDescription describe(const SANE_Option_Descriptor* descriptor)
{
    OGImageScanner::OptionDescription description;
    switch (descriptor->constraint_type) {
    case SANE_CONSTRAINT_RANGE:
        description.constraint = OGImageScanner::OptionDescription::Range;
        description.minimum = toDouble(descriptor, descriptor->constraint.range->min);
        description.maximum = toDouble(descriptor, descriptor->constraint.range->max);
        description.quantum = toDouble(descriptor, descriptor->constraint.range->quant);
        break;
    case SANE_CONSTRAINT_WORD_LIST:
        description.constraint = OGImageScanner::OptionDescription::List;
        // The first word is the length of the list: {3, 75, 150, 300} gives 75, 150 and 300.
        for (SANE_Int i = 1; i <= descriptor->constraint.word_list[0]; ++i)
            description.values << toDouble(descriptor, descriptor->constraint.word_list[i]);
        break;
    case SANE_CONSTRAINT_STRING_LIST:
        for (const SANE_String_Const* s = descriptor->constraint.string_list; *s; ++s)
            description.strings << QString::fromUtf8(*s);
        break;
    default:
        break;
    }
    return description;
}

void logSetting(const char* name, SANE_Status status)
{
    if (status != SANE_STATUS_GOOD)
        qCInfo(lcImaging) << "The scanner did not take its" << name << "setting:" << sane().strstatus(status);
}

SANE_Status setString(SANE_Handle handle, const char* name, const QString& value)
{
    const Option option = findOption(handle, name);
    if (!option || option.descriptor->type != SANE_TYPE_STRING)
        return SANE_STATUS_UNSUPPORTED;
    QByteArray buffer = value.toUtf8();
    // The backend may write the value it really took back into the buffer, so it gets the option's
    // full size. With size 32, "Color" is followed by 27 zero bytes; a longer value still gets
    // room for its terminator.
    buffer.resize(qMax<qsizetype>(option.descriptor->size, buffer.size() + 1), '\0');
    return sane().control_option(handle, option.index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
}

SANE_Status setNumber(SANE_Handle handle, const Option& option, double value)
{
    // Only a single word is passed below, so options that hold an array are turned away.
    if (!option || option.descriptor->size != sizeof(SANE_Word))
        return SANE_STATUS_UNSUPPORTED;
    SANE_Word word = 0;
    if (option.descriptor->type == SANE_TYPE_FIXED)
        word = SANE_FIX(value);
    else if (option.descriptor->type == SANE_TYPE_INT)
        word = SANE_Word(std::lround(value));
    else
        return SANE_STATUS_UNSUPPORTED;
    return sane().control_option(handle, option.index, SANE_ACTION_SET_VALUE, &word, nullptr);
}

// The fixed settings. A device that offers none of them scans as it is set.
void configure(SANE_Handle handle)
{
    // Set when the chosen source names a feeder and no flatbed: "ADF Duplex" counts, "Flatbed"
    // does not.
    bool feeder = false;
    // The source goes first because the scan area a device offers may depend on it; the corners
    // are looked up afterwards.
    if (const Option source = findOption(handle, SANE_NAME_SCAN_SOURCE)) {
        const QStringList sources = describe(source.descriptor).strings;
        if (const auto chosen = OGImageScanner::chooseSource(sources)) {
            feeder = !chosen->contains(QLatin1String("flatbed"), Qt::CaseInsensitive)
                     && (chosen->contains(QLatin1String("feeder"), Qt::CaseInsensitive)
                         || chosen->contains(QLatin1String("ADF"), Qt::CaseInsensitive));
            logSetting("source", setString(handle, SANE_NAME_SCAN_SOURCE, *chosen));
        }
    }
    if (const Option mode = findOption(handle, SANE_NAME_SCAN_MODE))
        if (const auto chosen = OGImageScanner::chooseMode(describe(mode.descriptor).strings))
            logSetting("mode", setString(handle, SANE_NAME_SCAN_MODE, *chosen));
    if (const Option depth = findOption(handle, SANE_NAME_BIT_DEPTH)) {
        const auto description = describe(depth.descriptor);
        // A list without 8 leaves the depth alone. A refusal need not end the scan, since sample()
        // also reads 1 and 16 bits.
        if (description.constraint != OGImageScanner::OptionDescription::List || description.values.contains(8))
            logSetting("depth", setNumber(handle, depth, 8));
    }
    if (const Option resolution = findOption(handle, SANE_NAME_SCAN_RESOLUTION))
        if (const auto chosen = OGImageScanner::chooseResolution(describe(resolution.descriptor)))
            logSetting("resolution", setNumber(handle, resolution, *chosen));

    // The whole area; from a feeder, a US Letter page.
    const char* const corners[] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y};
    double origin[2] = {0, 0};
    for (int i = 0; i < 4; ++i) {
        const Option corner = findOption(handle, corners[i]);
        if (!corner || corner.descriptor->constraint_type != SANE_CONSTRAINT_RANGE)
            continue;
        const auto range = describe(corner.descriptor);
        // Indexes 0 and 1 are the left and top edges, 2 and 3 the right and bottom. From a feeder
        // with its origin at 0, a maximum of 300 mm gives a right edge of 215.9, while a maximum
        // of 210 mm stays 210.
        double value = i < 2 ? range.minimum : range.maximum;
        if (i < 2)
            origin[i] = value;
        else if (feeder && corner.descriptor->unit == SANE_UNIT_MM)
            value = qMin(range.maximum, origin[i - 2] + (i == 2 ? LetterWidthMM : LetterHeightMM));
        logSetting(corners[i], setNumber(handle, corner, value));
    }
}

// --- frames ---

struct Frame
{
    SANE_Parameters parameters{};
    QByteArray data;
};

// The sample of `channel` at pixel `x` of a row, scaled to 8 bits.
int sample(const uchar* row, int x, int channel, int channels, int depth)
{
    // Eight pixels share a byte, the leftmost in the highest bit: pixel 10 is in byte 1, shifted
    // right by 5.
    if (depth == 1) // a set bit is black
        return (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    if (depth == 16) {
        // Copied out because the address need not be aligned for 16 bits. The high byte is kept,
        // so 0xABCD becomes 0xAB.
        quint16 value;
        std::memcpy(&value, row + 2 * (x * channels + channel), 2); // samples in the machine's byte order
        return value >> 8;
    }
    return row[x * channels + channel];
}

// Needs at least one frame; the first one sets the width and height for all passes.
std::expected<QImage, Error> imageFromFrames(const QList<Frame>& frames)
{
    const SANE_Parameters& first = frames.first().parameters;
    const int width = first.pixels_per_line;
    const int bytesPerLine = first.bytes_per_line;
    if (width <= 0 || bytesPerLine <= 0)
        return std::unexpected(saneError(SANE_STATUS_INVAL, QStringLiteral("The scanner sent an empty image.")));
    // Counted from the bytes received, because a device may not know its number of lines
    // beforehand. An incomplete last row is dropped: 2600 bytes at 255 a line make 10 rows.
    const int height = int(frames.first().data.size() / bytesPerLine);
    const bool grey = frames.size() == 1 && first.format == SANE_FRAME_GRAY;
    QImage image(width, height, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar* out = image.scanLine(y);
        if (frames.size() == 1) {
            const int channels = grey ? 1 : 3;
            const auto* row =
                reinterpret_cast<const uchar*>(frames.first().data.constData()) + qsizetype(y) * bytesPerLine;
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < channels; ++c)
                    out[x * channels + c] = uchar(sample(row, x, c, channels, first.depth));
            continue;
        }
        // Three passes, one colour each, in whatever order the device sends them.
        for (const Frame& frame : frames) {
            const int channel = frame.parameters.format == SANE_FRAME_RED     ? 0
                                : frame.parameters.format == SANE_FRAME_GREEN ? 1
                                                                              : 2;
            if (frame.data.size() < qsizetype(y + 1) * frame.parameters.bytes_per_line)
                continue;
            const auto* row =
                reinterpret_cast<const uchar*>(frame.data.constData()) + qsizetype(y) * frame.parameters.bytes_per_line;
            // A pass holds one sample per pixel, so it is read as channel 0 of 1 and written to
            // every third byte of the output row.
            for (int x = 0; x < width; ++x)
                out[x * 3 + channel] = uchar(sample(row, x, 0, 1, frame.parameters.depth));
        }
    }
    return image;
}

// `type` is a uniform type identifier. One that ImageType does not know, or for which Qt has no
// format, is refused before anything is written.
std::expected<QByteArray, Error> encode(const QImage& image, const QString& type)
{
    const ImageType::Description* description = ImageType::describe(type);
    if (!description || description->qtFormat.isEmpty())
        return std::unexpected(Error::withDescription(
            OGImageScanner::ErrorDomain, 1, QStringLiteral("The scanned image cannot be saved as %1.").arg(type)));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, description->qtFormat);
    if (!writer.write(image))
        return std::unexpected(Error::withDescription(OGImageScanner::ErrorDomain, 2,
                                                      QStringLiteral("The scanned image could not be saved."),
                                                      writer.errorString()));
    return data;
}

void logDeviceError(const QString& device, const Error& error)
{
    qCWarning(lcImaging).noquote()
        << QStringLiteral("device: \n%1\ndidEncounterError: \n%2\n").arg(device, error.debugDescription());
}

} // namespace

// --- the scanner ---

std::unique_ptr<OGImageScanner> OGImageScanner::create(QObject* parent)
{
    // SANE is part of the program, so there is always a scanner object; it
    // initialises SANE on its worker thread, since a backend that looks for
    // network scanners can take seconds.
    return std::unique_ptr<OGImageScanner>(new OGImageScanner(parent));
}

OGImageScanner::OGImageScanner(QObject* parent) : QObject(parent), m_control(std::make_shared<ScanControl>())
{
    {
        QMutexLocker locker(&saneState().mutex);
        ++saneState().scannerObjects;
    }
    m_worker = new Worker;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("OGImageScanner"));
    m_thread.start();

    m_pollTimer = new QTimer(this);
    connect(m_pollTimer, &QTimer::timeout, this, &OGImageScanner::poll);
    // The first look soon after the object exists, as the sheet opens.
    QTimer::singleShot(100, this, [this] {
        poll();
        m_pollTimer->start(m_pollInterval);
    });
}

OGImageScanner::~OGImageScanner()
{
    // The order matters. Without a delegate no late callback reaches an owner that is going away;
    // the cancel is there to end a blocked read; the wait then makes sure that no worker function
    // still uses this object.
    m_delegate = nullptr;
    cancelScan();
    m_thread.quit();
    m_thread.wait();
    QMutexLocker locker(&saneState().mutex);
    if (--saneState().scannerObjects == 0 && saneState().openDevices == 0 && saneState().initialised) {
        sane().exit();
        saneState().initialised = false;
    }
}

void OGImageScanner::setPollInterval(int milliseconds)
{
    // Before the first poll the timer is not running and takes this value when it starts. A
    // running timer begins its interval anew.
    m_pollInterval = milliseconds;
    if (m_pollTimer->isActive())
        m_pollTimer->start(milliseconds);
}

void OGImageScanner::poll()
{
    // Polls and scans share the worker, so a poll posted during a scan waits for its end. Without
    // this test each timer tick would queue another.
    if (m_pollPending) // the last poll still waits for SANE
        return;
    m_pollPending = true;
    QMetaObject::invokeMethod(m_worker, [this] {
        QStringList devices;
        {
            QMutexLocker locker(&saneState().mutex);
            // Re-initialising reads SANE's configuration again and finds
            // devices attached since; it would invalidate an open handle.
            if (initialiseLocked(saneState().openDevices == 0)) {
                const SANE_Device** list = nullptr;
                // SANE_FALSE asks for network devices too. The list belongs to SANE and ends at a
                // null pointer; names are copied under the lock, since a later listing may free
                // them.
                if (sane().get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list)
                    for (const SANE_Device** device = list; *device; ++device)
                        if (isScannerType(QString::fromUtf8((*device)->type)))
                            devices << QString::fromUtf8((*device)->name);
            }
        }
        QMetaObject::invokeMethod(this, [this, devices] { devicesRead(devices); });
    });
}

// Scanners still present keep their order and new ones go to the end: known A, B and found C, B
// give B, C.
void OGImageScanner::devicesRead(const QStringList& devices)
{
    m_pollPending = false;
    QStringList updated;
    for (const QString& name : std::as_const(m_scanners))
        if (devices.contains(name))
            updated << name;
    for (const QString& name : devices)
        if (!updated.contains(name))
            updated << name;
    ++m_completedPolls;
    if (updated != m_scanners) {
        m_scanners = updated;
        // The delegate may let go of the scanner when it hears.
        const QPointer<OGImageScanner> self(this);
        if (m_delegate)
            m_delegate->scannerVisibilityChanged(!m_scanners.isEmpty());
        if (!self)
            return;
    }
    emit devicesPolled();
}

// Returns without a callback when there is no preferred scanner or a scan still runs. Otherwise
// the end is reported through scanEnded, be it success, failure or cancel, unless the object is
// destroyed first.
void OGImageScanner::scanImageType(const QString& imageType)
{
    setImageType(imageType);
    if (preferredScanner().isEmpty() || m_scanning)
        return;
    m_scanning = true;
    // The control is reused from scan to scan. The flag may be cleared here because m_scanning
    // showed that the previous scan has reported its end.
    m_control->cancelled = false;
    const QString device = preferredScanner();
    const std::shared_ptr<ScanControl> control = m_control;
    auto progress = [this](const QString& status) {
        QMetaObject::invokeMethod(this, [this, status] {
            if (m_delegate)
                m_delegate->scanProgressUpdated(status);
        });
    };
    QMetaObject::invokeMethod(m_worker, [this, device, imageType, control, progress] {
        Result result;
        // Copies `result` when called, so the result must be filled in before.
        auto finish = [&] { QMetaObject::invokeMethod(this, [this, result] { scanEnded(result); }); };

        progress(QStringLiteral("Opening the scanner"));
        SANE_Handle handle = nullptr;
        SANE_Status status;
        {
            QMutexLocker locker(&saneState().mutex);
            // One lock covers the open and the count, so no poll can restart SANE between them.
            // Passing false keeps devices opened by other scanner objects valid.
            status = initialiseLocked(false) ? sane().open(device.toUtf8().constData(), &handle) : SANE_STATUS_INVAL;
            if (status == SANE_STATUS_GOOD)
                ++saneState().openDevices;
        }
        if (status != SANE_STATUS_GOOD) {
            result.error = saneError(status, QStringLiteral("The scanner could not be opened."));
            finish();
            return;
        }
        {
            QMutexLocker locker(&control->mutex);
            // From here a cancel can reach the device. One that came earlier has set the flag, and
            // the loop below is then not entered.
            control->handle = handle;
        }
        configure(handle);

        QList<Frame> frames;
        qint64 expected = 0, received = 0;
        int reported = -1;
        progress(QStringLiteral("Scanning"));
        // Each turn reads one frame. A three-pass device needs a new start for every colour and
        // marks its last frame itself.
        while (!control->cancelled) {
            status = sane().start(handle);
            if (status != SANE_STATUS_GOOD)
                break;
            Frame frame;
            status = sane().get_parameters(handle, &frame.parameters);
            if (status != SANE_STATUS_GOOD)
                break;
            // A device that cannot tell its length reports -1 lines; `expected` then stays 0 and
            // no percentage is sent. `received` runs on across passes, so the total has to cover
            // all three.
            if (frame.parameters.lines > 0) {
                const int passes =
                    frame.parameters.format == SANE_FRAME_GRAY || frame.parameters.format == SANE_FRAME_RGB ? 1 : 3;
                expected = qint64(frame.parameters.bytes_per_line) * frame.parameters.lines * passes;
            }
            QByteArray buffer(64 * 1024, Qt::Uninitialized);
            for (;;) {
                SANE_Int length = 0;
                status =
                    sane().read(handle, reinterpret_cast<SANE_Byte*>(buffer.data()), SANE_Int(buffer.size()), &length);
                if (status != SANE_STATUS_GOOD)
                    break;
                frame.data.append(buffer.constData(), length);
                received += length;
                if (expected > 0) {
                    // Rounded down to tens, so 47 becomes 40 and smaller steps send nothing. The
                    // cap covers a device that sends more than it announced.
                    const int percent = int(qMin<qint64>(100, received * 100 / expected)) / 10 * 10;
                    if (percent != reported) {
                        reported = percent;
                        progress(QStringLiteral("Scanning: %1%").arg(percent));
                    }
                }
            }
            // EOF is the normal end of a frame. After any other status the partial frame is
            // dropped.
            if (status != SANE_STATUS_EOF)
                break;
            status = SANE_STATUS_GOOD;
            const bool last = frame.parameters.last_frame;
            frames << frame;
            if (last)
                break;
        }
        // Ends the scan whatever became of it, then the session. SANE's
        // backends that read in a thread of their own cancel that thread
        // asynchronously, and one cancelled while it allocates leaves the
        // allocator locked for every other thread: after a failure (which
        // comes at once, while the reader still works) it gets a moment to
        // finish first. A scan that failed loses nothing by the wait.
        if (status != SANE_STATUS_GOOD && status != SANE_STATUS_CANCELLED && !control->cancelled)
            QThread::msleep(200);
        {
            QMutexLocker locker(&control->mutex);
            sane().cancel(handle);
            // Cleared before the close below, so that cancelScan cannot reach a closed device.
            control->handle = nullptr;
        }
        sane().close(handle);
        {
            QMutexLocker locker(&saneState().mutex);
            --saneState().openDevices;
        }

        // A cancel wins even over complete frames: the result goes back empty and without an
        // error, so nothing is presented.
        if (control->cancelled || status == SANE_STATUS_CANCELLED) {
            finish();
            return;
        }
        // A good status without frames is turned into an I/O error, since SANE's text for it would
        // read as success.
        if (status != SANE_STATUS_GOOD || frames.isEmpty()) {
            Error error = saneError(status == SANE_STATUS_GOOD ? SANE_STATUS_IO_ERROR : status,
                                    QStringLiteral("The scan could not be completed."));
            logDeviceError(device, error);
            result.error = error;
            finish();
            return;
        }
        progress(QStringLiteral("Saving the scanned image"));
        const std::expected<QImage, Error> image = imageFromFrames(frames);
        const std::expected<QByteArray, Error> data =
            image ? encode(*image, imageType) : std::expected<QByteArray, Error>(std::unexpected(image.error()));
        if (data) {
            result.data = *data;
            result.type = imageType;
        } else {
            result.error = data.error();
        }
        finish();
    });
}

// While a cancelled scan is still winding down m_scanning stays true, so a call then cancels again
// and starts nothing.
void OGImageScanner::startScan()
{
    if (m_scanning)
        cancelScan();
    else
        scanImageType(m_imageType);
}

// Only asks for the end; the scan is over when scanEnded runs.
void OGImageScanner::cancelScan()
{
    if (!m_scanning)
        return;
    m_control->cancelled = true;
    // SANE lets a cancel reach a device whose read blocks on another thread.
    QMutexLocker locker(&m_control->mutex);
    if (m_control->handle)
        sane().cancel(m_control->handle);
}

void OGImageScanner::scanEnded(const Result& result)
{
    // Cleared before the callbacks, so that the delegate can start another scan from scanComplete,
    // which also comes after a failure or a cancel, with empty data.
    m_scanning = false;
    if (result.error)
        present(*result.error);
    if (m_delegate)
        m_delegate->scanComplete(result.data, result.type);
}

void OGImageScanner::present(const Error& error) const
{
    if (m_presentError)
        m_presentError(error);
    else
        qCWarning(lcImaging).noquote() << "Scan failed:" << error.debugDescription();
}

// Goes below 100 only when the device offers nothing higher. An empty list gives nullopt, which
// leaves the setting alone.
std::optional<double> OGImageScanner::chooseResolution(const OptionDescription& resolution)
{
    constexpr double wanted = 100;
    switch (resolution.constraint) {
    case OptionDescription::List: {
        if (resolution.values.isEmpty())
            return std::nullopt;
        // The first match in the device's own order is taken: 75, 150, 300 gives 150, while 50, 75
        // falls through to the largest, 75.
        for (double value : resolution.values)
            if (value >= wanted)
                return value;
        return *std::max_element(resolution.values.begin(), resolution.values.end());
    }
    case OptionDescription::Range: {
        if (resolution.maximum < wanted)
            return resolution.maximum;
        if (resolution.minimum >= wanted)
            return resolution.minimum;
        // Without a step any value in the range will do, and the tests above have shown that 100
        // lies inside it.
        if (resolution.quantum <= 0)
            return wanted;
        // The first step of the range at or above 100.
        const double steps = std::ceil((wanted - resolution.minimum) / resolution.quantum);
        // With minimum 75 and quantum 50, 25 / 50 rounds up to 1 step and gives 125. The cap keeps
        // the last step inside the range.
        return qMin(resolution.maximum, resolution.minimum + steps * resolution.quantum);
    }
    case OptionDescription::None:
        return wanted;
    }
    return std::nullopt;
}

// A flatbed wins wherever it stands, so "ADF", "Flatbed" gives "Flatbed"; a feeder comes next,
// then the first source listed.
std::optional<QString> OGImageScanner::chooseSource(const QStringList& sources)
{
    if (sources.isEmpty())
        return std::nullopt;
    for (const QString& source : sources)
        if (source.contains(QLatin1String("flatbed"), Qt::CaseInsensitive))
            return source;
    for (const QString& source : sources)
        if (source.contains(QLatin1String("feeder"), Qt::CaseInsensitive)
            || source.contains(QLatin1String("ADF"), Qt::CaseInsensitive))
            return source;
    return sources.first();
}

// The whole list is searched for colour before grey. The device's own spelling is returned, as a
// string option expects one of its listed values. With only "Lineart" on offer the result is
// nullopt and the mode stays as it is.
std::optional<QString> OGImageScanner::chooseMode(const QStringList& modes)
{
    for (const char* wanted : {SANE_VALUE_SCAN_MODE_COLOR, SANE_VALUE_SCAN_MODE_GRAY})
        for (const QString& mode : modes)
            if (mode.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0)
                return mode;
    return std::nullopt;
}

// SANE's type names include "still camera" and "video camera". Anything else counts as a scanner,
// even an empty or unfamiliar type.
bool OGImageScanner::isScannerType(const QString& deviceType)
{
    return !deviceType.contains(QLatin1String("camera"), Qt::CaseInsensitive);
}
