/*
 * Shows a PDF as a scrollable widget: the GUI thread lays out pages, paints finished images and
 * handles input, while other threads draw, measure and search. A document enters through
 * reloadDisplayedDocument(), which starts the workers on its bytes, collects page sizes and calls
 * relayout(). Painting and scrolling then ask for the pages in sight, and images return as queued
 * calls into a cache the next paint reads. Results carry a generation number, so late ones for an
 * abandoned document or find are dropped. Page geometry is kept in points, and relayout() must
 * follow a change of scale, mode or page sizes.
 */
#include "platform/pdf/PDFView.h"

#include "platform/ui/MenuMnemonics.h"
#include "platform/ui/PrintOperation.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The string table that holds the two texts of the password panel.
const QString StringTable = QStringLiteral("OGPDFView");

// One opener for the whole process, made on first use and returned by reference so that
// setURLOpener() can replace it for every view. No lock guards it.
PDFView::URLOpener& urlOpener()
{
    static PDFView::URLOpener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

// Packs page and scale into one number, the page in the upper 32 bits: page 2 at scale key 1500
// gives 2 * 2^32 + 1500 = 8589936092. The image cache and the queue's set of pages on their way
// both use it, so they agree on what the same drawing is.
quint64 cacheKey(int pageIndex, int scaleKey)
{
    // The casts through quint32 come first so that a negative value cannot spread its sign bits
    // into the other half.
    return (quint64(quint32(pageIndex)) << 32) | quint32(scaleKey);
}

// Underscore and apostrophe count as part of a word, so a double click on "don't" takes all of it.
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('\'');
}

// The rectangles of characters [start, end) of a page's text, merged into
// one rectangle per run on a line.
QList<QRectF> rectsForRange(const PDFDocument::PageText& text, int start, int end)
{
    // Both lists are read with the same index, so `text` must hold one box for each character.
    QList<QRectF> rects;
    QRectF run;
    for (int i = std::max(0, start); i < std::min(end, int(text.boxes.size())); ++i) {
        const QRectF box = text.boxes.at(i);
        if (text.text.at(i) == QLatin1Char('\n') || box.isEmpty()) {
            // A line break alone closes a run. Another character without a box, such as a plain
            // separator, is skipped and the run goes on, which is why the words of a line end up
            // under one rectangle.
            if (text.text.at(i) == QLatin1Char('\n') && !run.isNull()) {
                rects.append(run);
                run = QRectF();
            }
            continue;
        }
        if (run.isNull())
            run = box;
        else
            run = run.united(box);
    }
    // The last line of a range usually has no line break after it, so its run is still open here.
    if (!run.isNull())
        rects.append(run);
    return rects;
}

} // namespace

// MARK: workers

// The threads that draw pages. Each opens its own document from the bytes:
// the library's documents may be used by one thread at a time. The threads
// stay for the next document, which they open as soon as it is given: a
// document opened in the view finds them running. The view asks for the
// pages it wants; a newer wish replaces the older one that has not started
// yet. A page counts as on its way from the moment a worker takes it until
// the view has received its image, so that a wish made while the image is
// being delivered does not draw it again.
//
// The workers also measure the pages of a long document for the view, which
// lays it out from its first pages meanwhile.
class PDFRenderQueue
{
public:
    // One page at one scale. The scale key counts thousandths: 1500 is drawn at 1.5 pixels per
    // point.
    struct Job
    {
        int pageIndex;
        int scaleKey;
    };
    // Each result names the document it belongs to: the number given with
    // it to setDocument().
    using Deliver = std::function<void(quint64 generation, int pageIndex, int scaleKey, const QImage& image)>;
    using DeliverSizes = std::function<void(quint64 generation, int firstPage, const QList<QSizeF>& sizes)>;

    PDFRenderQueue(int workers, QObject* receiver, Deliver deliver, DeliverSizes deliverSizes)
        : m_receiver(receiver), m_deliver(std::move(deliver)), m_deliverSizes(std::move(deliverSizes)),
          m_cancel(workers)
    {
        for (int i = 0; i < workers; ++i) {
            // The flag must exist before its thread starts, because run() takes a reference to it
            // at once. The vector got its full length in the initialiser list and is not resized
            // later, so the slots stay where they are.
            m_cancel[i] = std::make_unique<std::atomic<bool>>(false);
            m_threads.emplace_back([this, i] { run(i); });
        }
    }

    // Stops the drawings at hand and waits for every thread. Calls already posted to the receiver
    // are not taken back here; Qt discards them when the receiver itself is destroyed.
    ~PDFRenderQueue()
    {
        {
            // The stop flag is set under the mutex: a worker between testing its wait condition
            // and going to sleep would otherwise miss the wake-up, and join() would wait forever.
            std::lock_guard lock(m_mutex);
            m_stop = true;
            for (auto& cancel : m_cancel)
                *cancel = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads)
            thread.join();
    }

    // The document to draw from now on (no bytes: none). Pages of the one
    // before that are being drawn are given up.
    void setDocument(const QByteArray& data, const QString& password, quint64 generation)
    {
        {
            std::lock_guard lock(m_mutex);
            // An implicitly shared copy: the workers read the same buffer as the caller without
            // the bytes being duplicated.
            m_data = data;
            m_password = password;
            m_generation = generation;
            m_pending.clear();
            // Results of the old generation are thrown away without a call to received(), so
            // nothing else would take their keys out. A key left behind would keep the same page
            // number of the new document from being drawn.
            m_inFlight.clear();
            m_measureFrom = -1;
            m_drewSinceMeasureRequest = false;
            // Set under the same mutex under which the workers clear their flags, so a cancel
            // cannot be overwritten by a worker that is just starting.
            for (auto& cancel : m_cancel)
                *cancel = true;
        }
        m_wake.notify_all();
    }

    // Whether the workers draw from these bytes with this password.
    bool draws(const QByteArray& data, const QString& password) const
    {
        std::lock_guard lock(m_mutex);
        // Comparing the buffer addresses first makes the usual case cheap: copies of one
        // QByteArray share their buffer. The full comparison runs for equal bytes held in
        // different buffers.
        return !m_data.isEmpty() && password == m_password
               && (data.constData() == m_data.constData() || data == m_data);
    }
    bool drawsNothing() const
    {
        std::lock_guard lock(m_mutex);
        return m_data.isEmpty();
    }

    // Replaces the whole list of waiting pages. The order of `jobs` is the order in which they are
    // taken, so the most urgent page belongs in front; an empty list withdraws the earlier wishes.
    void setWanted(const QList<Job>& jobs)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pending.clear();
            for (const Job& job : jobs)
                if (!m_inFlight.contains(cacheKey(job.pageIndex, job.scaleKey)))
                    m_pending.push_back(job);
        }
        m_wake.notify_all();
    }

    // The view received the image of this job.
    void received(int pageIndex, int scaleKey)
    {
        {
            std::lock_guard lock(m_mutex);
            m_inFlight.remove(cacheKey(pageIndex, scaleKey));
        }
        // A measuring request may be waiting for the set of pages on their way to become empty, so
        // the workers have to look again.
        m_wake.notify_all();
    }

    // Measures the pages from `firstPage` on and delivers their sizes in one
    // list: after the page being drawn (the first page of a document comes
    // first), ahead of any drawing not yet started.
    void measureSizes(int firstPage)
    {
        {
            std::lock_guard lock(m_mutex);
            m_measureFrom = firstPage;
            // Reset together with the request, so that a page finished earlier does not count: a
            // page wanted now is drawn before the measuring begins.
            m_drewSinceMeasureRequest = false;
        }
        m_wake.notify_all();
    }

