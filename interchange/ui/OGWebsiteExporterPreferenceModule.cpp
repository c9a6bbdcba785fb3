/*
 * Builds and runs the preference pane of the website exporter. loadView() creates the controls,
 * fills them from the exporter's settings and connects them so that a change is written back and
 * synchronized. The running state is mirrored in serviceRunning, to which the status image, status
 * text and button title are bound through value transformers. Text fields are committed when
 * editing finishes, and commitEditing() also flushes them before a start. Folder, password and
 * start failures are shown to the user, after which the controls are read again from the stored
 * settings.
 */
#include "interchange/ui/OGWebsiteExporterPreferenceModule.h"

#include "interchange/ui/OGWayfoldRecoverer.h"
#include "interchange/webexport/OGWebsiteExporter.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/FilePanel.h"
#include "platform/ui/Images.h"
#include "platform/ui/Sound.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValueTransformer.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Keys are read as UTF-8 because some, such as "Choose…", contain characters outside ASCII.
QString text(const char* key)
{
    return ui::localizedString(QString::fromUtf8(key));
}

// The desktop theme has no service-status images; a dot in the colours
// people know from status lights stands in.
QIcon statusDot(bool running)
{
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill = running ? QColor(0x2e, 0xb8, 0x4b) : QColor(0x9a, 0x9a, 0x9a);
        painter.setPen(QPen(fill.darker(130), size / 16.0));
        painter.setBrush(fill);
        // The pen is centred on the outline, so the one-pixel inset leaves room for its outer
        // half: 0.5 pixel at size 16, 1 pixel at size 32.
        painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Maps a boolean to one of two fixed values. The "no" value comes first in the constructor, and an
// invalid variant converts to false and so yields it.
class BooleanTransformer : public ui::ValueTransformer
{
public:
    BooleanTransformer(QVariant no, QVariant yes) : m_no(std::move(no)), m_yes(std::move(yes)) {}
    QVariant transformedValue(const QVariant& value) const override { return value.toBool() ? m_yes : m_no; }

private:
    QVariant m_no;
    QVariant m_yes;
};

// Prefers an image registered under the name and falls back to the drawn dot when there is none.
QIcon statusImage(const QString& name, bool running)
{
    const QIcon named = ui::Images::named(name);
    return named.isNull() ? statusDot(running) : named;
}

// Images and texts are looked up once, here, and stored in the transformers; later bindings get
// these same values.
void registerTransformers()
{
    using Names = OGWebsiteExporterPreferenceModule;
    ui::ValueTransformer::setValueTransformer(
        Names::StatusImageTransformerName,
        std::make_shared<BooleanTransformer>(QVariant::fromValue(statusImage(Names::StoppedImageName, false)),
                                             QVariant::fromValue(statusImage(Names::RunningImageName, true))));
    ui::ValueTransformer::setValueTransformer(Names::StatusStringTransformerName,
                                              std::make_shared<BooleanTransformer>(text("Off"), text("On")));
    ui::ValueTransformer::setValueTransformer(Names::StartStopStringTransformerName,
                                              std::make_shared<BooleanTransformer>(text("Start"), text("Stop")));
}

// With the home folder /home/u, /home/u becomes "~" and /home/u/Sites becomes "~/Sites". The slash
// in the comparison keeps /home/user2 unchanged, although it begins with the same characters.
QString abbreviatedHomePath(const QString& path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

// Trims each part and drops empty ones and repeats, keeping the first order: " red, blue,,red"
// gives red, blue. The comparison is case-sensitive, so "Red" and "red" both stay.
QStringList parseTagNames(const QString& text)
{
    QStringList names;
    for (const QString& part : text.split(u',')) {
        const QString name = part.trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}

} // namespace

void OGWebsiteExporterPreferenceModule::registerModuleClass()
{
    // Its transformers (with their images) come with the first pane made:
    // only the pane's own bindings name them.
    OGPreferenceModule::registerModuleClass(ClassName, {[](const QVariantMap& configuration) {
                                                            return std::make_unique<OGWebsiteExporterPreferenceModule>(
                                                                configuration);
                                                        },
                                                        &OGWebsiteExporterPreferenceModule::moduleDefaults});
}

// Without a default folder no default is registered for the key, rather than an empty path.
QVariantMap OGWebsiteExporterPreferenceModule::moduleDefaults()
{
    const QString folder = OGWebsiteExporter::defaultWebSiteExporterLocation();
    if (folder.isEmpty())
        return {};
    return {{OGWebsiteExporter::DirectoryURLKey, abbreviatedHomePath(folder)}};
}

OGWebsiteExporterPreferenceModule::OGWebsiteExporterPreferenceModule(const QVariantMap& configuration,
                                                                     OGWebsiteExporter* exporter, QObject* parent)
    : OGPreferenceModule(configuration, parent),
      m_exporter(exporter ? exporter : &OGWebsiteExporter::sharedWebsiteExporter())
{
    // Testing one name is enough, since registerTransformers() sets all three together. It has to
    // happen before loadView() binds to them by name.
    if (!ui::ValueTransformer::valueTransformerForName(StatusImageTransformerName))
        registerTransformers();
    m_serviceRunning = m_exporter->isRunning();
    // The state is read from the exporter again instead of taken from the signal's argument, so
    // the pane shows what holds when the signal arrives.
    m_runningConnection = connect(m_exporter, &OGWebsiteExporter::runningChanged, this,
                                  [this](bool) { setServiceRunning(m_exporter->isRunning()); });
}

OGWebsiteExporterPreferenceModule::~OGWebsiteExporterPreferenceModule()
{
    // Cut first, so a change of the exporter's state cannot call setServiceRunning() while the
    // module is being torn down.
    disconnect(m_runningConnection);
    // The view goes after this part of the module: its fields must not call
    // the filter of a module half destroyed.
    if (m_pathControl)
        m_pathControl->removeEventFilter(this);
    if (m_passwordField)
        m_passwordField->removeEventFilter(this);
}

// The same change can arrive twice, through runningChanged and through the direct calls after a
// start or stop; the comparison lets the signal go out once per real change.
void OGWebsiteExporterPreferenceModule::setServiceRunning(bool running)
{
    if (running == m_serviceRunning)
        return;
    m_serviceRunning = running;
    emit serviceRunningChanged(running);
}

// Builds the pane from top to bottom. The member pointers set here are what the update and commit
// methods test before they work, so those do nothing until their control exists.
QWidget* OGWebsiteExporterPreferenceModule::loadView()
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("websiteExporterPreferences"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(10);

    // Status and Start/Stop.
    auto* statusRow = new QHBoxLayout;
    m_statusImage = new QLabel(view);
    m_statusImage->setObjectName(QStringLiteral("statusImage"));
    m_statusImage->setFixedSize(16, 16);
    auto* statusCaption = new QLabel(text("Website export:"), view);
    m_statusText = new QLabel(view);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    QFont bold = m_statusText->font();
    bold.setBold(true);
    m_statusText->setFont(bold);
    m_startStopButton = new QPushButton(view);
    m_startStopButton->setObjectName(QStringLiteral("startStopButton"));
    connect(m_startStopButton, &QPushButton::clicked, this, &OGWebsiteExporterPreferenceModule::toggleServiceRunning);
    ui::BindingOptions imageOptions;
    imageOptions.valueTransformerName = StatusImageTransformerName;
    // The three bindings watch the same property and differ in the transformer: while running they
    // show the running image, "On" and the button title "Stop".
    ui::bind(m_statusImage, QStringLiteral("image"), this, QStringLiteral("serviceRunning"), imageOptions);
    ui::BindingOptions statusOptions;
    statusOptions.valueTransformerName = StatusStringTransformerName;
    ui::bind(m_statusText, QStringLiteral("title"), this, QStringLiteral("serviceRunning"), statusOptions);
    ui::BindingOptions buttonOptions;
    buttonOptions.valueTransformerName = StartStopStringTransformerName;
    ui::bind(m_startStopButton, QStringLiteral("title"), this, QStringLiteral("serviceRunning"), buttonOptions);
    statusRow->addWidget(m_statusImage);
    statusRow->addWidget(statusCaption);
    statusRow->addWidget(m_statusText);
    statusRow->addStretch();
    statusRow->addWidget(m_startStopButton);
    layout->addLayout(statusRow);

    auto* explanation = new QLabel(
        text("Varnoth keeps a folder of web pages in step with your library: every item that passes the filter "
             "below has a page there, listed on the site's index page."),
        view);
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);

    // The folder.
    auto* folderRow = new QHBoxLayout;
    m_pathControl = new QLineEdit(view);
    m_pathControl->setObjectName(QStringLiteral("exportDirectoryPathControl"));
    m_pathControl->setReadOnly(true);
    m_pathControl->setFrame(false);
    m_pathControl->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // The line edit has no signal for a double click, so eventFilter() catches it to open the
    // folder. The object name set above is how the filter recognizes the field, and must stay the
    // same in both places.
    m_pathControl->installEventFilter(this);
    m_chooseButton = new QPushButton(text("Choose…"), view);
    m_chooseButton->setObjectName(QStringLiteral("chooseButton"));
    connect(m_chooseButton, &QPushButton::clicked, this, &OGWebsiteExporterPreferenceModule::chooseExporterDirectory);
    folderRow->addWidget(m_pathControl, 1);
    folderRow->addWidget(m_chooseButton);
    form->addRow(text("Export folder:"), folderRow);
    m_pathError = new QLabel(view);
    m_pathError->setObjectName(QStringLiteral("pathControlErrorTextField"));
    m_pathError->setStyleSheet(QStringLiteral("color: #c00000;"));
    m_pathError->setWordWrap(true);
    form->addRow(QString(), m_pathError);

    // The export password.
    m_passwordField = new QLineEdit(view);
    m_passwordField->setObjectName(QStringLiteral("passwordEditField"));
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_passwordField->setText(exportPassword().value_or(QString()));
    // textEdited is sent for typing but not for setText(), so filling the field from the stored
    // password does not mark it as being edited.
    connect(m_passwordField, &QLineEdit::textEdited, this, [this] {
        m_editingPassword = true;
        updatePasswordText();
    });
    connect(m_passwordField, &QLineEdit::editingFinished, this, &OGWebsiteExporterPreferenceModule::commitPassword);
    m_passwordField->installEventFilter(this);
    form->addRow(text("Export password:"), m_passwordField);
    m_passwordExplanation = new QLabel(view);
    m_passwordExplanation->setObjectName(QStringLiteral("passwordExplanatoryTextField"));
    m_passwordExplanation->setWordWrap(true);
    form->addRow(QString(), m_passwordExplanation);
    layout->addLayout(form);

    // Which items.
    auto* filter = new QGroupBox(text("Items on the site"), view);
    auto* filterLayout = new QVBoxLayout(filter);
    m_allItems = new QRadioButton(text("All items"), filter);
    m_allItems->setObjectName(QStringLiteral("allItemsButton"));
    m_taggedItems = new QRadioButton(text("Only items with tags:"), filter);
    m_taggedItems->setObjectName(QStringLiteral("taggedItemsButton"));
    auto* modeGroup = new QButtonGroup(filter);
    // The button ids are the exporter's mode values, which lets the idClicked handler store the id
    // as it is.
    modeGroup->addButton(m_allItems, OGWebsiteExporter::ExportAllItems);
    modeGroup->addButton(m_taggedItems, OGWebsiteExporter::ExportTaggedItems);
    auto* tagRow = new QHBoxLayout;
    m_tagNames = new QLineEdit(filter);
    m_tagNames->setObjectName(QStringLiteral("tagNamesField"));
    m_tagNames->setPlaceholderText(text("Tag names, separated by commas"));
    m_tagMatching = new QComboBox(filter);
    m_tagMatching->setObjectName(QStringLiteral("tagMatchingPopUp"));
    // The "all" entry must stay at index 0 and "any" at index 1, because updateFilterControls()
    // selects by index; the stored value comes from the item data.
    m_tagMatching->addItem(text("all of these tags"), OGWebsiteExporter::MatchAllTags);
    m_tagMatching->addItem(text("any of these tags"), OGWebsiteExporter::MatchAnyTag);
    tagRow->addSpacing(20);
    tagRow->addWidget(m_tagNames, 1);
    tagRow->addWidget(m_tagMatching);
    m_additionalMetadata = new QCheckBox(text("Show tags, labels, collections and dates in the site index"), filter);
    m_additionalMetadata->setObjectName(QStringLiteral("additionalMetadataCheckBox"));
    filterLayout->addWidget(m_allItems);
    filterLayout->addWidget(m_taggedItems);
    filterLayout->addLayout(tagRow);
    filterLayout->addWidget(m_additionalMetadata);
    layout->addWidget(filter);
    layout->addStretch();

    // Filled before the connections below are made: setChecked() on the metadata box would
    // otherwise send toggled and write the setting straight back.
    updateFilterControls();
    connect(modeGroup, &QButtonGroup::idClicked, this, [this](int mode) {
        OGWebsiteExporter::setExporterMode(mode);
        // A matching mode never chosen would match no item at all.
        if (mode == OGWebsiteExporter::ExportTaggedItems
            && OGWebsiteExporter::tagMatchingMode() != OGWebsiteExporter::MatchAnyTag)
            OGWebsiteExporter::setTagMatchingMode(OGWebsiteExporter::MatchAllTags);
        UserDefaults::standardUserDefaults().synchronize();
        updateFilterControls();
    });
    connect(m_tagNames, &QLineEdit::editingFinished, this, &OGWebsiteExporterPreferenceModule::commitTagNames);
    // activated is sent when the user picks an entry, not when updateFilterControls() sets the
    // index, so showing a setting does not store it.
    connect(m_tagMatching, &QComboBox::activated, this, [this](int index) {
        OGWebsiteExporter::setTagMatchingMode(m_tagMatching->itemData(index).toInt());
        UserDefaults::standardUserDefaults().synchronize();
    });
    connect(m_additionalMetadata, &QCheckBox::toggled, this, [](bool on) {
        OGWebsiteExporter::setExportAdditionalMetadata(on);
        UserDefaults::standardUserDefaults().synchronize();
    });

    updatePathControl();
    updatePasswordText();
    return view;
}

// Shows the stored filter settings. A mode other than ExportTaggedItems appears as "All items",
// and a matching mode other than MatchAnyTag appears as "all of these tags". The tag controls stay
// filled but are disabled while all items are exported.
void OGWebsiteExporterPreferenceModule::updateFilterControls()
{
    if (!m_allItems)
        return;
    const bool tagged = OGWebsiteExporter::exporterMode() == OGWebsiteExporter::ExportTaggedItems;
    (tagged ? m_taggedItems : m_allItems)->setChecked(true);
    m_tagNames->setText(OGWebsiteExporter::tagNames().join(QStringLiteral(", ")));
    const int matching = OGWebsiteExporter::tagMatchingMode();
    m_tagMatching->setCurrentIndex(matching == OGWebsiteExporter::MatchAnyTag ? 1 : 0);
    m_tagNames->setEnabled(tagged);
    m_tagMatching->setEnabled(tagged);
    m_additionalMetadata->setChecked(OGWebsiteExporter::exportAdditionalMetadata());
}

// Stores the tags only if the parsed list differs from the stored one, then writes the tidied list
// back in either case: "red,,blue" becomes "red, blue" in the field even when nothing was stored.
void OGWebsiteExporterPreferenceModule::commitTagNames()
{
    if (!m_tagNames)
        return;
    const QStringList names = parseTagNames(m_tagNames->text());
    if (names != OGWebsiteExporter::tagNames()) {
        OGWebsiteExporter::setTagNames(names);
        UserDefaults::standardUserDefaults().synchronize();
    }
    m_tagNames->setText(names.join(QStringLiteral(", ")));
}

// The base class goes first and can refuse, in which case nothing of this pane is stored. The
// password is committed only while it is being edited.
bool OGWebsiteExporterPreferenceModule::commitEditing()
{
    if (!OGPreferenceModule::commitEditing())
        return false;
    commitTagNames();
    if (m_editingPassword)
        commitPassword();
    return true;
}

// Stops a running exporter or starts a stopped one. The enabled setting follows the outcome: off
// after a stop or a failed start, on after a successful one.
void OGWebsiteExporterPreferenceModule::toggleServiceRunning()
{
    auto& defaults = UserDefaults::standardUserDefaults();
    if (m_exporter->isRunning()) {
        m_exporter->shutdown();
        OGWebsiteExporter::setEnabled(false);
        defaults.synchronize();
        setServiceRunning(m_exporter->isRunning());
        return;
    }
    // Text still in the tag and password fields must reach the settings before the rebuild below;
    // a refused commit leaves the exporter stopped and the enabled setting untouched.
    if (!commitEditing()) {
        ui::beep();
        return;
    }
    OGWebsiteExporter::setEnabled(true);
    defaults.synchronize();
    const auto started = m_exporter->startupWithOptions(OGWebsiteExporter::RebuildSite);
    setServiceRunning(m_exporter->isRunning());
    if (!started) {
        // Taken back before the error is presented, because the recovery the user then picks may
        // enable the exporter again.
        OGWebsiteExporter::setEnabled(false);
        defaults.synchronize();
        presentStartupError(started.error());
    }
    updatePathControl();
}

// Offers the recovery options on the pane's window. The pane may be gone when the answer comes, so
// it is held through a guarded pointer, while the exporter is captured separately and the recovery
// can run without the pane.
void OGWebsiteExporterPreferenceModule::presentStartupError(const Error& error)
{
    QPointer<OGWebsiteExporterPreferenceModule> self(this);
    QWidget* window = view() ? view()->window() : nullptr;
    ui::presentErrorWithRecoveryOptions(error, window, [self, error, exporter = m_exporter](std::optional<int> option) {
        // Dismissing the error without an option skips the recovery; the controls are still
        // refreshed.
        if (option)
            OGWayfoldRecoverer::attemptRecoveryFromError(error, *option, exporter);
        if (self) {
            // The recovery's own result is not used: it is false while its folder panel is still
            // open. The exporter is asked instead, and a later start reaches the pane through the
            // runningChanged connection.
            self->setServiceRunning(self->m_exporter->isRunning());
            self->updatePathControl();
        }
    });
}

void OGWebsiteExporterPreferenceModule::presentApplicationModal(const Error& error)
{
    ui::presentError(error, nullptr);
}

// Opens the panel at the parent of the current export folder with the folder's name filled in.
// Without a stored location, or if reading it fails, the panel keeps its own starting place.
void OGWebsiteExporterPreferenceModule::chooseExporterDirectory()
{
    ui::FilePanel* panel = ui::FilePanel::openPanel(view());
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setCanCreateDirectories(true);
    panel->setAllowsMultipleSelection(false);
    panel->setPrompt(text("Choose"));
    const auto current = OGWebsiteExporter::websiteExporterLocation();
    if (current && !current->isEmpty()) {
        const QFileInfo folder(*current);
        panel->setDirectoryPath(folder.absolutePath());
        panel->setNameFieldStringValue(folder.fileName());
    }
    QPointer<OGWebsiteExporterPreferenceModule> self(this);
    panel->beginSheet(view() ? view()->window() : nullptr, [self](ui::FilePanel* panel, int code) {
        // A code other than 1 means the panel was not confirmed, and the folder stays as it is.
        if (!self || code != 1)
            return;
        self->changeFolder(panel->path());
    });
}

// The path is refreshed after a failure too, so the field shows the location in the settings and
// not the one that was refused.
void OGWebsiteExporterPreferenceModule::changeFolder(const QString& path)
{
    if (auto changed = m_exporter->changeWebsiteExporterLocation(path); !changed)
        presentApplicationModal(changed.error());
    updatePathControl();
}

// Works out the path to show and the problem, if any, beneath it. A stored folder that is missing
// is still shown, with a message. With no stored folder the default is shown; if reading the
// location failed, its error text stays below the default. If there is no default either, the
// request to choose a folder replaces any earlier text.
void OGWebsiteExporterPreferenceModule::updatePathControl()
{
    if (!m_pathControl)
        return;
    const auto location = OGWebsiteExporter::websiteExporterLocation();
    QString path = location ? *location : QString();
    QString problem;
    if (!location)
        problem = location.error().localizedDescription();
    if (path.isEmpty()) {
        path = OGWebsiteExporter::defaultWebSiteExporterLocation();
        if (path.isEmpty())
            problem = text("Choose a folder for the website.");
    } else if (!QFileInfo(path).isDir()) {
        problem = text("The folder cannot be found.");
    }
    m_pathControl->setText(QDir::toNativeSeparators(path));
    // The tooltip keeps the path with its original separators, and eventFilter() reads it from
    // there to open the folder. Changing the tooltip's wording would break the double click.
    m_pathControl->setToolTip(path);
    m_pathError->setText(problem);
    m_pathError->setVisible(!problem.isEmpty());
}

// Holds no value when there is no password; the callers here treat that like an empty one.
std::optional<QString> OGWebsiteExporterPreferenceModule::exportPassword() const
{
    return OGWebsiteExporter::exportPassword(true);
}

void OGWebsiteExporterPreferenceModule::setExportPassword(const QString& password)
{
    if (auto stored = m_exporter->setExportPassword(password); !stored)
        presentApplicationModal(stored.error());
    updatePasswordText();
}

// Runs on editingFinished and from commitEditing(). The editing flag makes a second call for the
// same edit return at once, and an unchanged password is not stored again.
void OGWebsiteExporterPreferenceModule::commitPassword()
{
    if (!m_passwordField || !m_editingPassword)
        return;
    // Cleared before storing: an error dialog can take the focus and end the editing once more,
    // and updatePasswordText() must from here on judge the stored password.
    m_editingPassword = false;
    const QString typed = m_passwordField->text();
    if (typed != exportPassword().value_or(QString()))
        setExportPassword(typed);
    updatePasswordText();
}

void OGWebsiteExporterPreferenceModule::updatePasswordText()
{
    if (!m_passwordExplanation)
        return;
    // During editing the hint follows each keystroke in the field; otherwise it follows the stored
    // password. Clearing the field therefore turns the hint into the warning before anything is
    // stored.
    const QString password = m_editingPassword ? m_passwordField->text() : exportPassword().value_or(QString());
    m_passwordWarning = password.isEmpty();
    m_passwordExplanation->setText(m_passwordWarning ? text("Enter a password here to export Password items.")
                                                     : text("Use this password to view exported Password items."));
    QPalette palette = m_passwordExplanation->palette();
    palette.setColor(QPalette::WindowText, m_passwordWarning ? QColor(Qt::red) : QColor(Qt::black));
    m_passwordExplanation->setPalette(palette);
}

// Handles two events: focus entering the password field starts an edit, and a double click on the
// path opens the folder. Other events go to the base class.
bool OGWebsiteExporterPreferenceModule::eventFilter(QObject* watched, QEvent* event)
{
    // The filter watches only the two fields, told apart by name: it also sees
    // the events a field sends while it is being taken apart, when it is no
    // longer a line edit and its guard must not be asked for one.
    const auto is = [watched](const QPointer<QLineEdit>& field, QLatin1String name) {
        return !field.isNull() && watched->objectName() == name;
    };
    if (event->type() == QEvent::FocusIn && is(m_passwordField, QLatin1String("passwordEditField"))) {
        // Set on focus alone, so leaving the field untouched still runs commitPassword(), which
        // then finds the text equal to the stored password and stores nothing.
        m_editingPassword = true;
        updatePasswordText();
    } else if (event->type() == QEvent::MouseButtonDblClick
               && is(m_pathControl, QLatin1String("exportDirectoryPathControl"))) {
        // Opens the folder with the desktop's file manager, as double-clicking
        // a path in the file manager itself would.
        const QString path = m_pathControl->toolTip();
        // A path that is not an existing folder is not opened, but the double click is consumed
        // all the same, so the line edit does not select a word.
        if (QFileInfo(path).isDir())
            QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return true;
    }
    return OGPreferenceModule::eventFilter(watched, event);
}
