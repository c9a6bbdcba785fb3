/*
 * Drives an image drop zone widget with synthetic Qt drag, drop, key and clipboard events, then
 * checks which image it holds, what its delegate was told and how often it beeped. QTest calls
 * init() before each test, so the view, the delegate's record and the beep count start fresh,
 * while the temporary directory is shared by the whole run. Test images are encoded in memory and
 * offered either as raw mime data or as files in that directory. The delegate's optional answers
 * steer the view, and an empty answer leaves the decision to the view.
 */
#include "appkit/views/OGDropZoneImageView.h"
#include "appkit/views/OGDropZoneImageViewDelegate.h"

#include "platform/ui/Sound.h"
#include "platform/ui/ValidatedItem.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cmath>

namespace {

struct RecordingDelegate : OGDropZoneImageViewDelegate
{
    // Empty means no answer, which counts as permission: oneImageFileOrNone() leaves it empty and
    // its single file is still read.
    std::optional<bool> shouldRead;
    std::optional<bool> shouldClear;
    QStringList readTypes;
    int cleared = 0;

    std::optional<bool> imageViewShouldReadImageFromPasteboard(OGDropZoneImageView*, const QMimeData*,
                                                               const QString&) override
    {
        return shouldRead;
    }
    void imageViewDidReadImageData(OGDropZoneImageView*, const QByteArray& data, const QString& type,
                                   const QMimeData*) override
    {
        // QVERIFY returns from this callback alone. On empty data the test is marked as failed and
        // the type is not recorded, but the calling test function runs on.
        QVERIFY(!data.isEmpty());
        readTypes.append(type);
    }
    std::optional<bool> imageViewShouldClearImageForEvent(OGDropZoneImageView*, const QKeyEvent*) override
    {
        return shouldClear;
    }
    void imageViewDidClearImage(OGDropZoneImageView*) override { ++cleared; }
};

// Format_RGB32 has no alpha channel, so the same picture suits both JPEG and PNG. Every eighth row
// is a yellow stripe: a height of 20 gives stripes at rows 0, 8 and 16.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 110, 190));
    for (int y = 0; y < height; y += 8)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(240, 200, 60));
    return image;
}

// The buffer writes straight into `bytes`, so the array holds a complete image file in the given
// format once save() returns.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Sends a drag in (and, when `drop`, its drop) as a file manager's drag would.
bool dragInto(QWidget* view, QMimeData* mimeData, bool drop, bool* entered = nullptr)
{
    const QPoint middle = view->rect().center();
    QDragEnterEvent enter(middle, Qt::CopyAction | Qt::MoveAction, mimeData, Qt::LeftButton, Qt::NoModifier);
    // sendEvent() delivers synchronously, so the view's verdict can be read from the event right
    // after the call.
    QApplication::sendEvent(view, &enter);
    if (entered)
        *entered = enter.isAccepted();
    // A refused enter ends the drag, as in Qt, where no drop follows. False is also returned when
    // no drop was wanted, so callers passing `drop` as false must look at `entered` or at the
    // view's tracking state instead.
    if (!enter.isAccepted() || !drop)
        return false;
    QDropEvent dropEvent(middle, Qt::CopyAction | Qt::MoveAction, mimeData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &dropEvent);
    return dropEvent.isAccepted();
}

// Sends the press without a release; `repeat` marks it as the auto-repeat of a held key.
void pressKey(QWidget* view, int key, bool repeat = false)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(view, &press);
}

// The item carries only its action name. The result is the enabled flag as the view leaves it, the
// state a menu entry for that action would show.
bool validate(OGDropZoneImageView& view, const QString& action)
{
    ui::ValidatedItem item;
    item.action = action;
    view.validateItem(item);
    return item.enabled;
}

} // namespace

class tst_OGDropZoneImageView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void dashUnit_data();
    void dashUnit();
    void oneImageFileOrNone();
    void imageDataFromThePasteboard();
    void undecodableDataIsKeptNowhere();
    void pasteWithTextOnlyBeeps();
    void deleteKeysAndARefusingDelegate();
    void dragOverAndScreenshots();

private:
    // Lives as long as the test object, so files written by one test are still there in the next;
    // writeFile() overwrites a file of the same name.
    QTemporaryDir m_dir;
    // Declared before the view, which is given its address: members are destroyed in reverse
    // order, so the delegate outlives the view.
    RecordingDelegate m_delegate;
    std::unique_ptr<OGDropZoneImageView> m_view;
    QString writeFile(const QString& name, const QByteArray& bytes);
};

void tst_OGDropZoneImageView::init()
{
    QVERIFY(m_dir.isValid());
    m_delegate = RecordingDelegate();
    m_view = std::make_unique<OGDropZoneImageView>();
    m_view->setDelegate(&m_delegate);
    m_view->resize(300, 240);
    // The count is kept outside the view, so a new view alone would not reset it, and the paste
    // test compares exact numbers.
    ui::resetBeepCount();
}