private:
    // The loop of one worker. Each turn does one thing: it opens the current document, measures
    // pages, or draws one page. The choice is made under the mutex and the slow work done without
    // it; afterwards the generation is compared again before a result is posted.
    void run(int worker)
    {
        // Lives on this thread's stack and is used by no other thread, as PDFDocument requires.
        std::unique_ptr<PDFDocument> document;
        quint64 opened = 0; // the generation of `document`
        std::atomic<bool>& cancel = *m_cancel[worker];
        for (;;) {
            Job job{};
            int measureFrom = -1;
            quint64 generation = 0;
            {
                std::unique_lock lock(m_mutex);
                // Measuring may start once a drawing has finished since the request, or when no
                // page is waiting or on its way. The second case matters for a view that asks for
                // no page at all.
                const auto measures = [this] {
                    return m_measureFrom >= 0
                           && (m_drewSinceMeasureRequest || (m_inFlight.isEmpty() && m_pending.empty()));
                };
                // The first worker opens a new document at once, the others
                // when there is something to do: opening it on every thread
                // at once would slow down the first page.
                m_wake.wait(lock, [&] {
                    return m_stop || (worker == 0 && opened != m_generation) || measures() || !m_pending.empty();
                });
                // Tested before anything else, so that a queue being destroyed does not open
                // another document first.
                if (m_stop)
                    return;
                generation = m_generation;
                if (opened != generation) {
                    // Open the new document first, outside the lock.
                    const QByteArray data = m_data;
                    const QString password = m_password;
                    // Cleared while the mutex is still held: a setDocument() that comes after the
                    // unlock sets it again, and the next turn sees the newer generation.
                    cancel = false;
                    lock.unlock();
                    // The old document goes before the new one is parsed, so a worker does not
                    // hold two at a time.
                    document.reset();
                    if (!data.isEmpty()) {
                        auto made = PDFDocument::fromData(data, password);
                        if (made)
                            document = std::move(*made);
                    }
                    // Noted even when opening failed or there were no bytes; otherwise the worker
                    // would try the same bytes again and again. Without a document its jobs count
                    // as failed drawings.
                    opened = generation;
                    continue;
                }
                cancel = false;
                if (measures()) {
                    // Takes the request and leaves -1 in its place in one step under the mutex, so
                    // no second worker measures the same pages.
                    std::swap(measureFrom, m_measureFrom);
                } else {
                    // The list cannot be empty here: the wait ended, the document is the current
                    // one and there is nothing to measure, which leaves a waiting page as the
                    // reason for waking.
                    job = m_pending.front();
                    m_pending.pop_front();
                    m_inFlight.insert(cacheKey(job.pageIndex, job.scaleKey));
                }
            }
            if (measureFrom >= 0) {
                QList<QSizeF> sizes;
                const int count = document ? document->pageCount() : 0;
                // The flag is looked at between pages, so a change of document costs at most the
                // measuring of one more page. A page that cannot be measured contributes an empty
                // size, which keeps each size at its page's position in the list.
                for (int i = measureFrom; i < count && !cancel; ++i)
                    sizes.append(document->pageSize(i).value_or(QSizeF()));
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    return;
                // A list cut short by the cancel flag must not be delivered: pageSizesMeasured()
                // expects sizes up to the last page.
                if (generation == m_generation && !cancel)
                    QMetaObject::invokeMethod(
                        m_receiver,
                        [deliver = m_deliverSizes, generation, measureFrom, sizes] {
                            deliver(generation, measureFrom, sizes);
                        },
                        Qt::QueuedConnection);
                continue;
            }
            // Starts out as an error so that a worker without a document takes the same path as
            // one whose drawing failed.
            std::expected<QImage, Error> image = std::unexpected(Error());
            if (document)
                image = document->renderPage(job.pageIndex, job.scaleKey / 1000.0, &cancel);
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            // m_inFlight is left alone: setDocument() has emptied it, and an equal key in it now
            // would belong to the new document.
            if (generation != m_generation)
                continue; // a page of a document given up
            // Set for a failed drawing as well, so that a first page that cannot be drawn does not
            // hold up the measuring.
            m_drewSinceMeasureRequest = true;
            if (image) {
                // Still on its way until the view has it (received()).
                QMetaObject::invokeMethod(
                    m_receiver,
                    [deliver = m_deliver, generation, job, image = *image] {
                        deliver(generation, job.pageIndex, job.scaleKey, image);
                    },
                    Qt::QueuedConnection);
            } else {
                // No image is delivered and so received() will not be called; taking the key out
                // here lets a later wish ask for the page again.
                m_inFlight.remove(cacheKey(job.pageIndex, job.scaleKey));
            }
            // The flag set above may have made the measuring due, and a sleeping worker does not
            // notice that by itself.
            if (m_measureFrom >= 0)
                m_wake.notify_all();
        }
    }

    // Queued calls run on this object's thread, so the callbacks need no locking of their own
    // against the view.
    QObject* m_receiver;
    Deliver m_deliver;
    DeliverSizes m_deliverSizes;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    // From here to m_stop the members are guarded by m_mutex. Empty bytes mean that there is no
    // document.
    QByteArray m_data;
    QString m_password;
    quint64 m_generation = 0;
    std::deque<Job> m_pending;
    // Keys of the pages a worker has taken and the view has not yet received. A page is never both
    // here and newly added to m_pending by setWanted().
    QSet<quint64> m_inFlight;
    // The first page to measure, or -1 when nothing is asked for.
    int m_measureFrom = -1;
    bool m_drewSinceMeasureRequest = false;
    bool m_stop = false;
    // One per worker: a new document stops each worker's drawing of the old
    // one, and each worker clears its own when it starts on the new one.
    std::vector<std::unique_ptr<std::atomic<bool>>> m_cancel;
    std::vector<std::thread> m_threads;
};

// One find of several terms over every page, on a thread of its own with its
// own document. Destroying it cancels it and waits for the page at hand.
class PDFFindJob
{
public:
    using Matched = std::function<void(const QList<PDFSelection>& matches)>;
    using Ended = std::function<void()>;

    // Starts the thread at once. Bytes, terms and callbacks are copied into it, so the caller's
    // may go; `receiver` is a plain pointer and has to outlive the job.
    PDFFindJob(const QByteArray& data, const QString& password, const QStringList& terms, bool caseInsensitive,
               QObject* receiver, Matched matched, Ended ended)
    {
        m_thread = std::thread([this, data, password, terms, caseInsensitive, receiver, matched, ended] {
            auto document = PDFDocument::fromData(data, password);
            const int count = document ? (*document)->pageCount() : 0;
            for (int page = 0; page < count && !m_cancel; ++page) {
                // Matches are collected per page and posted in one call, ordered by term and then
                // as the search returned them. Pages arrive in ascending order, since one thread
                // posts them all.
                QList<PDFSelection> found;
                for (const QString& term : terms) {
                    for (const QRectF& rect :
                         (*document)->search(page, term, caseInsensitive).value_or(QList<QRectF>())) {
                        PDFSelection match;
                        // Page, rectangle and term are all that search() can tell; no position in
                        // the page's text is filled in.
                        match.pageIndex = page;
                        match.rects = {rect};
                        match.string = term;
                        found.append(match);
                    }
                }
                if (!found.isEmpty() && !m_cancel)
                    QMetaObject::invokeMethod(
                        receiver, [matched, found] { matched(found); }, Qt::QueuedConnection);
            }
            // Also posted when the document could not be opened, so the receiver hears of the end
            // either way. It is queued rather than called directly because the receiver destroys
            // the job in answer, and a thread cannot join itself.
            if (!m_cancel)
                QMetaObject::invokeMethod(receiver, ended, Qt::QueuedConnection);
        });
    }

    ~PDFFindJob()
    {
        // The thread reads this between pages and before each post, so a long search of one page
        // is waited for in join().
        m_cancel = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};

// MARK: the view

PDFView::PDFView(QWidget* parent) : QAbstractScrollArea(parent)
{
    // Lets the selection type travel through queued signal connections and QVariant.
    qRegisterMetaType<PDFSelection>();
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is held, and the cursor would not change
    // over links.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // The cost of an entry is its size in bytes, see pageImageArrived(). At 4 bytes a pixel, a
    // page of 1000 by 1400 pixels takes 5.6 million bytes, so 17 of them fit into this limit of
    // about 100.7 million.
    m_cache.setMaxCost(96LL * 1024 * 1024);
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);
    // Sets the scroll bar policy and empty ranges for a view without a document.
    relayout();
}

PDFView::~PDFView()
{
    // The workers post to this view: stop them before it goes.
    m_findJob.reset();
    m_renderer.reset();
}

void PDFView::setURLOpener(URLOpener opener)
{
    // An empty function puts the desktop's own opener back, so followLink() can call the opener
    // without testing it.
    urlOpener() = opener ? std::move(opener) : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

// Admits four schemes and refuses everything else. A `file` address is turned down, and so is a
// relative one, whose scheme is empty.
bool PDFView::isOpenableLinkURL(const QUrl& url)
{
    if (!url.isValid())
        return false;
    static const QSet<QString> schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
                                       QStringLiteral("mailto")};
    return schemes.contains(url.scheme().toLower());
}

// Makes `document` the one shown and resets what belonged to the old one. The password, the
// selection and the current page are reset before reloadDisplayedDocument(), which passes the
// password to the workers and lays out around the current page.
void PDFView::setDocument(std::shared_ptr<const PDFDocument> document)
{
    if (document == m_document) {
        // Workers started on bytes that did not become the document after all.
        if (m_renderer && !m_renderer->drawsNothing()
            && !(m_displayed && m_renderer->draws(m_displayed->data(), m_password)))
            reloadDisplayedDocument(m_displayed);
        return;
    }
    // The running find reads the old document's bytes. This call waits for its thread to finish
    // the page it is on.
    cancelFind();
    m_document = std::move(document);
    m_password.clear();
    m_highlights.clear();
    m_selection.clear();
    m_currentPage = 0;
    reloadDisplayedDocument(m_document);
    m_history.clear();
    m_historyIndex = -1;
    // pageCount() is valid only after the reload above. A locked document has no pages and so no
    // history yet; reopenWithPassword() starts it later.
    if (pageCount() > 0) {
        m_history.append(HistoryEntry{0, 0});
        m_historyIndex = 0;
    }
    // The signals come last, so that a slot asking the view for pages or history sees the new
    // state.
    emit historyChanged();
    emit documentChanged();
    emit pageChanged(m_currentPage);
}

