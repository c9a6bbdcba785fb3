#pragma once

#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <optional>

// The offer to install a copy that runs from anywhere else (an unpacked
// folder, a build folder) for this user: the installed layout goes to
// ~/.local/opt/varnoth, the desktop entry and the icons to $XDG_DATA_HOME,
// and the installed copy starts in place of this one. Until the user turns
// it off, every start from elsewhere offers it again.
//
// Nothing here goes through a shell: every program is started from a list of
// arguments, so any character may stand in a path. A failure leaves the
// running copy as it was and says why.
namespace OGMoveToApplicationsFolder {

// YES: never offer again.
inline const QString AlertSuppressKey = QStringLiteral("moveToApplicationsFolderAlertSuppress");
// "0" in the environment turns the offers of a first start off (this one and
// the welcome movie's), for the tests and CI runs of the build folder; any
// other value, or none, leaves them on.
inline constexpr const char* StartOffersVariable = "VARNOTH_START_OFFERS";
inline const QString DesktopFileName = QStringLiteral("com.orlenwick.varnoth4.desktop");
inline const QString IconName = QStringLiteral("com.orlenwick.varnoth4");
// What `cmake --install` writes beside the program: every file it put in
// the prefix, one relative path a line. A copy of an installed tree copies
// these and nothing else.
inline const QString ManifestPath = QStringLiteral("share/varnoth/install-manifest");
// The entry through which a copy that is not installed takes the links of
// other programs for this user; installing replaces it with DesktopFileName.
inline const QString LinkHandlerFileName = QStringLiteral("com.orlenwick.varnoth4.uninstalled.desktop");
// The MIME types of Varnoth's three URL schemes.
inline const QStringList LinkSchemeTypes = {QStringLiteral("x-scheme-handler/x-varnoth"),
                                            QStringLiteral("x-scheme-handler/x-varnoth-item"),
                                            QStringLiteral("x-scheme-handler/x-varnoth-collection")};

// Whether the start offers are on (StartOffersVariable).
bool startOffersEnabled();

// ~/.local/opt/varnoth.
QString targetFolder();
// The prefix this program was configured to install into.
QString installedPrefix();

// The copy a program runs from: the folder holding bin/Varnoth, and whether
// it is a CMake build folder (installed with `cmake --install`) or an
// installed tree (copied after its manifest).
struct Copy
{
    QString root;
    QString executable;
    bool isBuildFolder = false;
};
std::optional<Copy> copyOfExecutable(const QString& executablePath);

// Whether a program at that path gets the offer: it is no copy at the
// installed prefix nor at the target (the suppression and the switch aside).
bool runsFromElsewhere(const QString& executablePath, const QString& prefix, const QString& target);

// Installs the copy at `target` (its parent made when missing) and the
// desktop files into `dataHome`; the installed program's path, or why not.
// On failure nothing at `target` has changed; an older copy there is only
// replaced, in one step, once the new one is complete, and then goes to the
// Trash. The installed entry becomes the user's handler of the URL schemes
// (in `configHome`'s mimeapps.list; empty: $XDG_CONFIG_HOME), in place of a
// copy that was not installed.
std::expected<QString, QString> install(const Copy& copy, const QString& target, const QString& dataHome,
                                        const QString& configHome = {});

// The Exec line's program: bare when it holds nothing a launcher would
// split, expand or unquote (xdg-open outside a desktop session runs the
// entry's first word as it stands), else quoted as desktop entries quote.
QString execProgram(const QString& program);

// Starts the program detached with the arguments, in the folder; whether it
// started.
bool startDetached(const QString& program, const QStringList& arguments, const QString& workingDirectory);

// What the offer works with: this process's program and places, unless a
// test names others.
struct Start
{
    QString executable;
    QString prefix;
    QString target;
    QString dataHome;
    QString configHome;
    QStringList arguments;
    QString workingDirectory;
    // Called just before the installed copy starts: this start stops
    // serving its library, so that the new one serves it.
    std::function<void()> beforeStart;
    std::function<bool(const QString& program, const QStringList& arguments, const QString& workingDirectory)> starter =
        &startDetached;

    static Start ofThisProcess();
};

// Links from other programs (xdg-open, browsers) reach a copy that is not
// installed: started from anywhere but an installed place while no copy is
// installed for this user, it writes LinkHandlerFileName (naming its own
// program) into `dataHome`'s applications and makes it the user's default
// for LinkSchemeTypes with `xdg-mime default`. Nothing runs when both are
// already so. True when this copy is the handler; false when it left the
// links to an installed copy; the reason when it could not register.
std::expected<bool, QString> registerLinkHandler(const Start& start);

// Whether the mimeapps.list of `configHome` names `entry` first for every type.
bool isDefaultHandler(const QString& configHome, const QString& entry, const QStringList& types);

} // namespace OGMoveToApplicationsFolder

// At start: unless suppressed or running from an installed place, offers to
// install this copy for the user. True when the installed copy was started
// and this process should end (exit status 0); false when this one goes on.
bool OGMoveToApplicationsFolderIfNecessary(const OGMoveToApplicationsFolder::Start& start);