// Returns the full path, or an empty string when the file cannot be opened or is written short.
// The data is flushed when `file` closes on leaving the function.
QString tst_OGDropZoneImageView::writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

// Each expected unit is the outline of a rounded rectangle, 2w + 2h − 8r + 2πr, divided by four
// times a whole number of periods, so that the dashes close up without a broken one.
void tst_OGDropZoneImageView::dashUnit_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("radius");
    QTest::addColumn<double>("unit");
    // 2·200 + 2·150 − 160 + 40π ≈ 665.66 points: 33 periods of 4u.
    QTest::newRow("200 x 150") << 200.0 << 150.0 << 20.0 << 665.6637 / 132;
    // The outline is 2·10 + 2·0 = 20 points, and one period of 4u over it gives u = 5.
    QTest::newRow("exactly one period") << 10.0 << 0.0 << 0.0 << 5.0;
    // 14.28 points hold no whole period: one is stretched over them.
    QTest::newRow("shorter than a period") << 5.0 << 3.0 << 1.0 << (16 - 8 + 2 * M_PI) / 4;
    // The well of a small sheet: inset by 30, the zone is 10 × 10 with corners of 20.
    QTest::newRow("small well's zone") << 10.0 << 10.0 << 20.0 << (40 - 160 + 40 * M_PI) / 4;
}

void tst_OGDropZoneImageView::dashUnit()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(double, radius);
    QFETCH(double, unit);
    const double computed = OGDropZoneImageView::dashUnit(width, height, radius);
    // Rounding a short outline down to zero periods would divide by zero; the two rows below one
    // period would show that here.
    QVERIFY(std::isfinite(computed));
    QVERIFY2(std::abs(computed - unit) < 1e-3, qPrintable(QString::number(computed)));
}

void tst_OGDropZoneImageView::oneImageFileOrNone()
{
    const QString jpeg = writeFile(QStringLiteral("photo.jpg"), encoded(picture(64, 48), "JPEG"));
    const QString png = writeFile(QStringLiteral("other.png"), encoded(picture(20, 20), "PNG"));
    const QString text = writeFile(QStringLiteral("notes.txt"), "just words");

    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(jpeg), QUrl::fromLocalFile(png)});
    // Starts as true so that the check below proves the helper wrote the refusal.
    bool entered = true;
    QVERIFY(!dragInto(m_view.get(), &two, true, &entered));
    QVERIFY(!entered);
    QMimeData notImage;
    notImage.setUrls({QUrl::fromLocalFile(text)});
    QVERIFY(!dragInto(m_view.get(), &notImage, true, &entered));
    QVERIFY(!entered);
    QVERIFY(!m_view->hasImage());

    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(jpeg)});
    QCOMPARE(m_view->imageTypeOfPasteboard(&one), QStringLiteral("public.jpeg"));
    QVERIFY(dragInto(m_view.get(), &one, true));
    QVERIFY(m_view->hasImage());
    QCOMPARE(m_view->image().size(), QSize(64, 48));
    // Exactly one entry also shows that the two refused drags above did not reach the delegate.
    QCOMPARE(m_delegate.readTypes, QStringList{QStringLiteral("public.jpeg")});
    QVERIFY(!m_view->isTrackingImageDrag());

    // A file that went away between the drag and the drop is not read.
    const QString gone = writeFile(QStringLiteral("gone.png"), encoded(picture(8, 8), "PNG"));
    QMimeData vanishing;
    vanishing.setUrls({QUrl::fromLocalFile(gone)});
    QVERIFY(m_view->canReadImageFromPasteboard(&vanishing));
    QFile::remove(gone);
    // The check two lines up passed while the file existed, so reading has to cope with a file
    // that has disappeared since.
    QVERIFY(!m_view->readImageFromPasteboard(&vanishing));
    QCOMPARE(m_delegate.readTypes.size(), 1);
}

void tst_OGDropZoneImageView::imageDataFromThePasteboard()
{
    QMimeData data;
    data.setData(QStringLiteral("image/png"), encoded(picture(30, 20), "PNG"));
    // A delegate that refuses keeps the drag out.
    m_delegate.shouldRead = false;
    bool entered = true;
    QVERIFY(!dragInto(m_view.get(), &data, true, &entered));
    QVERIFY(!entered);
    // A refused enter must not leave the view highlighted as if a drag were over it.
    QVERIFY(!m_view->isTrackingImageDrag());
    m_delegate.shouldRead = true;
    QVERIFY(dragInto(m_view.get(), &data, true));
    QCOMPARE(m_view->image().size(), QSize(30, 20));
    QCOMPARE(m_delegate.readTypes, QStringList{QStringLiteral("public.png")});

    // Image data wins over a file beside it.
    const QString jpeg = writeFile(QStringLiteral("photo.jpg"), encoded(picture(64, 48), "JPEG"));
    data.setUrls({QUrl::fromLocalFile(jpeg)});
    QCOMPARE(m_view->imageTypeOfPasteboard(&data), QStringLiteral("public.png"));
}