// Puts `displayed` on screen from its first page. It leaves m_document alone: after a password was
// given, m_displayed is a reopened copy while m_document is still the object passed to
// setDocument().
void PDFView::reloadDisplayedDocument(std::shared_ptr<const PDFDocument> displayed)
{
    m_displayed = std::move(displayed);
    m_pageTexts.clear();
    m_pageSizes.clear();
    // The workers open their documents and draw the first page while this
    // thread measures the pages: at a known scale, the first page is wanted
    // whatever the layout turns out to be. Workers started on these bytes
    // already go on.
    const bool drawing = m_renderer && m_displayed && !m_displayed->isLocked() && m_displayed->pageCount() > 0
                         && m_renderer->draws(m_displayed->data(), m_password);
    // Images already cached are thrown away only when the workers have to start over. Otherwise
    // they show these same bytes and can be painted straight away.
    if (!drawing) {
        m_cache.clear();
        restartRenderer(m_displayed && !m_displayed->isLocked() && m_displayed->pageCount() > 0 ? m_displayed->data()
                                                                                                : QByteArray(),
                        m_password);
        // When the scale follows the view's size it is not known before the pages are measured, so
        // an early drawing could be at the wrong scale.
        if (m_renderer && !m_renderer->drawsNothing() && !m_autoScales)
            m_renderer->setWanted({PDFRenderQueue::Job{0, scaleKey()}});
    }
    // Measuring a page costs the library a page object: a long document is
    // laid out from its first pages, the rest taken to be as large as the
    // last of them until a worker has measured them (pageSizesMeasured).
    const int count = m_displayed ? m_displayed->pageCount() : 0;
    // Leaving pages unmeasured requires workers that have this very document, since nobody else
    // would supply the missing sizes. In all other cases every page is measured here.
    const int measured =
        count > EagerlyMeasuredPages && m_renderer && m_renderer->draws(m_displayed->data(), m_password)
            ? EagerlyMeasuredPages
            : count;
    m_pageSizes.reserve(count);
    for (int i = 0; i < measured; ++i)
        m_pageSizes.append(m_displayed->pageSize(i).value_or(QSizeF()));
    if (measured < count) {
        // Relies on at least one page having been measured, so EagerlyMeasuredPages must not be 0.
        const QSizeF assumed = m_pageSizes.last();
        while (m_pageSizes.size() < count)
            m_pageSizes.append(assumed);
        m_renderer->measureSizes(measured);
    }
    updatePasswordField();
    // The scale has to be settled before relayout(), because applyAutoScale() changes the factor
    // without moving any page.
    if (m_autoScales)
        applyAutoScale();
    relayout();
    // Moves back to the start; a caller that wants to keep the reader's place jumps there
    // afterwards.
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

// Replaces the assumed sizes of a long document by the measured ones, and lays out again only if
// one of them differs.
void PDFView::pageSizesMeasured(int firstPage, const QList<QSizeF>& sizes)
{
    // The list must reach exactly to the last page: with 300 pages measured from page 20 on, it
    // has to hold 280 sizes.
    if (firstPage < 0 || firstPage + sizes.size() != m_pageSizes.size())
        return;
    bool changed = false;
    for (int i = 0; i < sizes.size(); ++i) {
        if (m_pageSizes.at(firstPage + i) != sizes.at(i)) {
            m_pageSizes[firstPage + i] = sizes.at(i);
            changed = true;
        }
    }
    if (!changed)
        return;
    // The reader stays where they are: the same point of the same page at
    // the top of the view.
    const int page = m_currentPage;
    const QRectF before = pageRectInDocument(page);
    // Kept in points because the scale may change below. Scrolled to 1500 with the page's top at
    // 1200 and a scale of 1.5, the offset is 200 points; if the page then starts at 1000 at scale
    // 1.2, the view goes to 1000 + 240 = 1240.
    const double offset = before.isNull() ? 0 : (verticalScrollBar()->value() - before.top()) / m_scaleFactor;
    const double horizontal =
        m_documentSize.width() > 0 ? double(horizontalScrollBar()->value()) / m_documentSize.width() : 0;
    if (m_autoScales)
        applyAutoScale();
    relayout();
    const QRectF after = pageRectInDocument(page);
    if (!after.isNull())
        verticalScrollBar()->setValue(qRound(after.top() + offset * m_scaleFactor));
    horizontalScrollBar()->setValue(qRound(horizontal * m_documentSize.width()));
    updateCurrentPageFromScroll();
}

// Gives the workers a head start on bytes that are still to become a document. If setDocument()
// then brings a document with equal bytes, reloadDisplayedDocument() finds the workers busy with
// them and lets them go on.
void PDFView::beginLoadingDocumentData(const QByteArray& data)
{
    if (data.isEmpty() || (m_renderer && m_renderer->draws(data, QString())))
        return;
    m_cache.clear();
    // The password is empty because setDocument() clears it too; a different one would make
    // draws() fail and the head start would be lost.
    restartRenderer(data, QString());
    if (!m_autoScales)
        m_renderer->setWanted({PDFRenderQueue::Job{0, scaleKey()}});
    viewport()->update();
}

// Gives the workers new bytes under a new generation number, making the queue the first time it is
// needed. Empty bytes leave an existing queue running idle.
void PDFView::restartRenderer(const QByteArray& data, const QString& password)
{
    // Images of an earlier document may still be on their way; a number
    // tells them apart.
    const quint64 generation = ++m_renderGeneration;
    if (!m_renderer) {
        // No threads are started for a view that has had nothing to draw.
        if (data.isEmpty())
            return;
        m_renderer = std::make_unique<PDFRenderQueue>(
            renderWorkerCount(), this,
            [this](quint64 from, int pageIndex, int key, const QImage& image) {
                if (from != m_renderGeneration)
                    return;
                // Reported for every image of the current generation, also one that
                // pageImageArrived() then drops; otherwise the page would count as on its way for
                // good.
                m_renderer->received(pageIndex, key);
                pageImageArrived(pageIndex, key, image);
            },
            [this](quint64 from, int firstPage, const QList<QSizeF>& sizes) {
                if (from == m_renderGeneration)
                    pageSizesMeasured(firstPage, sizes);
            });
    }
    m_renderer->setDocument(data, password, generation);
}

// Opens the same bytes a second time instead of unlocking the open document, because only opening
// with the owner password lifts the restrictions. If the password does not fit, or does not grant
// the permission asked for, the method returns false and the view is unchanged.
bool PDFView::reopenWithPassword(const QString& password, Permission permission)
{
    if (!m_displayed || password.isEmpty())
        return false;
    auto reopened = PDFDocument::fromData(m_displayed->data(), password);
    if (!reopened || (*reopened)->isLocked())
        return false;
    if (permission == Permission::Copy && !(*reopened)->allowsCopying())
        return false;
    if (permission == Permission::Print && !(*reopened)->allowsPrinting())
        return false;
    // Page and lock state are read before the reload, which scrolls to the top and replaces
    // m_displayed.
    const int page = m_currentPage;
    const bool wasLocked = isLocked();
    // Set before the reload, which hands it to the workers; later finds and print runs open their
    // documents with it as well.
    m_password = password;
    const auto selection = m_selection;
    reloadDisplayedDocument(std::shared_ptr<const PDFDocument>(std::move(*reopened)));
    if (!wasLocked) {
        // Same document, other permissions: keep the place and the selection.
        m_selection = selection;
        jumpToPage(page, 0, false);
    } else {
        // While locked there were no pages and no history, so it starts here at the first page.
        m_history = {HistoryEntry{0, 0}};
        m_historyIndex = 0;
        emit historyChanged();
    }
    emit documentChanged();
    return true;
}

bool PDFView::isLocked() const
{
    return m_displayed && m_displayed->isLocked();
}

bool PDFView::allowsCopying() const
{
    // Asks m_displayed rather than m_document, so that rights gained by reopening with a password
    // count.
    return m_displayed && m_displayed->allowsCopying();
}

bool PDFView::allowsPrinting() const
{
    return m_displayed && m_displayed->allowsPrinting();
}

// Counts the laid-out sizes and not the document's pages, so an index below it is valid in
// m_pageSizes. It is 0 without a document and while the document is locked.
int PDFView::pageCount() const
{
    return int(m_pageSizes.size());
}

// MARK: display options

bool PDFView::setDisplayMode(int mode)
{
    // The range test depends on SinglePage being the first and TwoUpContinuous the last of the
    // modes.
    if (mode < SinglePage || mode > TwoUpContinuous)
        return false;
    if (mode != m_displayMode) {
        m_displayMode = mode;
        if (m_autoScales)
            applyAutoScale();
        relayout();
        // The new layout moves every page, so the old scroll value would show another place. No
        // history is recorded, as the reader did not go anywhere.
        jumpToPage(m_currentPage, 0, false);
        emit displayModeChanged(mode);
    }
    // Runs for each accepted mode, also when it was already set.
    displayOptionsDidChange();
    return true;
}

void PDFView::setDisplaysPageBreaks(bool displays)
{
    if (displays != m_displaysPageBreaks) {
        m_displaysPageBreaks = displays;
        // The gap between pages counts in the fitted scale, so that has to be worked out again
        // before the layout.
        if (m_autoScales)
            applyAutoScale();
        relayout();
    }
    displayOptionsDidChange();
}

void PDFView::setDisplaysAsBook(bool asBook)
{
    if (asBook != m_displaysAsBook) {
        m_displaysAsBook = asBook;
        // Shifting the pairs by one page leaves the fitted scale as it is, so a new layout is
        // enough.
        relayout();
    }
    displayOptionsDidChange();
}

void PDFView::setShouldAntiAlias(bool antiAlias)
{
    m_shouldAntiAlias = antiAlias;
    displayOptionsDidChange();
}

bool PDFView::setGreekingThreshold(double threshold)
{
    // NaN and infinities are turned away along with negative numbers.
    if (!std::isfinite(threshold) || threshold < 0)
        return false;
    m_greekingThreshold = threshold;
    displayOptionsDidChange();
    return true;
}

bool PDFView::setScaleFactor(double scale)
{
    // The small tolerance admits a limit that arithmetic has missed by a rounding error.
    if (!std::isfinite(scale) || scale < MinimumScaleFactor - 1e-9 || scale > MaximumScaleFactor + 1e-9)
        return false;
    // A scale set by hand ends the automatic fitting, even when it equals the present one.
    m_autoScales = false;
    if (scale != m_scaleFactor) {
        // The position is kept as a share of the document's height: scrolled to 500 of 2000 is
        // 0.25, which at twice the scale is 1000 of 4000. It must be read before relayout()
        // changes the height.
        const double fraction =
            m_documentSize.height() > 0 ? double(verticalScrollBar()->value()) / m_documentSize.height() : 0;
        m_scaleFactor = scale;
        relayout();
        verticalScrollBar()->setValue(qRound(fraction * m_documentSize.height()));
        emit scaleChanged(scale);
    }
    displayOptionsDidChange();
    return true;
}

void PDFView::setAutoScales(bool autoScales)
{
    // Switching the fitting off leaves the last fitted scale in place.
    m_autoScales = autoScales;
    if (autoScales) {
        applyAutoScale();
        relayout();
    }
    displayOptionsDidChange();
}

// Changes the factor and announces it, but moves nothing: the caller has to call relayout()
// afterwards.
void PDFView::applyAutoScale()
{
    const double fit = std::clamp(sizeToFitScaleFactor(), MinimumScaleFactor, MaximumScaleFactor);
    if (fit != m_scaleFactor) {
        m_scaleFactor = fit;
        emit scaleChanged(fit);
    }
}

// The scale at which the current page fits, or the present scale when none can be computed. The
// continuous modes fit the width alone, the others the whole page. A page 612 points wide with a
// margin of 8, in a view 635 wide with a 15-pixel scroll bar, gives (635 - 15) / 620 = 1.0.
double PDFView::sizeToFitScaleFactor() const
{
    if (m_currentPage < 0 || m_currentPage >= pageCount() || m_displayMode > TwoUpContinuous)
        return m_scaleFactor;
    const QSizeF box = m_pageSizes.at(m_currentPage);
    const bool continuous = m_displayMode == SinglePageContinuous || m_displayMode == TwoUpContinuous;
    const bool twoUp = m_displayMode == TwoUp || m_displayMode == TwoUpContinuous;
    // These margins have to match pageGap(); otherwise the fitted page would come out larger or
    // smaller than the room it gets.
    const double margin = !m_displaysPageBreaks ? 0.0 : continuous ? 8.0 : 16.0;
    double w = box.width() + margin;
    // The other page of the row is taken to be as wide as the current one.
    if (twoUp)
        w *= 2;
    double fit;
    if (continuous) {
        fit = (width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent)) / w;
    } else {
        const double h = box.height() + margin;
        fit = std::min(height() / h, width() / w);
    }
    // An empty page box divides by zero, and a view narrower than its scroll
    // bar gives a negative width: neither is a scale.
    if (!std::isfinite(fit) || fit <= 0 || box.isEmpty())
        return m_scaleFactor;
    return fit;
}

