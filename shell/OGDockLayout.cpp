/*
 * Computes where the dock goes from its preferences and the list of screens. Preference values are
 * first brought into range, then the position picks a screen, and the frame follows from that
 * screen's edges and the number of collections. The window frame and the hot rectangle choose
 * their screen through the same helper, so for the same screens and position they land on the same
 * one.
 */
#include "shell/OGDockLayout.h"

#include "appkit/extensions/ScreenExtensions.h"
#include "platform/core/UserDefaults.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

constexpr int LeftEdge = 0;
constexpr int RightEdge = 2;

// Strings are accepted with blanks around them: " 150 " gives 150, while "wide" gives nothing.
// Types not listed, booleans among them, give nothing either.
std::optional<double> numberValue(const QVariant& value)
{
    if (!value.isValid())
        return std::nullopt;
    double number = 0;
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        number = value.toDouble();
        break;
    case QMetaType::QString: {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }
    // A stored double can itself be NaN or infinite, so this test covers the numeric types as well
    // as strings.
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

// The frames keep the order of the screens, so the index found is valid in both lists; callers
// take a negative one as no screen.
qsizetype screenIndexForPosition(const QList<OGDockScreen>& screens, int position)
{
    QList<QRect> frames;
    frames.reserve(screens.size());
    for (const OGDockScreen& screen : screens)
        frames << screen.frame;
    return indexOfScreenAtEdge(frames, isLeftDockPosition(position) ? LeftEdge : RightEdge);
}

} // namespace

bool isKnownDockPosition(qint64 position)
{
    using namespace OGDockPositions;
    switch (position) {
    case LeftTop:
    case LeftMiddle:
    case LeftBottom:
    case RightTop:
    case RightMiddle:
    case RightBottom:
        return true;
    default:
        return false;
    }
}

int dockLayoutPosition(qint64 position)
{
    // Checked at full width before narrowing: 4294967297 would become 1, a valid position, if cast
    // first. A mix of bits such as 3 is unknown too and gives 32.
    return isKnownDockPosition(position) ? int(position) : OGDockInitialPosition;
}

bool isLeftDockPosition(int position)
{
    return (position & OGDockPositions::LeftMask) != 0;
}

double clampedDockWidth(double width)
{
    // std::clamp would let NaN through, so it is caught first. Infinity also gives 150, not the
    // maximum; finite widths are clamped, 20 to 54 and 10000 to 4096.
    if (!std::isfinite(width))
        return OGDockInitialWidth;
    return std::clamp(width, OGDockMinimumWidth, OGDockMaximumWidth);
}

double dockOpacityForTransparency(double transparency)
{
    if (!std::isfinite(transparency))
        transparency = OGDockInitialTransparency;
    // Transparency 0.2 gives opacity 0.8; 0.95 would give 0.05 and is raised to 0.1, so the dock
    // never fades out completely.
    return std::clamp(1.0 - transparency, OGDockMinimumOpacity, 1.0);
}

double dockNumberPreference(const QVariant& stored, const QVariant& registered, double initial)
{
    if (const auto number = numberValue(stored))
        return *number;
    if (const auto number = numberValue(registered))
        return *number;
    return initial;
}

double dockNumberPreference(const UserDefaults& defaults, const QString& key, double initial)
{
    // A key without a persistent value is passed on as an invalid variant, which numberValue
    // rejects, so the registered value is tried next.
    const QVariant stored = defaults.persistentContains(key) ? defaults.objectForKey(key) : QVariant();
    return dockNumberPreference(stored, defaults.registeredDefaults().value(key), initial);
}