void tst_OGDropZoneImageView::undecodableDataIsKeptNowhere()
{
    QMimeData broken;
    // The eight-byte PNG signature, 18 characters of text and the terminating zero make 27 bytes:
    // enough to be offered as a PNG, but not to decode.
    broken.setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n but nothing after", 27));
    // The answer rests on the offered type, not on decoding, which is why it is true here and the
    // read below still fails.
    QVERIFY(m_view->canReadImageFromPasteboard(&broken));
    QVERIFY(!m_view->readImageFromPasteboard(&broken));
    QVERIFY(!m_view->hasImage());
    QVERIFY(m_delegate.readTypes.isEmpty());
    QCOMPARE(m_view->imageError(), OGImageView::ImageError::CannotDecodeImage);
    Screenshot::write(m_view.get(), QStringLiteral("image-well-cannot-decode"));
}

void tst_OGDropZoneImageView::pasteWithTextOnlyBeeps()
{
    QApplication::clipboard()->setText(QStringLiteral("no image here"));
    QVERIFY(!validate(*m_view, QStringLiteral("paste")));
    // Called directly, past the validation that would have disabled it, so paste() itself has to
    // refuse and beep.
    m_view->paste();
    QCOMPARE(ui::beepCount(), 1);
    QVERIFY(!m_view->hasImage());

    // Allocated on the heap because the clipboard takes ownership of it in setMimeData().
    auto* image = new QMimeData;
    image->setData(QStringLiteral("image/png"), encoded(picture(12, 12), "PNG"));
    QApplication::clipboard()->setMimeData(image);
    QVERIFY(validate(*m_view, QStringLiteral("paste")));
    QVERIFY(m_view->performAction(QStringLiteral("paste"), nullptr));
    QCOMPARE(ui::beepCount(), 1);
    QCOMPARE(m_view->image().size(), QSize(12, 12));
}

void tst_OGDropZoneImageView::deleteKeysAndARefusingDelegate()
{
    m_view->setImageWithData(encoded(picture(40, 30), "PNG"));
    QVERIFY(m_view->hasImage());
    // A refusal has to hold on all three routes to clearing: validation, the key and the action.
    m_delegate.shouldClear = false;
    QVERIFY(!validate(*m_view, QStringLiteral("delete")));
    pressKey(m_view.get(), Qt::Key_Backspace);
    m_view->performAction(QStringLiteral("delete"), nullptr);
    QVERIFY(m_view->hasImage());
    QCOMPARE(m_delegate.cleared, 0);

    m_delegate.shouldClear = std::nullopt;
    QVERIFY(validate(*m_view, QStringLiteral("delete")));
    // A held key does not clear; a fresh press of forward delete does.
    pressKey(m_view.get(), Qt::Key_Delete, true);
    QVERIFY(m_view->hasImage());
    pressKey(m_view.get(), Qt::Key_Delete);
    QVERIFY(!m_view->hasImage());
    QCOMPARE(m_delegate.cleared, 1);
    // With no image left there is nothing to delete, so the action is disabled although the
    // delegate gives no answer.
    QVERIFY(!validate(*m_view, QStringLiteral("delete")));

    m_view->setImageWithData(encoded(picture(40, 30), "PNG"));
    pressKey(m_view.get(), Qt::Key_Backspace);
    QVERIFY(!m_view->hasImage());
    QCOMPARE(m_delegate.cleared, 2);
}

void tst_OGDropZoneImageView::dragOverAndScreenshots()
{
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    Screenshot::write(m_view.get(), QStringLiteral("image-well-empty"));

    QMimeData data;
    data.setData(QStringLiteral("image/jpeg"), encoded(picture(200, 150), "JPEG"));
    // The helper returns false because no drop was asked for; the tracking flag checked next shows
    // that the enter was accepted.
    QVERIFY(!dragInto(m_view.get(), &data, false));
    QVERIFY(m_view->isTrackingImageDrag());
    Screenshot::write(m_view.get(), QStringLiteral("image-well-drag"));
    QDragLeaveEvent leave;
    QApplication::sendEvent(m_view.get(), &leave);
    QVERIFY(!m_view->isTrackingImageDrag());

    QVERIFY(dragInto(m_view.get(), &data, true));
    QCOMPARE(m_delegate.readTypes, QStringList{QStringLiteral("public.jpeg")});
    Screenshot::write(m_view.get(), QStringLiteral("image-well-filled"));
    QVERIFY(!dragInto(m_view.get(), &data, false));
    Screenshot::write(m_view.get(), QStringLiteral("image-well-filled-drag"));
    QApplication::sendEvent(m_view.get(), &leave);
}

VARNOTH_TEST_MAIN(tst_OGDropZoneImageView)
#include "tst_OGDropZoneImageView.moc"