void PDFView::zoomIn()
{
    // The last step is cut to the limit, since setScaleFactor() would refuse a value beyond it.
    if (canZoomIn())
        setScaleFactor(std::min(MaximumScaleFactor, m_scaleFactor * ZoomStep));
}

void PDFView::zoomOut()
{
    if (canZoomOut())
        setScaleFactor(std::max(MinimumScaleFactor, m_scaleFactor / ZoomStep));
}

// MARK: layout

double PDFView::pageGap() const
{
    // The result is in points; callers multiply it by the scale, so gaps grow with the pages.
    if (!m_displaysPageBreaks)
        return 0;
    const bool continuous = m_displayMode == SinglePageContinuous || m_displayMode == TwoUpContinuous;
    return continuous ? 8.0 : 16.0;
}

// Groups the pages as they stand side by side. Five pages in a two-page mode give {0,1}, {2,3},
// {4}; as a book the first stands alone: {0}, {1,2}, {3,4}.
QList<PDFView::Row> PDFView::rows() const
{
    QList<Row> result;
    const int count = pageCount();
    const bool twoUp = m_displayMode == TwoUp || m_displayMode == TwoUpContinuous;
    int i = 0;
    if (twoUp && m_displaysAsBook && count > 0) {
        result.append(Row{{0}});
        i = 1;
    }
    for (; i < count;) {
        Row row{{i}};
        if (twoUp && i + 1 < count)
            row.pages.append(i + 1);
        i += int(row.pages.size());
        result.append(row);
    }
    return result;
}

// The row rows() puts a page in, computed directly; the two must change together. As a book, pages
// 3 and 4 give (3+1)/2 and (4+1)/2, both 2.
int PDFView::rowOfPage(int pageIndex) const
{
    const bool twoUp = m_displayMode == TwoUp || m_displayMode == TwoUpContinuous;
    if (!twoUp)
        return pageIndex;
    if (m_displaysAsBook)
        return pageIndex == 0 ? 0 : (pageIndex + 1) / 2;
    return pageIndex / 2;
}

