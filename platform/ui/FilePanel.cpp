/*
 * Wraps Qt's file dialog as save and open panels with settings for file types, selection and
 * filtering. The factory functions fix the accept mode first, and the choice setters then work
 * through updateFileMode, which derives one Qt file mode from three flags. A panel is run either
 * modally, with the caller reading path() or paths() afterwards, or as a sheet that passes itself
 * to a callback.
 */
#include "platform/ui/FilePanel.h"

#include "platform/ui/Images.h"

#include "platform/ui/Sheet.h"

#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QSortFilterProxyModel>

namespace ui {

namespace {

// Asks the panel's filter about every row the file list would show.
class FilenameFilterModel : public QSortFilterProxyModel
{
public:
    FilenameFilterModel(FilePanel::FilenameFilter filter, QObject* parent)
        : QSortFilterProxyModel(parent), m_filter(std::move(filter))
    {
    }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override
    {
        // The path is read through column 0 of the source model, so the filter sees a full path
        // and not just the name shown.
        const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
        const QString path = index.data(QFileSystemModel::FilePathRole).toString();
        // The roots above the folder shown (and the drives) stay, or nothing could be reached.
        if (path.isEmpty() || !sourceParent.isValid())
            return true;
        return m_filter(path);
    }

private:
    FilePanel::FilenameFilter m_filter;
};

} // namespace

// The panel's buttons carry the theme's icons: made once the theme is read.
FilePanel::FilePanel(QWidget* parent) : QFileDialog((Images::waitForTheme(), parent))
{
    // The message label needs the dialog's own layout and the filename filter its own file model;
    // a native dialog would offer neither.
    setOption(QFileDialog::DontUseNativeDialog, true);
}

FilePanel* FilePanel::savePanel(QWidget* parent)
{
    auto* panel = new FilePanel(parent);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    return panel;
}

FilePanel* FilePanel::openPanel(QWidget* parent)
{
    auto* panel = new FilePanel(parent);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->updateFileMode();
    return panel;
}

void FilePanel::setAllowedFileTypes(const QStringList& extensions)
{
    m_allowedFileTypes = extensions;
    // An empty list also clears the suffix, or names would go on getting the one set earlier. The
    // extensions "png" and "jpg" give the filter "*.png *.jpg" and the default suffix "png".
    if (extensions.isEmpty()) {
        setNameFilter(QString());
        setDefaultSuffix(QString());
        return;
    }
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    setNameFilter(patterns.join(QLatin1Char(' ')));
    setDefaultSuffix(extensions.first());
}

void FilePanel::setCanChooseFiles(bool canChoose)
{
    m_canChooseFiles = canChoose;
    updateFileMode();
}

void FilePanel::setCanChooseDirectories(bool canChoose)
{
    m_canChooseDirectories = canChoose;
    updateFileMode();
}

void FilePanel::setAllowsMultipleSelection(bool allows)
{
    m_allowsMultipleSelection = allows;
    updateFileMode();
}

void FilePanel::updateFileMode()
{
    // A save panel must keep AnyFile, since the other modes would refuse a name that does not
    // exist yet.
    if (acceptMode() == QFileDialog::AcceptSave)
        return;
    // Qt's dialog chooses either files or folders; files win when both are asked for.
    if (m_canChooseDirectories && !m_canChooseFiles)
        setFileMode(QFileDialog::Directory);
    else
        setFileMode(m_allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
}

void FilePanel::setCanCreateDirectories(bool canCreate)
{
    // Qt has no switch for new folders alone: ReadOnly also turns off renaming and deleting inside
    // the dialog.
    setOption(QFileDialog::ReadOnly, !canCreate);
}

void FilePanel::setMessage(const QString& message)
{
    // The label is made with the first message and reused after that, so a panel without a message
    // has no extra row.
    if (!m_messageLabel) {
        m_messageLabel = new QLabel(this);
        m_messageLabel->setObjectName(QStringLiteral("FilePanelMessage"));
        m_messageLabel->setWordWrap(true);
        if (auto* grid = qobject_cast<QGridLayout*>(layout()))
            grid->addWidget(m_messageLabel, grid->rowCount(), 0, 1, grid->columnCount());
    }
    m_messageLabel->setText(message);
}

QString FilePanel::message() const
{
    return m_messageLabel ? m_messageLabel->text() : QString();
}

void FilePanel::setPrompt(const QString& prompt)
{
    setLabelText(QFileDialog::Accept, prompt);
}

void FilePanel::setNameFieldStringValue(const QString& name)
{
    selectFile(name);
}

void FilePanel::setDirectoryPath(const QString& path)
{
    setDirectory(path);
}

void FilePanel::setFilenameFilter(FilenameFilter filter)
{
    // The model is a child of the panel and is destroyed with it. An empty filter installs no
    // model, so filterAcceptsRow can call m_filter without testing it.
    setProxyModel(filter ? new FilenameFilterModel(std::move(filter), this) : nullptr);
}

QString FilePanel::path() const
{
    const QStringList chosen = paths();
    return chosen.isEmpty() ? QString() : chosen.first();
}

QStringList FilePanel::paths() const
{
    // Qt's selectedFiles() can name something before the person has accepted, so the result is
    // checked first; a cancelled panel gives an empty list.
    return result() == QDialog::Accepted ? selectedFiles() : QStringList();
}

int FilePanel::runModalPanel()
{
    return runModal(this) == Sheet::OK ? Sheet::OK : Sheet::Cancel;
}

void FilePanel::beginSheet(QWidget* window, std::function<void(FilePanel* panel, int code)> didEnd)
{
    // Any code other than OK reaches the callback as Cancel, so it has two cases to handle. The
    // lambda holds a bare pointer to the panel, which must still exist when the sheet ends.
    Sheet::begin(this, window, [this, didEnd = std::move(didEnd)](int code) {
        if (didEnd)
            didEnd(this, code == Sheet::OK ? Sheet::OK : Sheet::Cancel);
    });
}

} // namespace ui