OGDockFrame dockWindowFrameForOpenState(bool open, const QList<OGDockScreen>& screens,
                                        const OGDockLayoutParameters& parameters)
{
    OGDockFrame result;
    const int position = dockLayoutPosition(parameters.position);
    const qsizetype index = screenIndexForPosition(screens, position);
    if (index < 0)
        return result;
    result.screenIndex = index;
    const OGDockScreen& screen = screens.at(index);
    const double s = parameters.scale > 0 ? parameters.scale : 1;
    const double T = parameters.tabWidth;
    const double M = parameters.marginWidth;
    const double n = double(std::max<qsizetype>(parameters.collectionsCount, 0));

    const double width = (T + (open ? clampedDockWidth(parameters.dockWidth) : 0)) * s;

    const double screenLeft = screen.frame.x();
    const double screenRight = screen.frame.x() + screen.frame.width();
    double x = 0;
    // On the right the outer edge stays put and the dock grows inwards: with the screen ending at
    // 1920, a tab of 20, a dock width of 150 and scale 1, x is 1900 closed and 1750 open.
    if (isLeftDockPosition(position))
        x = open ? screenLeft - 1 : screenLeft - width + T - 1;
    else
        x = open ? screenRight - width : screenRight - T * s;

    const double wantedHeight = (2 * M + std::max(parameters.minimumHeight, OGDockLargeRowHeight * n)) * s;

    double availableHeight = screen.availableFrame.height();
    if (parameters.leaveRoomForAppleDock && (position & OGDockPositions::MiddleMask)) {
        const int topInset = screen.availableFrame.y() - screen.frame.y();
        const int bottomInset =
            (screen.frame.y() + screen.frame.height()) - (screen.availableFrame.y() + screen.availableFrame.height());
        // A middle dock is centred on the whole screen, so the larger inset has to be left free at
        // both ends: a height of 1080 with insets of 30 and 50 leaves 980.
        availableHeight = screen.frame.height() - 2.0 * std::max({topInset, bottomInset, 0});
    }

    double height = 0;
    // With 40 collections, a margin of 4 and scale 1, large rows want 1368. If only 1080 is
    // available, small rows are used and need 728; a height that still does not fit is cut to what
    // is available.
    if (availableHeight >= wantedHeight) {
        result.rowHeight = OGDockLargeRowHeight;
        height = wantedHeight;
    } else {
        result.rowHeight = OGDockSmallRowHeight;
        height = s * std::min(OGDockSmallRowHeight * n + 2 * M, availableHeight);
    }

    // There is no menu bar across the top of a screen here, so nothing is
    // taken off the first screen's frame.
    const QRect reference = parameters.leaveRoomForAppleDock ? screen.availableFrame : screen.frame;
    double y = 0;
    // The position has exactly one bit set by now, so the last branch is the bottom one. Each mask
    // covers the left and the right position of its row.
    if (position & OGDockPositions::TopMask)
        y = reference.y();
    else if (position & OGDockPositions::MiddleMask)
        y = screen.frame.y() + screen.frame.height() * 0.5 - height * 0.5;
    else
        y = reference.y() + reference.height() - height;

    result.frame = QRect(int(std::lround(x)), int(std::lround(y)), int(std::lround(width)), int(std::lround(height)));
    return result;
}

QRect dockHotRect(const QList<OGDockScreen>& screens, int position, int windowWidth)
{
    position = dockLayoutPosition(position);
    const qsizetype index = screenIndexForPosition(screens, position);
    if (index < 0)
        return {};
    QRect rect = screens.at(index).frame;
    // Not QRect::right(), which is one less than x plus width and would leave the strip a pixel
    // short of the edge.
    const int right = rect.x() + rect.width();
    rect.setWidth(std::max(windowWidth, 0));
    if (!isLeftDockPosition(position))
        rect.moveLeft(right - rect.width());
    return rect;
}

namespace dockscreens {

std::function<QList<OGDockScreen>()>& provider()
{
    // Created on first use, so it is ready even if a provider is set during static initialisation.
    static std::function<QList<OGDockScreen>()> screens;
    return screens;
}

} // namespace dockscreens

void setDockScreensProvider(std::function<QList<OGDockScreen>()> provider)
{
    dockscreens::provider() = std::move(provider);
}

QList<OGDockScreen> currentDockScreens()
{
    // An empty std::function tests false, so setting one brings back the real screens.
    if (const auto& provider = dockscreens::provider())
        return provider();
    QList<OGDockScreen> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens << OGDockScreen{screen->geometry(), screen->availableGeometry()};
    return screens;
}
