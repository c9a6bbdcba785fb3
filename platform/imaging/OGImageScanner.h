#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// What the scanner tells the object that asked for a scan. Called on the
// thread the scanner object lives on (the main thread).
class OGImageScannerDelegate
{
public:
    virtual ~OGImageScannerDelegate() = default;
    // The scan has ended: the whole image in the asked type, or null data
    // and an empty type when nothing was scanned (an error, a cancel).
    virtual void scanComplete(const QByteArray& imageData, const QString& imageType) = 0;
    // Whether at least one scanner is present; sent on every change of the list.
    virtual void scannerVisibilityChanged(bool visible) { Q_UNUSED(visible); }
    virtual void scanProgressUpdated(const QString& status) { Q_UNUSED(status); }
};

// Scans one page from the first scanner SANE knows of, with fixed settings,
// into an image of a given type. SANE's calls block, so they run on a worker
// thread of the scanner's own; the device list is polled there while the
// scanner object lives, re-initialising SANE (which reads its configuration
// again) only while no device is open.
//
// Settings: the flatbed source when offered, else the document feeder (a US
// Letter page), else the first source; the whole area; the first resolution
// of at least 100 dpi from a list, or 100 within a range (the highest when
// none reaches 100); colour at 8 bits, grey when colour is not offered. The
// image reaches the delegate once, whole, when the scan completes.
class OGImageScanner : public QObject
{
    Q_OBJECT

public:
    static inline const QString ErrorDomain = QStringLiteral("OGImageScannerErrorDomain");
    static constexpr int DefaultPollInterval = 5000; // ms

    // A scanner object. SANE is linked in, so there always is one; where
    // SANE finds no scanner, it never reports one.
    static std::unique_ptr<OGImageScanner> create(QObject* parent = nullptr);
    ~OGImageScanner() override;

    // The names of the scanners found, in the order found; the first is the
    // preferred one (none when the list is empty).
    QStringList scanners() const { return m_scanners; }
    QString preferredScanner() const { return m_scanners.value(0); }

    // Opens the preferred scanner and scans into an image of `imageType`
    // (a type identifier such as "public.png"); records the type when there
    // is no scanner.
    void scanImageType(const QString& imageType);
    // Scans with the recorded type; while a scan runs, cancels it instead.
    void startScan();
    // Cancels the running scan: the session closes and the delegate is told
    // that nothing came.
    void cancelScan();
    bool isScanning() const { return m_scanning; }

    QString imageType() const { return m_imageType; }
    void setImageType(const QString& imageType) { m_imageType = imageType; }
    OGImageScannerDelegate* delegate() const { return m_delegate; }
    // Not owned: the delegate clears itself before it goes.
    void setDelegate(OGImageScannerDelegate* delegate) { m_delegate = delegate; }

    // How often the device list is read; a change applies from the next poll.
    void setPollInterval(int milliseconds);
    // How many reads of the device list have come back. Each one ran on the
    // worker thread after whatever was asked of it before.
    int completedPollCount() const { return m_completedPolls; }
    // Shows errors of opening and scanning to the user; without one they are logged.
    void setErrorPresenter(std::function<void(const Error&)> presenter) { m_presentError = std::move(presenter); }

    // How a device describes one option, as far as the choices below need it.
    struct OptionDescription
    {
        enum Constraint { None, Range, List };
        Constraint constraint = None;
        double minimum = 0, maximum = 0, quantum = 0; // for Range
        QList<double> values;                         // for List, in the device's order
        QStringList strings;                          // the choices of a string option
    };
    // The settings chosen from a device's options; none leaves the device's own.
    static std::optional<double> chooseResolution(const OptionDescription& resolution);
    static std::optional<QString> chooseSource(const QStringList& sources);
    static std::optional<QString> chooseMode(const QStringList& modes);
    // Whether a device of this SANE type counts as a scanner (cameras do not).
    static bool isScannerType(const QString& deviceType);

signals:
    // A read of the device list came back (after the delegate heard of a change).
    void devicesPolled();

private:
    explicit OGImageScanner(QObject* parent);
    struct Result;
    class Worker;

    void poll();
    void devicesRead(const QStringList& devices);
    void scanEnded(const Result& result);
    void present(const Error& error) const;

    QStringList m_scanners;
    QString m_imageType;
    OGImageScannerDelegate* m_delegate = nullptr;
    std::function<void(const Error&)> m_presentError;
    bool m_scanning = false;
    bool m_pollPending = false;
    int m_completedPolls = 0;
    int m_pollInterval = DefaultPollInterval;
    class QTimer* m_pollTimer = nullptr;
    QThread m_thread;
    Worker* m_worker = nullptr;
    std::shared_ptr<struct ScanControl> m_control;
};
