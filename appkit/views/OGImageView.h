#pragma once

#include "appkit/extensions/DragDetector.h"
#include "appkit/views/OGImageViewDelegate.h"

#include "platform/core/NotificationCenter.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Responder.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <QVariantMap>
#include <QWidget>

class QMenu;
class QMimeData;
class QPainter;
class QScrollArea;
class QVariantAnimation;
namespace ui {
struct PrintTarget;
}

// The program's image display: one bitmap drawn centred at a scale factor,
// corrected for its resolution and EXIF orientation, zoomed in steps with a
// short animation, fitted to the space it has when it autoscales. Put it in a
// QScrollArea as its widget (not resizable by the area): the area's viewport
// is then the space the view fills and fits into. It also copies its image,
// lets the image be dragged out with a translucent thumbnail, and prints it
// on one page.
//
// As the responder of its own widget it takes the actions "copy",
// "toggleAutoscales", "zoomToActualSize", "zoomToFit", "zoomIn", "zoomOut",
// "scrollToBeginningOfDocument", "scrollToEndOfDocument", "scrollPageUp" and
// "scrollPageDown"; a subclass adds its own with handleAction(), or overrides
// performAction() and validateItem() and passes the rest on.
class OGImageView : public QWidget, public ui::Responder
{
    Q_OBJECT

public:
    // Preferences, registered when the first view is made.
    static inline const QString RespectDPIUserDefaultsKey = QStringLiteral("OGImageViewRespectDPI");
    static inline const QString AnimatedZoomsUserDefaultsKey = QStringLiteral("OGImageViewAnimatedZooms");
    static inline const QString DragThumbnailSizeUserDefaultsKey = QStringLiteral("OGImageViewDragThumbnailSize");
    static inline const QString AllowBackgroundDragsUserDefaultsKey = QStringLiteral("OGImageViewAllowBackgroundDrags");
    // Posted (object: the view) after every change of the image.
    static inline const QString ImageDidChangeNotification = QStringLiteral("OGImageViewImageDidChangeNotification");
    // Posted when the resolution preference changes; every view re-reads its preferences.
    static inline const QString UserDefaultsChangedNotification =
        QStringLiteral("OGImageViewUserDefaultsChangedNotification");
    // The keys of displayOptions().
    static inline const QStringList DisplayOptionsKeys{QStringLiteral("autoscales")};
    static inline const QString DisplayOptionsKeyFormat = QStringLiteral("OGImageView Display Options %1");

    static constexpr double ZoomStepFactor = 1.41421;
    static constexpr double MinimumScaleFactor = 0.1;
    static constexpr double MaximumScaleFactor = 20.0;
    // Seconds a one-step zoom takes; shorter steps take at least MinimumZoomDuration.
    static constexpr double ZoomAnimationDuration = 0.125;
    static constexpr double MinimumZoomDuration = 0.075;
    static constexpr double DragThumbnailOpacity = 0.65;

    enum class ImageError { None = 0, UnsupportedImageType = 1, CannotDecodeImage = 2 };

    explicit OGImageView(QWidget* parent = nullptr);
    ~OGImageView() override;

    OGImageViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(OGImageViewDelegate* delegate) { m_delegate = delegate; }

    QImage image() const { return m_image; }
    bool hasImage() const { return !m_image.isNull(); }
    void setImage(const QImage& image);
    void setImage(const QImage& image, const ImageProperties& properties);
    // Decodes `data` (as `type`, when given). A type that cannot be read here,
    // or data that does not decode, leaves the view empty showing why.
    void setImageWithData(const QByteArray& data, const QString& type = {});
    void setImageWithURL(const QString& path);
    ImageProperties imageProperties() const { return m_imageProperties; }
    QString imageContentType() const { return m_imageContentType; }
    ImageError imageError() const { return m_imageError; }

    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    double scaleFactor() const { return m_scaleFactor; }
    // Stops autoscaling, then applies the factor (kept within 0.1 to 20).
    void setScaleFactor(double factor);
    bool autoscales() const { return m_autoscales; }
    void setAutoscales(bool autoscales);
    bool allowsUserScaling() const { return m_allowsUserScaling; }
    void setAllowsUserScaling(bool allows) { m_allowsUserScaling = allows; }
    bool respectsDPI() const { return m_respectDPI; }
    bool animatesZooms() const { return m_animatedZooms; }

    // Display options are kept in the preferences under this name; an empty
    // name keeps none.
    QString autosaveName() const { return m_autosaveName; }
    void setAutosaveName(const QString& name);
    QVariantMap displayOptions() const;
    void setDisplayOptions(const QVariantMap& options);

