#pragma once

#include <QList>
#include <QRect>
#include <QVariant>

#include <functional>

class UserDefaults;

// Where the Drop Dock sits: one bit each. Left positions have a bit in 0x0F.
namespace OGDockPositions {
constexpr int LeftTop = 1;
constexpr int LeftMiddle = 2;
constexpr int LeftBottom = 4;
constexpr int RightTop = 16;
constexpr int RightMiddle = 32;
constexpr int RightBottom = 64;
constexpr int LeftMask = 0x0F;
constexpr int TopMask = 0x11;
constexpr int MiddleMask = 0x22;
constexpr int BottomMask = 0x44;
} // namespace OGDockPositions

// The preference keys of the dock and the values it starts from.
namespace OGDockKeys {
inline const QString Enabled = QStringLiteral("OGDockEnabled");
inline const QString Position = QStringLiteral("OGDockPosition");
inline const QString Width = QStringLiteral("OGDockWidth");
inline const QString Transparency = QStringLiteral("OGDockTransparency");
inline const QString AutoOpenMode = QStringLiteral("OGDockAutoOpenMode");
inline const QString LeaveRoomForAppleDock = QStringLiteral("OGDockLeaveRoomForAppleDock");
} // namespace OGDockKeys

constexpr int OGDockInitialPosition = OGDockPositions::RightMiddle;
constexpr double OGDockInitialWidth = 150;
constexpr double OGDockMinimumWidth = 54;
// A width from the preferences past this is taken as this: nothing sensible
// is wider, and the window system refuses absurd sizes.
constexpr double OGDockMaximumWidth = 4096;
constexpr double OGDockInitialTransparency = 0.2;
constexpr double OGDockMinimumOpacity = 0.1;
constexpr int OGDockLargeRowHeight = 34;
constexpr int OGDockSmallRowHeight = 18;

// Whether `position` is one of the six positions.
bool isKnownDockPosition(qint64 position);
// The position the dock is laid out at: an unknown value has no place on
// either edge, so it is laid out at right middle, where the dock starts.
int dockLayoutPosition(qint64 position);
bool isLeftDockPosition(int position);

// The width kept for a wanted width: at least 54 points (and a finite number).
double clampedDockWidth(double width);
// The opacity kept for a transparency: 1 − transparency, at least 0.1, at most 1.
double dockOpacityForTransparency(double transparency);

// A dock preference read as a number. A stored value that is no number (a
// string that does not read as one, a list, NaN) counts as unset, so the
// registered value applies, and without one `initial`.
double dockNumberPreference(const UserDefaults& defaults, const QString& key, double initial);
// The same from the two values directly (stored may be invalid).
double dockNumberPreference(const QVariant& stored, const QVariant& registered, double initial);

// One screen as the dock sees it: its frame and the part of it windows may
// use (without panels and docks), both in global coordinates.
struct OGDockScreen
{
    QRect frame;
    QRect availableFrame;
};

// What the frame depends on besides the screens.
struct OGDockLayoutParameters
{
    int position = OGDockInitialPosition;
    double dockWidth = OGDockInitialWidth;
    double tabWidth = 0;      // the tab's thickness across the edge (T)
    double marginWidth = 4;   // M
    double minimumHeight = 0; // Hmin: the tab's length and a little
    qsizetype collectionsCount = 0;
    bool leaveRoomForAppleDock = false;
    // Qt's coordinates are already device independent.
    double scale = 1;
};

struct OGDockFrame
{
    QRect frame;
    int rowHeight = OGDockLargeRowHeight;
    // The index of the screen the dock is on; -1 without screens (frame empty).
    qsizetype screenIndex = -1;
};

// The dock window's frame, open or closed, as a pure function of the screens.
OGDockFrame dockWindowFrameForOpenState(bool open, const QList<OGDockScreen>& screens,
                                        const OGDockLayoutParameters& parameters);

// The strip of the screen at the dock's edge that is watched while the
// pointer drags: the screen's height, the window's current width, against the
// screen's edge.
QRect dockHotRect(const QList<OGDockScreen>& screens, int position, int windowWidth);

// The screens QGuiApplication knows now.
QList<OGDockScreen> currentDockScreens();
// For tests: the screens the dock sees instead of QGuiApplication's (none:
// QGuiApplication's again). The dock still learns of changes from
// QGuiApplication's and QScreen's signals.
void setDockScreensProvider(std::function<QList<OGDockScreen>()> provider);
