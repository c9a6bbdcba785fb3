#pragma once

#include "appkit/windows/OGPreferenceModule.h"

#include "platform/core/NotificationCenter.h"

#include <QPointer>

class OGConfigurableHotkey;
class OGExtendedTableView;
class OGHotkeyTextView;
class QAbstractTableModel;
class QCheckBox;
class QLabel;

// The Hot Keys pane: the four global hot keys, each switched on or off and
// given a combination by pressing it in its shortcut cell; the conflict
// warning; and whether Varnoth opens at login. On a Wayland session whose
// desktop offers no shortcuts portal, the pane lists instead the commands
// to bind in the desktop's own keyboard settings.
class OGHotkeyPreferenceModule : public OGPreferenceModule
{
    Q_OBJECT

public:
    static inline const QString ClassName = QStringLiteral("OGHotkeyPreferenceModule");
    // The table's columns.
    static inline const QString EnabledColumn = QStringLiteral("enabled");
    static inline const QString TitleColumn = QStringLiteral("title");
    static inline const QString ShortcutColumn = QStringLiteral("shortcut");
    static inline const QString ConflictColumn = QStringLiteral("conflict");

    static void registerModuleClass();
    // The program path that the login item starts: this executable.
    static QString applicationPath();

    explicit OGHotkeyPreferenceModule(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGHotkeyPreferenceModule() override;

    OGExtendedTableView* hotkeyTableView() const;
    QWidget* conflictWarningView() const;
    QCheckBox* launchAtLoginCheckbox() const;
    // The shortcut cell's editor while one is open.
    OGHotkeyTextView* hotkeyTextView() const;
    // The command lines shown instead of the table; none while the table shows.
    QLabel* commandListView() const;

    void openAtLoginCheckboxAction();
    void synchronizeLaunchAtLoginCheckboxState();
    void resetToDefaults() override;
    bool validateItem(ui::ValidatedItem& item) override;

    // The edited row's hot key takes the editor's combination.
    void handleShortcutChanged();
    // Whether the hot keys are set in the desktop's settings instead (Wayland
    // without the shortcuts portal).
    static bool showsCommandList();
    // What the shortcut cell shows: the trigger the desktop reports for the
    // hot key where its shortcuts portal binds it, else our combination.
    static QString shortcutText(OGConfigurableHotkey* hotkey);

protected:
    QWidget* loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class OGHotkeyShortcutDelegate;
    void editorOpened(OGHotkeyTextView* editor, int row);
    void updateConflictWarning();

    QPointer<OGExtendedTableView> m_tableView;
    QPointer<QAbstractTableModel> m_model;
    QPointer<QWidget> m_conflictWarningView;
    QPointer<QCheckBox> m_launchAtLoginCheckbox;
    QPointer<OGHotkeyTextView> m_hotkeyTextView;
    QPointer<QLabel> m_commandList;
    int m_editedRow = -1;
    NotificationCenter::Token m_loginItemsObservation;
};