// Computes the rectangle of every page shown, the document's size in pixels and the scroll ranges
// from the page sizes, the scale and the mode.
void PDFView::relayout()
{
    // Setting the ranges below can show or hide a scroll bar, which resizes the viewport and leads
    // back here through resizeEvent().
    if (m_relayingOut)
        return;
    const bool continuous = m_displayMode == SinglePageContinuous || m_displayMode == TwoUpContinuous;
    // In the continuous modes the fitted width leaves room for the scroll bar
    // whether or not it is needed, so fitting never makes it come and go.
    const Qt::ScrollBarPolicy policy = continuous ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
    if (verticalScrollBarPolicy() != policy) {
        setVerticalScrollBarPolicy(policy);
        // The viewport takes its new width now, not at the next turn of the
        // event loop: the layout below measures it.
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(this, &request);
        if (m_autoScales)
            applyAutoScale();
    }
    m_relayingOut = true;
    // Pages that are not placed keep a null rectangle, and the painting and hit testing skip
    // those.
    m_pageRects = QList<QRectF>(pageCount());
    const double s = m_scaleFactor;
    const double g = pageGap();
    const QList<Row> allRows = rows();
    double y = 0;
    double widest = 0;
    struct Placed
    {
        int page;
        double x, y, w, h;
    };
    QList<QPair<double, QList<Placed>>> placedRows; // row width, pages
    const int currentRow = rowOfPage(m_currentPage);
    for (int r = 0; r < allRows.size(); ++r) {
        // The paged modes place the current row alone. The height is not advanced for the skipped
        // rows, so this one starts at the top.
        if (!continuous && r != currentRow)
            continue;
        double x = 0;
        double rowHeight = 0;
        QList<Placed> placed;
        for (int page : allRows.at(r).pages) {
            const QSizeF size = m_pageSizes.at(page);
            const double slotW = (size.width() + g) * s;
            const double slotH = (size.height() + g) * s;
            // Half of the gap goes on each side of a page. At scale 1 with a gap of 8, pages of
            // 792 points start at 4 and at 804, which leaves 8 pixels between them.
            placed.append(Placed{page, x + g / 2 * s, y + g / 2 * s, size.width() * s, size.height() * s});
            x += slotW;
            rowHeight = std::max(rowHeight, slotH);
        }
        widest = std::max(widest, x);
        placedRows.append({x, placed});
        y += rowHeight;
    }
    // Narrower rows are centred in a second pass, because the widest row is not known until all
    // are placed.
    for (const auto& [rowWidth, placed] : placedRows)
        for (const Placed& p : placed)
            m_pageRects[p.page] = QRectF(p.x + (widest - rowWidth) / 2, p.y, p.w, p.h);
    // Rounded up so that the last fraction of a pixel can still be scrolled to.
    m_documentSize = QSize(int(std::ceil(widest)), int(std::ceil(y)));
    // The room the pages get, decided here rather than by trying: a bar
    // shown only because the other one took room would stay for good.
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    QSize area = contentsRect().size();
    bool vertical = policy == Qt::ScrollBarAlwaysOn || m_documentSize.height() > area.height();
    bool horizontal = m_documentSize.width() > area.width() - (vertical ? extent : 0);
    // One bar can make the other necessary. A document of 810 by 590 in an area of 800 by 600 with
    // 15-pixel bars is too wide; the horizontal bar leaves 585 of height, so the vertical one is
    // needed too.
    vertical = vertical || m_documentSize.height() > area.height() - (horizontal ? extent : 0);
    horizontal = m_documentSize.width() > area.width() - (vertical ? extent : 0);
    area -= QSize(vertical ? extent : 0, horizontal ? extent : 0);
    horizontalScrollBar()->setRange(0, std::max(0, m_documentSize.width() - area.width()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setRange(0, std::max(0, m_documentSize.height() - area.height()));
    verticalScrollBar()->setPageStep(area.height());
    m_relayingOut = false;
    if (m_passwordPanel)
        m_passwordPanel->setGeometry(viewport()->rect());
    viewport()->update();
}

// Where the document's top left corner lies in the viewport: centred along a direction in which
// the document is smaller, moved by the scroll value otherwise.
QPoint PDFView::documentOrigin() const
{
    const QSize area = viewport()->size();
    const int x = m_documentSize.width() < area.width() ? (area.width() - m_documentSize.width()) / 2
                                                        : -horizontalScrollBar()->value();
    const int y = m_documentSize.height() < area.height() ? (area.height() - m_documentSize.height()) / 2
                                                          : -verticalScrollBar()->value();
    return QPoint(x, y);
}

QRectF PDFView::pageRectInDocument(int pageIndex) const
{
    // A null rectangle stands both for an index out of range and for a page that is not laid out.
    return pageIndex >= 0 && pageIndex < m_pageRects.size() ? m_pageRects.at(pageIndex) : QRectF();
}

QRectF PDFView::pageRectInViewport(int pageIndex) const
{
    const QRectF rect = pageRectInDocument(pageIndex);
    return rect.isNull() ? rect : rect.translated(documentOrigin());
}

// Finds the page under the point, or else the nearest one, and returns the point in that page's
// points. The result can lie outside the page, so callers interested in real hits test the page's
// rectangle as well. With no page laid out the index is -1.
QPointF PDFView::convertViewportPointToPage(const QPointF& point, int* pageIndex) const
{
    int found = -1;
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < m_pageRects.size(); ++i) {
        const QRectF rect = pageRectInViewport(i);
        if (rect.isNull())
            continue;
        if (rect.contains(point)) {
            found = i;
            break;
        }
        const double dy = point.y() < rect.top() ? rect.top() - point.y() : std::max(0.0, point.y() - rect.bottom());
        const double dx = point.x() < rect.left() ? rect.left() - point.x() : std::max(0.0, point.x() - rect.right());
        // Vertical distance weighs a thousand times more: a page 900 pixels to the side scores 900
        // and wins over one 3 pixels above and 40 aside, which scores 3040.
        if (dy * 1000 + dx < best) {
            best = dy * 1000 + dx;
            found = i;
        }
    }
    if (pageIndex)
        *pageIndex = found;
    if (found < 0)
        return {};
    const QRectF rect = pageRectInViewport(found);
    return (point - rect.topLeft()) / m_scaleFactor;
}

void PDFView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (m_autoScales)
        applyAutoScale();
    relayout();
}

void PDFView::scrollContentsBy(int, int)
{
    // The base class is not called and no pixels are shifted; the whole viewport is painted anew
    // from the cached images.
    updateCurrentPageFromScroll();
    viewport()->update();
    // The workers start on the pages now in sight while this thread paints
    // them blank.
    requestVisiblePages();
}

void PDFView::updateCurrentPageFromScroll()
{
    const bool continuous = m_displayMode == SinglePageContinuous || m_displayMode == TwoUpContinuous;
    // In the paged modes the current page decides what is laid out, and scrolling within it must
    // not change it.
    if (!continuous || pageCount() == 0)
        return;
    // The page under a point a quarter down the view is the one being read.
    const double probe = verticalScrollBar()->value() + viewport()->height() / 4.0;
    int page = m_currentPage;
    for (int i = 0; i < m_pageRects.size(); ++i) {
        const QRectF rect = m_pageRects.at(i);
        const double gap = pageGap() * m_scaleFactor;
        // The limits reach into the gaps, so a probe between two pages still finds one. The first
        // match wins, which is the left page of a row whose pages start level; without a match the
        // page stays.
        if (probe >= rect.top() - gap && probe < rect.bottom() + gap / 2) {
            page = i;
            break;
        }
    }
    setCurrentPage(page);
}

void PDFView::setCurrentPage(int pageIndex)
{
    if (pageIndex == m_currentPage)
        return;
    m_currentPage = pageIndex;
    emit pageChanged(pageIndex);
}

// MARK: pages and history

bool PDFView::canGoToNextPage() const
{
    // Compared by row, so in a two-page mode either page of the last row has no next page.
    return pageCount() > 0 && rowOfPage(m_currentPage) < rowOfPage(pageCount() - 1);
}

void PDFView::goToNextPage()
{
    if (!canGoToNextPage())
        return;
    const QList<Row> all = rows();
    goToPage(all.at(rowOfPage(m_currentPage) + 1).pages.first());
}

void PDFView::goToPreviousPage()
{
    if (!canGoToPreviousPage())
        return;
    const int row = rowOfPage(m_currentPage);
    // No row comes before the first one: a reader on its second page goes to page 0.
    if (row == 0) {
        goToPage(0);
        return;
    }
    goToPage(rows().at(row - 1).pages.first());
}

// A jump the reader asked for: unlike goBack() and goForward(), it adds a history entry. An index
// out of range is ignored.
void PDFView::goToPage(int pageIndex)
{
    if (pageIndex < 0 || pageIndex >= pageCount())
        return;
    jumpToPage(pageIndex, 0, true);
}

void PDFView::recordHistoryEntry()
{
    if (m_historyIndex < 0)
        return;
    // The place left behind is where back returns to.
    const QRectF rect = pageRectInDocument(m_currentPage);
    // Overwrites the current entry instead of adding one. The offset is divided by the scale, so
    // it still holds after zooming.
    m_history[m_historyIndex] =
        HistoryEntry{m_currentPage, rect.isNull() ? 0 : (verticalScrollBar()->value() - rect.top()) / m_scaleFactor};
}

// Every change of page by command ends here. `offsetInPoints` counts down from the top of the
// page; `recordHistory` is false for moves that are not new jumps, such as going back or changing
// the display mode.
void PDFView::jumpToPage(int pageIndex, double offsetInPoints, bool recordHistory)
{
    if (pageIndex < 0 || pageIndex >= pageCount())
        return;
    if (recordHistory && m_historyIndex >= 0) {
        recordHistoryEntry();
        // Drops the entries ahead: with A, B, C and the reader on B, a jump to D leaves A, B, D.
        m_history.resize(m_historyIndex + 1);
        m_history.append(HistoryEntry{pageIndex, offsetInPoints});
        m_historyIndex = int(m_history.size()) - 1;
        emit historyChanged();
    }
    const bool continuous = m_displayMode == SinglePageContinuous || m_displayMode == TwoUpContinuous;
    const int previous = m_currentPage;
    // Set early because the fitting and the layout go by the current page. The old value is put
    // back below, so that setCurrentPage() notices the change and emits its signal.
    m_currentPage = pageIndex;
    if (!continuous) {
        if (m_autoScales)
            applyAutoScale();
        relayout();
    }
    const QRectF rect = pageRectInDocument(pageIndex);
    // The upper half of the gap belongs to the page's slot, so the jump shows the page with its
    // margin above.
    const double gap = pageGap() * m_scaleFactor / 2;
    verticalScrollBar()->setValue(qRound(rect.top() - gap + offsetInPoints * m_scaleFactor));
    m_currentPage = previous;
    setCurrentPage(pageIndex);
    viewport()->update();
}

void PDFView::goBack()
{
    if (!canGoBack())
        return;
    // Updates the entry being left, so that goForward() leads back to this spot. The later entries
    // stay, since the jump does not record.
    recordHistoryEntry();
    --m_historyIndex;
    const HistoryEntry entry = m_history.at(m_historyIndex);
    jumpToPage(entry.pageIndex, entry.offset, false);
    emit historyChanged();
}

void PDFView::goForward()
{
    if (!canGoForward())
        return;
    recordHistoryEntry();
    ++m_historyIndex;
    const HistoryEntry entry = m_history.at(m_historyIndex);
    jumpToPage(entry.pageIndex, entry.offset, false);
    emit historyChanged();
}

// MARK: drawing

void PDFView::setRenderCacheLimit(qint64 bytes)
{
    // QCache gives up an entry that costs more than its limit, so with the smallest limit of 1 no
    // image is kept.
    m_cache.setMaxCost(std::max<qint64>(bytes, 1));
}

