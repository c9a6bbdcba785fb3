#pragma once

#include <QFileDialog>
#include <functional>

class QLabel;

namespace ui {

// The save and open panels. They are Qt's own file dialog, never the
// desktop's: only that one runs inside our modal loops the same way on every
// desktop, lets a filter hide files, and can be driven by tests (DialogScript
// sees it open like every other dialog).
class FilePanel : public QFileDialog
{
    Q_OBJECT

public:
    // Answers whether the panel lists the file or folder at `path`; folders
    // a filter refuses cannot be entered.
    using FilenameFilter = std::function<bool(const QString& path)>;

    // A panel that asks for the name and place of a new file.
    static FilePanel* savePanel(QWidget* parent = nullptr);
    // A panel that chooses existing files (the default) or folders.
    static FilePanel* openPanel(QWidget* parent = nullptr);

    // The extensions (without dot) the panel offers; the first one is added
    // to a typed name that has none of them. Empty: any file.
    void setAllowedFileTypes(const QStringList& extensions);
    QStringList allowedFileTypes() const { return m_allowedFileTypes; }

    void setCanChooseFiles(bool canChoose);
    void setCanChooseDirectories(bool canChoose);
    void setAllowsMultipleSelection(bool allows);
    void setCanCreateDirectories(bool canCreate);

    // A line of text above the file list.
    void setMessage(const QString& message);
    QString message() const;
    // The title of the button that accepts.
    void setPrompt(const QString& prompt);
    // The file name offered in a save panel's name field.
    void setNameFieldStringValue(const QString& name);
    void setDirectoryPath(const QString& path);

    void setFilenameFilter(FilenameFilter filter);

    // The chosen path (the first one), and all of them; empty before the
    // panel was accepted.
    QString path() const;
    QStringList paths() const;

    // Application-modal; answers 1 (OK) or 0 (Cancel). The caller keeps the panel.
    int runModalPanel();
    // Window-modal on `window` (modal without one); `didEnd` hears the code
    // with the panel still alive, which is deleted afterwards.
    void beginSheet(QWidget* window, std::function<void(FilePanel* panel, int code)> didEnd);

private:
    explicit FilePanel(QWidget* parent);
    void updateFileMode();

    QStringList m_allowedFileTypes;
    bool m_canChooseFiles = true;
    bool m_canChooseDirectories = false;
    bool m_allowsMultipleSelection = false;
    QLabel* m_messageLabel = nullptr;
};

} // namespace ui
