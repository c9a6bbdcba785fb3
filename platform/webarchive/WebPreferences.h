#pragma once

#include <QObject>
#include <QString>

class UserDefaults;

// The fonts and printing options of the web archive views, kept in the
// application's defaults under "WebKitStandardFont", "WebKitFixedFont",
// "WebKitDefaultFontSize" and "WebKitDefaultFixedFontSize" (and the print
// backgrounds flag). The appearance preferences write through it; the web
// archive views apply it to their profile's settings and follow `changed`.
//
// The engine's own defaults are not known below the web view library: that
// library installs them once with setEngineDefaults() before the first view
// is made. Until then the getters answer the stored values, else a serif and
// a monospace family at 16 and 13 points.
class WebPreferences : public QObject
{
    Q_OBJECT
public:
    struct Fonts
    {
        QString standardFamily;
        QString fixedFamily;
        int defaultFontSize = 16;
        int defaultFixedFontSize = 13;
    };

    // The preferences of the application's defaults.
    static WebPreferences& standardPreferences();

    explicit WebPreferences(UserDefaults& defaults, QObject* parent = nullptr);

    QString standardFontFamily() const;
    void setStandardFontFamily(const QString& family);
    QString fixedFontFamily() const;
    void setFixedFontFamily(const QString& family);
    int defaultFontSize() const;
    void setDefaultFontSize(int points);
    int defaultFixedFontSize() const;
    void setDefaultFixedFontSize(int points);
    bool shouldPrintBackgrounds() const;
    void setShouldPrintBackgrounds(bool print);

    // The engine's defaults, which reset() restores by removing the stored values.
    static void setEngineDefaults(const Fonts& fonts);
    static Fonts engineDefaults();
    void reset();

signals:
    // Any of the values changed, here or in the stored defaults.
    void changed();

private:
    UserDefaults& m_defaults;
};