bool PDFView::hasPageImage(int pageIndex) const
{
    // Looks at the present scale only; an image of the page at another scale does not count.
    return m_cache.contains(cacheKey(pageIndex, scaleKey()));
}

void PDFView::pageImageArrived(int pageIndex, int key, const QImage& image)
{
    if (pageIndex < 0 || pageIndex >= pageCount())
        return;
    // The cache owns the new object and may delete it during this very call if it is larger than
    // the limit, so the pointer is not kept. The QImage copy shares its pixels with the delivered
    // one.
    m_cache.insert(cacheKey(pageIndex, key), new QImage(image), image.sizeInBytes());
    // An image made for an earlier scale is stored, in case the reader returns to it, but calls
    // for no repaint.
    if (key == scaleKey() && pageRectInViewport(pageIndex).intersects(viewport()->rect()))
        viewport()->update(pageRectInViewport(pageIndex).toAlignedRect());
}

// Tells the workers which pages to draw next, the visible ones first. Each call replaces the
// earlier wish, so pages scrolled past are no longer waited for.
void PDFView::requestVisiblePages()
{
    // The workers may have been given bytes that are not yet the displayed document; page numbers
    // of this one would mean nothing to them.
    if (!m_renderer || !m_displayed || !m_renderer->draws(m_displayed->data(), m_password))
        return;
    const QRectF visible = viewport()->rect();
    QList<int> shown;
    for (int i = 0; i < m_pageRects.size(); ++i)
        if (!m_pageRects.at(i).isNull() && pageRectInViewport(i).intersects(visible))
            shown.append(i);
    QList<int> wanted = shown;
    const int key = scaleKey();
    // The neighbours too, so that paging and scrolling find them ready: two
    // pages (rows) on either side, so that every worker has a page to draw
    // while the reader moves on. Only the first pages of a document just
    // opened have the machine to themselves.
    if (!shown.isEmpty() && !m_cache.isEmpty()) {
        const bool twoUp = m_displayMode == TwoUp || m_displayMode == TwoUpContinuous;
        const int reach = twoUp ? 4 : 2;
        // Following and preceding pages take turns, nearest first: with 4 and 5 visible and a
        // reach of 2, the order is 4, 5, 6, 3, 7, 2.
        for (int n = 1; n <= reach; ++n) {
            if (shown.last() + n < pageCount())
                wanted.append(shown.last() + n);
            if (shown.first() - n >= 0)
                wanted.append(shown.first() - n);
        }
    }
    QList<PDFRenderQueue::Job> jobs;
    for (int page : wanted)
        if (!m_cache.contains(cacheKey(page, key)))
            jobs.append(PDFRenderQueue::Job{page, key});
    m_renderer->setWanted(jobs);
}

// Paints from the cache and never waits for a worker: a page without an image appears as white
// paper, and its arrival triggers another paint.
void PDFView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    // The viewport does not fill its own background, so the area around the pages has to be
    // painted here.
    painter.fillRect(event->rect(), palette().color(QPalette::Dark));
    if (!m_displayed || isLocked())
        return;
    const QRectF visible = viewport()->rect();
    const QColor selectionColor = [this] {
        QColor color = palette().color(QPalette::Highlight);
        color.setAlpha(110);
        return color;
    }();
    QList<int> painted;
    for (int i = 0; i < m_pageRects.size(); ++i) {
        if (m_pageRects.at(i).isNull())
            continue;
        const QRectF rect = pageRectInViewport(i);
        if (!rect.intersects(visible))
            continue;
        const QRect pixels = rect.toAlignedRect();
        if (m_displaysPageBreaks) {
            // The shadow shows only along the right and bottom edges:
            // blending the whole page behind it would cost a page of pixels.
            const QColor shadow(0, 0, 0, 60);
            painter.fillRect(QRect(pixels.right() + 1, pixels.top() + 2, 2, pixels.height()), shadow);
            painter.fillRect(QRect(pixels.left() + 2, pixels.bottom() + 1, pixels.width() - 2, 2), shadow);
        }
        const QImage* image = m_cache.object(cacheKey(i, scaleKey()));
        // Rounding outwards can make the pixel rectangle larger than the image: a page 612 wide at
        // x = 10.5 covers 10 to 623, which is 613 pixels. White beneath it keeps the dark
        // background from showing at the edge.
        if (!image || image->width() < pixels.width() || image->height() < pixels.height())
            painter.fillRect(pixels, Qt::white);
        if (image) {
            painter.drawImage(pixels.topLeft(), *image);
            painted.append(i);
        }
        painter.save();
        painter.translate(rect.topLeft());
        // From here to restore() one unit is one point of the page, so highlight and selection
        // rectangles can be drawn as they are.
        painter.scale(m_scaleFactor, m_scaleFactor);
        painter.setPen(Qt::NoPen);
        for (const PDFSelection& highlight : m_highlights) {
            if (highlight.pageIndex != i)
                continue;
            QColor color = highlight.color.isValid() ? highlight.color : QColor(255, 235, 0);
            // The opacity is capped so that text stays readable under the highlight; a fainter
            // colour keeps its own value.
            color.setAlpha(std::min(color.alpha(), 140));
            for (const QRectF& r : highlight.rects)
                painter.fillRect(r, color);
        }
        for (const PDFSelection& piece : m_selection)
            if (piece.pageIndex == i)
                for (const QRectF& r : piece.rects)
                    painter.fillRect(r, selectionColor);
        painter.restore();
    }
    // Closed before the signals below go out, so that no slot runs while the viewport is being
    // painted.
    painter.end();
    requestVisiblePages();
    // Announces pages whose image was drawn, not those shown as blank paper.
    for (int page : painted)
        emit pagePainted(page);
}

// MARK: selection

const PDFDocument::PageText& PDFView::pageText(int pageIndex) const
{
    // Reads a page's text once and keeps it; a page that fails is kept as empty text and not tried
    // again. The reference points into m_pageTexts, which reloadDisplayedDocument() clears, so it
    // must not be held across a change of document.
    auto it = m_pageTexts.find(pageIndex);
    if (it == m_pageTexts.end())
        it = m_pageTexts.insert(
            pageIndex, m_displayed ? m_displayed->pageTextWithBoxes(pageIndex).value_or(PDFDocument::PageText())
                                   : PDFDocument::PageText());
    return *it;
}

// Builds the selection of `length` characters from `start`, cut to the page's text: 5 characters
// from 8 on a page of 10 give a length of 2. A page out of range or a length of 0 or less gives an
// empty selection.
PDFSelection PDFView::selectionForRange(int pageIndex, int start, int length) const
{
    PDFSelection selection;
    if (pageIndex < 0 || pageIndex >= pageCount() || length <= 0)
        return selection;
    const PDFDocument::PageText& text = pageText(pageIndex);
    start = std::clamp(start, 0, int(text.text.size()));
    const int end = std::clamp(start + length, 0, int(text.text.size()));
    selection.pageIndex = pageIndex;
    selection.start = start;
    selection.length = end - start;
    selection.string = text.text.mid(start, end - start);
    selection.rects = rectsForRange(text, start, end);
    return selection;
}

void PDFView::setSelection(const QList<PDFSelection>& selection)
{
    // Empty pieces are left out, so an empty list reliably means that nothing is selected; copy()
    // and findString() depend on that.
    m_selection.clear();
    for (const PDFSelection& piece : selection)
        if (!piece.isEmpty())
            m_selection.append(piece);
    viewport()->update();
    emit selectionChanged();
}

QString PDFView::selectedString() const
{
    QStringList pieces;
    for (const PDFSelection& piece : m_selection)
        pieces.append(piece.string);
    // One piece per page, so a line break separates the text of different pages.
    return pieces.join(QLatin1Char('\n'));
}

void PDFView::selectAll()
{
    // Reads the text of each page not read before, on this thread.
    QList<PDFSelection> all;
    for (int i = 0; i < pageCount(); ++i)
        all.append(selectionForRange(i, 0, int(pageText(i).text.size())));
    setSelection(all);
}

bool PDFView::copy()
{
    // The document's permission is tested here, so the key shortcut obeys it too.
    if (!allowsCopying() || m_selection.isEmpty())
        return false;
    QApplication::clipboard()->setText(selectedString());
    return true;
}

// The text position nearest to a point: 0 is before the first character, the text's length after
// the last. The row counts before the column, by the same weighting as in
// convertViewportPointToPage(). A page without boxes gives 0.
int PDFView::caretAt(int pageIndex, const QPointF& point) const
{
    const PDFDocument::PageText& text = pageText(pageIndex);
    int best = -1;
    double bestScore = std::numeric_limits<double>::max();
    for (int i = 0; i < text.boxes.size(); ++i) {
        const QRectF box = text.boxes.at(i);
        if (box.isEmpty())
            continue;
        const double dy = point.y() < box.top() ? box.top() - point.y() : std::max(0.0, point.y() - box.bottom());
        const double dx = point.x() < box.left() ? box.left() - point.x() : std::max(0.0, point.x() - box.right());
        const double score = dy * 1000 + dx;
        if (score < bestScore) {
            bestScore = score;
            best = i;
        }
    }
    if (best < 0)
        return 0;
    // The half of the character that was hit decides: on the left half of character 4 the caret is
    // 4, on the right half 5.
    return point.x() < text.boxes.at(best).center().x() ? best : best + 1;
}