    // Maps image pixels (rows top down, as QImage has them) to display points
    // at scale 1 with the image's top-left corner at the origin: resolution,
    // orientation and, when respected, the resolution's scale to 72 DPI.
    QTransform imageTransform() const;
    QSizeF displaySize(double scaleFactor) const;
    // Where the image is drawn at the current factor, centred in the view.
    QRectF imageRect() const;
    double zoomToFitScaleFactor() const;
    // Whether the view is the widget of a scroll area.
    bool isEnclosedInScrollView() const;
    QScrollArea* enclosingScrollArea() const;
    bool isZoomAnimationRunning() const;
    // Whether the image is drawn without smoothing now: while the space it
    // fills is being resized, while a zoom runs, and above actual size.
    bool usesFastScaling() const;

    // Actions (also reached by name through the responder chain).
    void copy();
    void toggleAutoscales();
    void zoomToActualSize();
    void zoomToFit();
    void zoomIn();
    void zoomOut();
    void scrollToBeginningOfDocument();
    void scrollToEndOfDocument();
    void scrollPageUp();
    void scrollPageDown();

    bool canCopy() const { return hasImage(); }
    bool canZoom() const;
    bool canToggleAutoscales() const { return canZoom(); }
    bool canZoomToActualSize() const;
    bool canZoomToFit() const;
    bool canZoomIn() const;
    bool canZoomOut() const;

    // The types copy and drags offer: the image's own type and PNG, then the
    // delegate's. Empty without an image.
    QStringList writablePasteboardTypes() const;
    // Writes one of those types; false when it could not.
    bool writeImageToPasteboard(QMimeData* mimeData, const QString& type);
    // A pasteboard with every writable type written; none without an image.
    QMimeData* createMimeData();

    // The menu a right click shows (before the delegate's say).
    QMenu* createContextMenu(QWidget* parent = nullptr);
    // The translucent image dragged out of the view, and its scale to the
    // display size at factor 1.
    QImage dragThumbnail(double* thumbnailScale = nullptr) const;
    // The thumbnail's largest side: the preference, or 256 outside 32 to 512.
    static double dragThumbnailLimit();

    // Prints the image on one page of `target`. A view without a parent
    // (made to print) first takes the printable area, divided by
    // `scalingFactor`, as its size and autoscales into it. False when nothing
    // could be painted.
    bool print(const ui::PrintTarget& target, double scalingFactor = 1.0);

    // Draws the view as paintEvent() does; `toScreen` false (printing) leaves
    // the background unfilled.
    void drawContents(QPainter& painter, bool toScreen);

signals:
    void imageChanged();
    void scaleFactorChanged(double factor);

protected:
    // What an empty view shows: the error text when decoding failed, else
    // nothing. The image well draws its drop zone here.
    virtual void drawEmptyState(QPainter& painter);
    // Draws the image at the current factor.
    void drawImage(QPainter& painter);
    // The error text of an empty view that failed to show its image.
    QString errorText() const;
    // Whether a press at `position` may start dragging the image out.
    virtual bool canDragImageFrom(const QPoint& position) const;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void registerActions();
    void readUserDefaults();
    void imageDidChange();
    void displayParametersDidChange();
    void applyScaleFactor(double factor);
    void zoomTo(double factor);
    void stopZoomAnimation();
    void followScrollArea();
    void scrollTo(const QPointF& topLeft);
    QRectF visibleRect() const;
    void noteResizing();
    void scheduleDisplayOptionsSave();
    void saveDisplayOptions();

    OGImageViewDelegate* m_delegate = nullptr;
    QImage m_image;
    QString m_imageContentType;
    ImageProperties m_imageProperties;
    QColor m_backgroundColor;
    double m_scaleFactor = 1.0;
    QString m_autosaveName;
    QPointer<QVariantAnimation> m_zoomAnimation;

    bool m_autoscales = false;
    bool m_respectDPI = true;
    bool m_animatedZooms = true;
    bool m_allowsUserScaling = true;
    bool m_isLoadingDisplayOptions = false;
    ImageError m_imageError = ImageError::None;

    QPointer<QWidget> m_clipView;
    QSize m_scrollAreaSize;
    bool m_resizing = false;
    ui::DeferredCall m_resizeEnded;
    ui::DeferredCall m_displayOptionsSave;
    DragDetector m_dragDetector;
    QPoint m_pressPosition;
    NotificationCenter::Token m_defaultsObservation;
};