void PDFView::selectWordOrLineAt(const QPoint& viewportPoint, bool line)
{
    int page = -1;
    const QPointF inPage = convertViewportPointToPage(viewportPoint, &page);
    if (page < 0)
        return;
    const QString& text = pageText(page).text;
    if (text.isEmpty())
        return;
    // The caret may stand behind the last character, where there is nothing to read.
    int at = std::clamp(caretAt(page, inPage), 0, int(text.size()) - 1);
    // A click on the right half of a word's last letter puts the caret on what follows: in "cat "
    // it is 3, the space. Stepping back to 2 selects the word that was clicked.
    if (at > 0 && !isWordCharacter(text.at(at)) && isWordCharacter(text.at(at - 1)))
        --at;
    int start = at;
    int end = at + 1;
    if (line) {
        while (start > 0 && text.at(start - 1) != QLatin1Char('\n'))
            --start;
        while (end < text.size() && text.at(end) != QLatin1Char('\n'))
            ++end;
        if (end - start == 1 && text.at(start) == QLatin1Char('\n'))
            return;
    } else if (isWordCharacter(text.at(at))) {
        while (start > 0 && isWordCharacter(text.at(start - 1)))
            --start;
        while (end < text.size() && isWordCharacter(text.at(end)))
            ++end;
    }
    setSelection({selectionForRange(page, start, end - start)});
    // Moving on with the button held extends the selection from the start of this word or line.
    m_dragPage = page;
    m_dragAnchor = start;
}

void PDFView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_displayed || isLocked()) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const QPoint position = event->position().toPoint();
    // A press soon after a double click at the same place is a triple click.
    if (m_lastDoubleClick.isValid() && m_lastDoubleClick.elapsed() < QApplication::doubleClickInterval()
        && (position - m_lastDoubleClickPosition).manhattanLength() < QApplication::startDragDistance() * 2) {
        // Used up, so that a fourth press counts as an ordinary click again.
        m_lastDoubleClick.invalidate();
        selectWordOrLineAt(position, true);
        return;
    }
    int page = -1;
    const QPointF inPage = convertViewportPointToPage(position, &page);
    m_pressedLinks.clear();
    // The nearest page is found even for a point beside it, so the press has to lie within the
    // page before its links are considered.
    if (page >= 0 && pageRectInViewport(page).contains(position))
        for (const PDFDocument::Link& link : m_displayed->links(page).value_or(QList<PDFDocument::Link>()))
            if (link.area.contains(inPage))
                m_pressedLinks.append(link);
    // The fixed end of a selection that a following drag may make. The links found above are
    // followed on release, and only if no drag came between.
    m_dragPage = page;
    m_dragAnchor = page >= 0 ? caretAt(page, inPage) : -1;
    m_dragging = false;
    clearSelection();
}

void PDFView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton)) {
        int page = -1;
        const QPointF inPage = convertViewportPointToPage(position, &page);
        bool overLink = false;
        if (page >= 0 && m_displayed && !isLocked() && pageRectInViewport(page).contains(position))
            for (const PDFDocument::Link& link : m_displayed->links(page).value_or(QList<PDFDocument::Link>()))
                overLink = overLink || link.area.contains(inPage);
        viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
        return;
    }
    if (m_dragPage < 0 || m_dragAnchor < 0)
        return;
    // Any move with the button held makes this a drag, and the link under the press is then no
    // longer followed.
    m_dragging = true;
    m_pressedLinks.clear();
    // Past the top or bottom edge the pages scroll along, so that a drag can
    // reach text that was out of sight when it began.
    const int height = viewport()->height();
    if (position.y() < 0 || position.y() >= height) {
        QScrollBar* bar = verticalScrollBar();
        // Scrolls by the distance past the edge, so pulling further scrolls faster: 12 pixels
        // above the top moves 12 up, and y = 610 in a view 600 high moves 11 down.
        bar->setValue(bar->value() + (position.y() < 0 ? position.y() : position.y() - height + 1));
    }
    int page = -1;
    // Converted after the scrolling, so the caret belongs to the page that is under the pointer
    // now.
    const QPointF inPage = convertViewportPointToPage(position, &page);
    if (page < 0) {
        page = m_dragPage;
    }
    const int caret =
        page == m_dragPage
            ? caretAt(m_dragPage, (QPointF(position) - pageRectInViewport(m_dragPage).topLeft()) / m_scaleFactor)
            : caretAt(page, inPage);
    setSelection(selectionBetween(m_dragPage, m_dragAnchor, page, caret));
}

QList<PDFSelection> PDFView::selectionBetween(int anchorPage, int anchor, int page, int caret) const
{
    // From the earlier end to the later one: the rest of the first page, the
    // pages between whole, and the last page up to the caret.
    if (page < anchorPage || (page == anchorPage && caret < anchor)) {
        // After the swap the anchor is the earlier end whichever way the drag went: from character
        // 20 of page 3 back to character 5 of page 1 gives page 1 from 5 on, all of page 2, and
        // page 3 up to 20.
        std::swap(anchorPage, page);
        std::swap(anchor, caret);
    }
    // With the caret on the anchor the length is 0 and the piece empty; setSelection() then leaves
    // it out.
    if (page == anchorPage)
        return {selectionForRange(page, anchor, caret - anchor)};
    QList<PDFSelection> pieces;
    pieces.append(selectionForRange(anchorPage, anchor, int(pageText(anchorPage).text.size()) - anchor));
    for (int between = anchorPage + 1; between < page; ++between)
        pieces.append(selectionForRange(between, 0, int(pageText(between).text.size())));
    pieces.append(selectionForRange(page, 0, caret));
    return pieces;
}

void PDFView::mouseReleaseEvent(QMouseEvent* event)
{
    // Where links overlap, the first one in the document's list is followed.
    if (event->button() == Qt::LeftButton && !m_dragging && !m_pressedLinks.isEmpty())
        followLink(m_pressedLinks.first());
    m_pressedLinks.clear();
    m_dragging = false;
    event->accept();
}

void PDFView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_displayed || isLocked())
        return;
    // The release that ends a double click must not follow a link.
    m_pressedLinks.clear();
    selectWordOrLineAt(event->position().toPoint(), false);
    // mousePressEvent() measures from here whether the next press makes a triple click.
    m_lastDoubleClick.start();
    m_lastDoubleClickPosition = event->position().toPoint();
}

void PDFView::followLink(const PDFDocument::Link& link)
{
    // A target page takes precedence over the address, which is used when the link names no page.
    if (link.pageIndex >= 0) {
        goToPage(link.pageIndex);
        return;
    }
    const QUrl url(link.uri);
    // The scheme is tested first, so the opener is not asked about an address that was refused. A
    // refusal and a failed opening sound the same.
    if (!isOpenableLinkURL(url) || !urlOpener()(url))
        ui::beep();
}

void PDFView::keyPressEvent(QKeyEvent* event)
{
    // Page-turning keys act in the paged modes alone, and Right, Left, Page Up and Page Down turn
    // the page only from the matching end of the scroll range. Until then they scroll within the
    // page through the base class.
    const bool continuous = m_displayMode == SinglePageContinuous || m_displayMode == TwoUpContinuous;
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->key() == Qt::Key_Home && !continuous) {
        goToFirstPage();
    } else if (event->key() == Qt::Key_End && !continuous) {
        goToLastPage();
    } else if ((event->key() == Qt::Key_Right || event->key() == Qt::Key_PageDown) && !continuous
               && verticalScrollBar()->value() >= verticalScrollBar()->maximum()) {
        goToNextPage();
    } else if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_PageUp) && !continuous
               && verticalScrollBar()->value() <= verticalScrollBar()->minimum()) {
        goToPreviousPage();
    } else {
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void PDFView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = menuForEvent(event);
    if (!menu)
        return;
    // The menu deletes itself when closed, so menuForEvent() has to return one made with new for
    // this event. popup() returns at once, while the menu is still open.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    ui::MenuMnemonics::manage(menu);
    menu->popup(event->globalPos());
    event->accept();
}

QMenu* PDFView::menuForEvent(QContextMenuEvent*)
{
    return nullptr;
}

// MARK: find

bool PDFView::findString(const QString& string, bool caseInsensitive, bool backwards, bool wrap)
{
    // Selects the next match after the selection, or without one from the current page on, and
    // scrolls to it. As the match becomes the selection, calling again moves on to the following
    // one. Without `wrap` the search ends at the document's last or first page.
    const int count = pageCount();
    if (string.isEmpty() || count == 0)
        return false;
    const Qt::CaseSensitivity sensitivity = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    int page = m_currentPage;
    int from = backwards ? -1 : 0; // -1: from the end of the page
    if (!m_selection.isEmpty()) {
        const PDFSelection& anchor = backwards ? m_selection.first() : m_selection.last();
        page = anchor.pageIndex;
        // Forwards the search starts behind the selection, backwards it has to end before it.
        from = backwards ? anchor.start : anchor.start + anchor.length;
    }
    // One step more than there are pages: after wrapping round, the starting page is searched
    // again for what lies on the other side of the anchor. Starting on page 1 of 3, the pages are
    // 1, 2, 0, 1.
    for (int step = 0; step <= count; ++step) {
        const QString& text = pageText(page).text;
        int at = -1;
        if (backwards) {
            const int limit = from < 0 ? int(text.size()) : from;
            if (limit > 0)
                at = text.lastIndexOf(string, limit - 1, sensitivity);
            // A match must end before the anchor too.
            while (at >= 0 && from >= 0 && at + string.size() > from && at > 0)
                at = text.lastIndexOf(string, at - 1, sensitivity);
            // Left over when the match at position 0 still reaches past the anchor; the loop stops
            // there because searching from -1 would mean from the end of the text.
            if (at >= 0 && from >= 0 && at + string.size() > from)
                at = -1;
        } else {
            at = text.indexOf(string, from, sensitivity);
        }
        if (at >= 0) {
            const PDFSelection found = selectionForRange(page, at, int(string.size()));
            setSelection({found});
            scrollToSelection(found);
            return true;
        }
        if (backwards) {
            if (page == 0 && !wrap)
                return false;
            // Adding the count keeps the remainder from going negative: from page 0 of 3 it gives
            // 2.
            page = (page - 1 + count) % count;
            from = -1;
        } else {
            if (page == count - 1 && !wrap)
                return false;
            page = (page + 1) % count;
            from = 0;
        }
    }
    return false;
}

void PDFView::scrollToSelection(const PDFSelection& selection)
{
    if (selection.isEmpty())
        return;
    QRectF bounds;
    for (const QRectF& r : selection.rects)
        bounds = bounds.isNull() ? r : bounds.united(r);
    const QRectF visibleInViewport = pageRectInViewport(selection.pageIndex);
    // The selection's bounds in viewport pixels, from the page's corner and the scale.
    const QRectF target(visibleInViewport.topLeft() + bounds.topLeft() * m_scaleFactor, bounds.size() * m_scaleFactor);
    if (selection.pageIndex != m_currentPage || !viewport()->rect().contains(target.toAlignedRect())) {
        // A find result is a jump: back returns to where the reader was.
        jumpToPage(selection.pageIndex, std::max(0.0, bounds.top() - 36), true);
    }
}

// Highlights are kept apart from the selection: copying and finding do not look at them.
void PDFView::setHighlightedSelections(const QList<PDFSelection>& selections)
{
    m_highlights = selections;
    viewport()->update();
}

void PDFView::beginFindStrings(const QStringList& terms, bool caseInsensitive)
{
    cancelFind();
    if (!m_displayed || isLocked()) {
        return;
    }
    // The number is bound into both callbacks, so results posted by an earlier find are recognised
    // even if they arrive after this one has begun.
    const quint64 generation = ++m_findGeneration;
    m_findJob = std::make_unique<PDFFindJob>(
        m_displayed->data(), m_password, terms, caseInsensitive, this,
        [this, generation](const QList<PDFSelection>& matches) { findJobMatched(generation, matches); },
        [this, generation] { findJobEnded(generation); });
}

void PDFView::cancelFind()
{
    // Matches already queued arrive after the job is gone; the new number makes findJobMatched()
    // and findJobEnded() ignore them.
    ++m_findGeneration;
    m_findJob.reset();
}

void PDFView::findJobMatched(quint64 generation, const QList<PDFSelection>& matches)
{
    if (generation != m_findGeneration)
        return;
    for (const PDFSelection& match : matches)
        emit didFindMatch(match);
}

void PDFView::findJobEnded(quint64 generation)
{
    if (generation != m_findGeneration)
        return;
    // The job is cleared away before the signal, so a slot may begin the next find at once.
    m_findJob.reset();
    emit didEndFind();
}

// MARK: password

QWidget* PDFView::passwordField() const
{
    return m_passwordField;
}

// Lays a panel with a password field over the viewport while the document is locked, and removes
// it once it is not. Calling it again in the same state changes nothing, so what was typed stays.
void PDFView::updatePasswordField()
{
    if (!isLocked()) {
        delete m_passwordPanel;
        return;
    }
    if (m_passwordPanel)
        return;
    m_passwordPanel = new QWidget(viewport());
    auto* layout = new QVBoxLayout(m_passwordPanel);
    layout->addStretch();
    auto* label = new QLabel(ui::localizedString(QStringLiteral("LOCKED_DOCUMENT"), StringTable), m_passwordPanel);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    row->addStretch();
    m_passwordField = new QLineEdit(m_passwordPanel);
    m_passwordField->setObjectName(QStringLiteral("PDFViewPasswordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_passwordField->setPlaceholderText(ui::localizedString(QStringLiteral("PASSWORD"), StringTable));
    m_passwordField->setMinimumWidth(220);
    row->addWidget(m_passwordField);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    connect(m_passwordField, &QLineEdit::returnPressed, this, &PDFView::passwordEntered);
    m_passwordPanel->setGeometry(viewport()->rect());
    m_passwordPanel->show();
}

// Return in the field tries the password on the displayed document; one that does not fit empties
// the field and beeps.
void PDFView::passwordEntered()
{
    const QString password = m_passwordField ? m_passwordField->text() : QString();
    if (!reopenWithPassword(password)) {
        if (m_passwordField)
            m_passwordField->clear();
        ui::beep();
    }
}

// MARK: printing

void PDFView::printDocument(bool autoRotate)
{
    if (!m_displayed || isLocked())
        return;
    // A refusal is reported by signal, and nothing is opened for printing.
    if (!allowsPrinting()) {
        emit printPermissionDenied();
        return;
    }
    // Printing draws vectors: a document of its own, so the view's stays as it is.
    auto reopened = PDFDocument::fromData(m_displayed->data(), m_password);
    if (!reopened)
        return;
    // The callback below holds a share of this document, so it stays alive as long as the print
    // operation keeps the callback, whatever the view shows by then.
    std::shared_ptr<const PDFDocument> printed(std::move(*reopened));
    ui::PrintOperation::Options options;
    options.jobTitle = printed->title().isEmpty() ? windowTitle() : printed->title();
    options.margins = QMarginsF(18, 18, 18, 18);
    ui::PrintOperation::runSheet(window(), options, [printed, autoRotate](const ui::PrintTarget& target, double) {
        return printPages(*printed, target, autoRotate);
    });
}

// Draws each page on a sheet of its own, as large as the printable area allows and centred. True
// when every sheet was begun and no drawing failed.
bool PDFView::printPages(const PDFDocument& document, const ui::PrintTarget& target, bool autoRotate)
{
    if (!target.device || document.isLocked() || document.pageCount() == 0)
        return false;
    QPainter painter;
    if (!painter.begin(target.device))
        return false;
    const double resolution = target.resolution;
    const QRect paintRect = target.pageLayout().paintRectPixels(target.resolution);
    // Moved to start at 0,0: the painter's origin is taken to be the corner of the printable area.
    const QRectF area = paintRect.translated(-paintRect.topLeft());
    const bool paperLandscape = area.width() > area.height();
    bool ok = true;
    for (int i = 0; i < document.pageCount(); ++i) {
        // The first sheet is there from begin() on. Asking for the next one before the size is
        // tested leaves a blank sheet for a page without a size.
        if (i > 0 && !target.device->newPage()) {
            ok = false;
            break;
        }
        const QSizeF size = document.pageSize(i).value_or(QSizeF());
        if (size.isEmpty())
            continue;
        // Turns a page whose orientation differs from the paper's, for instance a landscape page
        // on portrait paper.
        const bool rotate = autoRotate && (size.width() > size.height()) != paperLandscape;
        const QSizeF placed = rotate ? size.transposed() : size;
        const double pixelsPerPoint = resolution / 72.0;
        // The smaller ratio lets both sides fit, and small pages are enlarged too. At 600 dots per
        // inch a page of 612 by 792 points is 5100 by 6600 pixels; in an area of 4590 by 6400 the
        // ratios are 0.9 and about 0.97, so it is drawn at 540 dots per inch, 4590 by 5940 pixels.
        const double fit = std::min(area.width() / (placed.width() * pixelsPerPoint),
                                    area.height() / (placed.height() * pixelsPerPoint));
        const double drawResolution = resolution * fit;
        const QSizeF drawn = size * (drawResolution / 72.0);
        painter.save();
        // Moving to the centre, turning, and moving back by half of the unturned size keeps the
        // page centred either way. The order matters, as each step works in the coordinates left
        // by the one before.
        painter.translate(area.center());
        if (rotate)
            painter.rotate(90);
        painter.translate(-drawn.width() / 2, -drawn.height() / 2);
        // drawPage() stands first so that later pages are still drawn after one has failed.
        ok = document.drawPage(i, &painter, drawResolution) && ok;
        painter.restore();
    }
    painter.end();
    return ok;
}
