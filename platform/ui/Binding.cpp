/*
 * Keeps widget attributes and model key paths in step. refresh() reads the key path, works out a
 * value or placeholder, writes it through show() and recomputes the widget's combined states. User
 * input goes the other way through beginEditing() and push(), which reverses the transformer,
 * validates, sets the model and refreshes. m_editing keeps refresh() from overwriting an
 * uncommitted edit, and m_updating keeps a binding's own writes from being taken for user input.
 * Bindings are direct child objects of their widget, and lookup, replacement and the combo box
 * code work from that child list.
 */
#include "platform/ui/Binding.h"

#include "platform/ui/Controller.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/Marker.h"
#include "platform/ui/UiLogging.h"

#include "platform/core/OGException.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPixmap>
#include <QSet>
#include <QSignalBlocker>
#include <QWidget>

using objectstore::ObjectRef;

namespace ui {

namespace {

const QString ValueName = QStringLiteral("value");
const QString EnabledName = QStringLiteral("enabled");
const QString HiddenName = QStringLiteral("hidden");
const QString EditableName = QStringLiteral("editable");
const QString ContentName = QStringLiteral("content");
const QString ContentValuesName = QStringLiteral("contentValues");
const QString SelectedIndexName = QStringLiteral("selectedIndex");
const QString SelectedObjectName = QStringLiteral("selectedObject");
const QString SelectedTagName = QStringLiteral("selectedTag");
// Rich text views bind their text in these forms beside "value"; each is the
// widget's property of the same name.
const QString AttributedStringName = QStringLiteral("attributedString");
const QString DataName = QStringLiteral("data");

// Cocoa's key-value validation error, which a refused value is reported as.
constexpr qint64 KeyValueValidationError = 1024;

// makeBinding() leaves older bindings of these names in place; a binding of another name replaces
// its predecessor.
bool addsUp(const QString& name)
{
    return name == EnabledName || name == HiddenName;
}

// Names whose binding sets the model from the widget.
bool setsModel(const QString& name)
{
    // The same test picks the bindings that connect to widget signals, that can disable the widget
    // when there is nothing to edit, and that are shown again after a combo box gets new items.
    return name == ValueName || name == SelectedIndexName || name == SelectedObjectName || name == SelectedTagName
           || name == AttributedStringName || name == DataName;
}

// The widget property a binding of `name` shows and reads: the user property
// for "value", the property of the same name for the text forms.
QMetaProperty boundProperty(const QWidget* widget, const QString& name)
{
    // A widget without the named property yields an invalid QMetaProperty, so callers check
    // isValid() before reading or writing.
    if (name == AttributedStringName || name == DataName) {
        const int index = widget->metaObject()->indexOfProperty(name.toLatin1().constData());
        return index >= 0 ? widget->metaObject()->property(index) : QMetaProperty();
    }
    return widget->metaObject()->userProperty();
}

bool truth(const QVariant& value)
{
    return !isMarker(value) && !KeyValue::isNil(value) && value.toBool();
}

void logOnce(const QString& text)
{
    // Refreshing repeats at every model change, so a lasting setup mistake would flood the log;
    // each distinct text is written once per run of the program.
    static QSet<QString> logged;
    if (logged.contains(text))
        return;
    logged.insert(text);
    qCWarning(lcUi).noquote() << text;
}

bool hasProperty(const QWidget* widget, const char* name)
{
    return widget->metaObject()->indexOfProperty(name) >= 0;
}

// Enabled, hidden and read-only add up over the widget's bindings: every
// "enabled" must be true, any "hidden" hides, and a value binding with no
// single value to edit disables (or makes read-only) when its options say so.
void applyCombinedStates(QWidget* widget)
{
    // The touches flags record whether some binding has a say in a state. Without one the state is
    // left alone, so a widget enabled or hidden by other code keeps that setting.
    bool touchesEnabled = false, enabled = true;
    bool touchesHidden = false, hidden = false;
    bool touchesEditable = false, editable = true;
    const bool hasReadOnly = hasProperty(widget, "readOnly");
    for (const Binding* binding : bindings(widget)) {
        const QString& name = binding->name();
        if (name == EnabledName) {
            touchesEnabled = true;
            enabled = enabled && truth(binding->displayedValue());
        } else if (name == HiddenName) {
            touchesHidden = true;
            hidden = hidden || truth(binding->displayedValue());
        } else if (name == EditableName) {
            touchesEditable = true;
            editable = editable && truth(binding->displayedValue());
        } else if (setsModel(name)) {
            // Read-only is preferred over disabling. With nothing to edit, a line edit stays
            // enabled but read-only, while a check box, which has no readOnly property, is
            // disabled. A widget with readOnly is disabled instead when conditionallySetsEditable
            // is off and conditionallySetsEnabled is on.
            if (hasReadOnly && binding->options().conditionallySetsEditable) {
                touchesEditable = true;
                editable = editable && binding->isValueEditable();
            } else if (binding->options().conditionallySetsEnabled) {
                touchesEnabled = true;
                enabled = enabled && binding->isValueEditable();
            }
        }
    }
    if (touchesEnabled)
        widget->setEnabled(enabled);
    if (touchesHidden)
        widget->setHidden(hidden);
    if (touchesEditable) {
        if (hasReadOnly)
            widget->setProperty("readOnly", !editable);
        else if (hasProperty(widget, "editable"))
            widget->setProperty("editable", editable);
    }
}

// Other types, placeholder text among them, give a null icon, which clears the image.
QIcon toIcon(const QVariant& value)
{
    if (value.canConvert<QIcon>() && value.typeId() == QMetaType::QIcon)
        return value.value<QIcon>();
    if (value.typeId() == QMetaType::QPixmap)
        return QIcon(value.value<QPixmap>());
    if (value.typeId() == QMetaType::QImage)
        return QIcon(QPixmap::fromImage(value.value<QImage>()));
    return {};
}

// The types for which push() converts typed text. Bool is not among them, so text for a Boolean is
// passed on unconverted.
bool isNumberType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Builds the error for refusals that bring none of their own: an exception from the transformer or
// the model, text that is not a number, or a validator that says no without filling in its error.
Error refusal(const QVariant& value, const QString& reason)
{
    return Error::withDescription(Error::CocoaDomain, KeyValueValidationError,
                                  QStringLiteral("The value “%1” is invalid.").arg(value.toString()), reason);
}

} // namespace

Binding::Binding(QWidget* widget, const QString& name, const QVariant& observed, const QString& keyPath,
                 const BindingOptions& options)
    : QObject(widget), m_widget(widget), m_name(name), m_keyPath(keyPath), m_options(options)
{
    // An object is held through a QPointer, not inside the variant, so its destruction is noticed.
    // m_observedIsObject then tells an object that has gone from a value that never was one.
    if (QObject* object = KeyValue::toObject(observed)) {
        m_observedObject = object;
        m_observedIsObject = true;
    } else {
        m_observed = observed;
    }
    // Connecting before the first refresh() is harmless because refresh() writes to the widget
    // under m_updating, which the connected handlers check.
    connectWidget();
    // The callback captures this, so the observation must end before the binding does; the
    // destructor resets it first.
    m_observation = KeyValue::observe(this->observed(), m_keyPath, [this] { refresh(); });
    refresh();
}

Binding::~Binding()
{
    // The widget may be half destroyed by now: only the model side is let go.
    m_observation.reset();
    // Tells the editor host to drop this binding while it still exists. Text not yet committed is
    // not pushed.
    endEditing();
}

QVariant Binding::observed() const
{
    // Once the observed object is destroyed this returns an invalid variant, and reads and writes
    // start from that instead of a dangling pointer.
    if (m_observedIsObject)
        return m_observedObject ? KeyValue::fromObject(m_observedObject.data()) : QVariant();
    return m_observed;
}

Controller* Binding::controller() const
{
    // Null when the observed root is not a Controller or has been destroyed; beginEditing() then
    // looks for a context instead.
    return qobject_cast<Controller*>(m_observedObject.data());
}

std::shared_ptr<ValueTransformer> Binding::transformer() const
{
    // Resolved at each use and not kept, so a name registered after the binding was made is picked
    // up at the next refresh or push. An unknown name is logged and the value passes through
    // unchanged.
    if (m_options.valueTransformer)
        return m_options.valueTransformer;
    if (m_options.valueTransformerName.isEmpty())
        return nullptr;
    auto named = ValueTransformer::valueTransformerForName(m_options.valueTransformerName);
    if (!named)
        logOnce(QStringLiteral("no value transformer named %1").arg(m_options.valueTransformerName));
    return named;
}

QVariant Binding::transformed(const QVariant& value) const
{
    const auto valueTransformer = transformer();
    return valueTransformer ? valueTransformer->transformedValue(value) : value;
}

void Binding::refresh()
{
    // A pending edit stays what the widget shows until it is committed or
    // discarded.
    if (m_editing || !m_widget)
        return;
    QVariant shown;
    bool placeholder = false;
    // Reset on each pass, since an earlier marker or exception may have left it false.
    m_valueEditable = true;
    try {
        m_modelValue = KeyValue::value(observed(), m_keyPath);
        // Markers bypass the transformer and choose a placeholder. With several different values
        // selected, for instance, the default options show "Multiple Values" and still allow
        // editing, while no selection shows "No Selection" and does not.
        if (isMarker(m_modelValue)) {
            placeholder = true;
            switch (m_modelValue.value<Marker>()) {
            case Marker::NoSelection:
                shown = m_options.noSelectionPlaceholder;
                m_valueEditable = false;
                break;
            case Marker::MultipleValues:
                shown = m_options.multipleValuesPlaceholder;
                m_valueEditable = m_options.allowsEditingMultipleValuesSelection;
                break;
            case Marker::NotApplicable:
                m_valueEditable = false;
                if (m_options.raisesForNotApplicableKeys) {
                    logOnce(QStringLiteral("%1 of %2 is bound to %3, which the selection does not have")
                                .arg(m_name, QString::fromLatin1(m_widget->metaObject()->className()), m_keyPath));
                    shown = m_options.nullPlaceholder;
                } else {
                    shown = m_options.notApplicablePlaceholder;
                }
                break;
            }
        } else {
            // Nil goes through the transformer too, which may turn it into something to show. The
            // null placeholder is chosen only afterwards, from the result.
            shown = transformed(m_modelValue);
        }
    } catch (const OGException& exception) {
        // A fault of the model or a transformer must not reach the event loop.
        qCWarning(lcUi).noquote() << "binding" << m_name << "to" << m_keyPath << "caught" << exception.name() << ":"
                                  << exception.reason();
        // Forgets the previous value, so that a later push() does not convert typed text to the
        // type of a value that can no longer be read. The nil shown here becomes the null
        // placeholder below.
        m_modelValue = QVariant();
        m_valueEditable = false;
        shown = QVariant();
    }
    // Also catches a transformer that returned nil for a real value. A marker's placeholder is
    // left as it is, even when that option is itself nil.
    if (!placeholder && KeyValue::isNil(shown)) {
        shown = m_options.nullPlaceholder;
        placeholder = true;
    }
    // Stored before show() runs: for a combo box's content, show() rebuilds the items from
    // displayedValue() of this very binding and would otherwise use the old list.
    // applyCombinedStates() reads it too.
    m_displayed = shown;
    m_displayedIsPlaceholder = placeholder;
    // Writing to the widget can emit its change signals; the flag stops those from starting an
    // edit.
    m_updating = true;
    show(shown, placeholder);
    m_updating = false;
    // The whole set is recomputed, not just this binding's part, because other bindings may hold
    // the widget disabled or hidden.
    applyCombinedStates(m_widget);
}

void Binding::show(const QVariant& value, bool isPlaceholder)
{
    QWidget* widget = m_widget;
    const QString text = value.toString();
    auto* combo = qobject_cast<QComboBox*>(widget);
    if (m_name == ValueName) {
        if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            // The placeholder never becomes the field's text, so widgetValue() reads an empty
            // string and "No Selection" cannot be written to the model.
            if (isPlaceholder) {
                field->clear();
                field->setPlaceholderText(text);
            } else {
                // setText() moves the cursor to the end. With a continuous binding a refresh
                // follows each accepted keystroke, so rewriting equal text would make the cursor
                // jump while typing in the middle.
                if (field->text() != text)
                    field->setText(text);
                // Kept ready behind the text, so it appears as soon as the user empties the field.
                field->setPlaceholderText(m_options.nullPlaceholder.toString());
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->isCheckable()) {
            auto* box = qobject_cast<QCheckBox*>(widget);
            // Several differing values show as the partial state. Any other value turns tristate
            // off again, so that the user's clicks only switch between checked and unchecked.
            if (box && isMarker(m_modelValue, Marker::MultipleValues)) {
                box->setTristate(true);
                box->setCheckState(Qt::PartiallyChecked);
            } else {
                if (box)
                    box->setTristate(false);
                // A placeholder unchecks the button unless it is a real bool: a nullPlaceholder of
                // true shows nil as checked, while a text placeholder does not.
                button->setChecked(isPlaceholder && value.typeId() != QMetaType::Bool ? false : value.toBool());
            }
        } else if (combo) {
            if (combo->isEditable()) {
                combo->setEditText(isPlaceholder ? QString() : text);
                if (combo->lineEdit())
                    combo->lineEdit()->setPlaceholderText(isPlaceholder ? text : QString());
            } else {
                // findText() gives -1 for a text that is not among the items, which leaves the box
                // without a selection, as for a placeholder.
                combo->setCurrentIndex(isPlaceholder ? -1 : combo->findText(text));
                combo->setPlaceholderText(isPlaceholder ? text : QString());
            }
        } else if (const QMetaProperty user = widget->metaObject()->userProperty(); user.isValid()) {
            // A placeholder writes the default value of the property's own type, 0 for an int
            // property for example, because the placeholder itself may be of an unrelated type.
            user.write(widget, isPlaceholder ? QVariant(user.metaType()) : value);
        }
    } else if (m_name == AttributedStringName || m_name == DataName) {
        if (const QMetaProperty property = boundProperty(widget, m_name); property.isValid())
            property.write(widget, isPlaceholder ? QVariant(property.metaType()) : value);
    } else if (m_name == QStringLiteral("toolTip")) {
        widget->setToolTip(text);
    } else if (m_name == QStringLiteral("font")) {
        // Starts from the widget's present font, so a placeholder that is not itself a font leaves
        // the font as it was.
        QFont font = widget->font();
        if (value.typeId() == QMetaType::QFont)
            font = value.value<QFont>();
        else if (!isPlaceholder && !text.isEmpty())
            font.fromString(text);
        widget->setFont(font);
    } else if (m_name == QStringLiteral("title")) {
        // The first match wins: the window title, a group box's title, then a "title" property,
        // and "text" as the last resort, as on a label or button.
        if (widget->isWindow())
            widget->setWindowTitle(text);
        else if (auto* group = qobject_cast<QGroupBox*>(widget))
            group->setTitle(text);
        else if (hasProperty(widget, "title"))
            widget->setProperty("title", text);
        else if (hasProperty(widget, "text"))
            widget->setProperty("text", text);
    } else if (m_name == QStringLiteral("image")) {
        // A label gets a pixmap made for its size at this moment; resizing the label does not run
        // this again.
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setIcon(toIcon(value));
        else if (auto* label = qobject_cast<QLabel*>(widget))
            label->setPixmap(toIcon(value).pixmap(label->size()));
    } else if (combo && (m_name == ContentName || m_name == ContentValuesName)) {
        // Items combine both lists, so a change of either one rebuilds them all.
        rebuildComboItems(widget);
    } else if (combo && m_name == SelectedIndexName) {
        combo->setCurrentIndex(isPlaceholder ? -1 : value.toInt());
    } else if (combo && (m_name == SelectedObjectName || m_name == SelectedTagName)) {
        combo->setCurrentIndex(isPlaceholder ? -1 : combo->findData(value));
    }
}

void Binding::rebuildComboItems(QWidget* widget)
{
    auto* combo = qobject_cast<QComboBox*>(widget);
    if (!combo)
        return;
    // Either binding may be absent, as while a window is still being set up; a missing or non-list
    // value counts as an empty list.
    const Binding* content = binding(widget, ContentName);
    const Binding* titles = binding(widget, ContentValuesName);
    const QVariantList titleList =
        titles ? KeyValue::toList(titles->displayedValue()).value_or(QVariantList()) : QVariantList();
    QVariantList objects =
        content ? KeyValue::toList(content->displayedValue()).value_or(QVariantList()) : QVariantList();
    // With titles alone, each title is also its item's data, so selectedObject then yields the
    // title.
    if (!content)
        objects = titleList;
    {
        // Clearing and refilling moves the current index through states nobody chose; blocking
        // keeps those from the combo box's listeners.
        const QSignalBlocker blocker(combo);
        combo->clear();
        for (qsizetype i = 0; i < objects.size(); ++i) {
            // The object list sets the number of items. With three objects and two titles the
            // third item shows the object's own text; surplus titles are ignored.
            const QString title = i < titleList.size() ? titleList.at(i).toString() : objects.at(i).toString();
            combo->addItem(title, objects.at(i));
        }
    }
    // Clearing the items lost the current index, so each selection is restored from its stored
    // value without reading the model. The flag is raised on the binding being shown, since that
    // is the one listening to the widget.
    for (Binding* selection : bindings(widget)) {
        if (setsModel(selection->name())) {
            selection->m_updating = true;
            selection->show(selection->m_displayed, selection->m_displayedIsPlaceholder);
            selection->m_updating = false;
        }
    }
}

QVariant Binding::widgetValue() const
{
    QWidget* widget = m_widget;
    if (!widget)
        return {};
    auto* combo = qobject_cast<QComboBox*>(widget);
    // Selection names are tested first because the same combo box would otherwise answer with its
    // current text.
    if (m_name == SelectedIndexName && combo)
        return combo->currentIndex();
    if ((m_name == SelectedObjectName || m_name == SelectedTagName) && combo)
        return combo->currentData();
    if (auto* field = qobject_cast<QLineEdit*>(widget))
        return field->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->isChecked();
    if (combo)
        return combo->currentText();
    const QMetaProperty user = boundProperty(widget, m_name);
    return user.isValid() ? user.read(widget) : QVariant();
}

void Binding::connectWidget()
{
    if (!setsModel(m_name))
        return;
    QWidget* widget = m_widget;
    const auto edited = [this] { widgetValueChanged(); };
    // editingFinished also comes from Return in an untouched field. Requiring an open edit avoids
    // a needless push, and a second one when focus leaves after Return has already committed.
    const auto finished = [this] {
        if (m_editing && !m_updating)
            push(widgetValue(), Push::User);
    };
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // activated reports the user's choice only; currentIndexChanged would also fire for
        // indexes set by show().
        connect(combo, &QComboBox::activated, this, [this] {
            if (!m_updating) {
                beginEditing();
                push(widgetValue(), Push::User);
            }
        });
        // Typing in an editable combo box counts as an edit for "value" alone; the selection names
        // follow the chosen item.
        if (m_name == ValueName && combo->lineEdit()) {
            connect(combo->lineEdit(), &QLineEdit::textEdited, this, edited);
            connect(combo->lineEdit(), &QLineEdit::editingFinished, this, finished);
        }
        return;
    }
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        connect(field, &QLineEdit::textEdited, this, edited);
        connect(field, &QLineEdit::editingFinished, this, finished);
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // Only the user's clicks: toggled also reports our own updates.
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (!m_updating) {
                beginEditing();
                push(widgetValue(), Push::User);
            }
        });
        return;
    }
    // Other widgets: a change of the user property starts an edit, which
    // ends when editing finishes (spin boxes) or focus leaves.
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget))
        connect(spin, &QAbstractSpinBox::editingFinished, this, finished);
    else
        widget->installEventFilter(this);
    // Unlike the signals above, a notify signal may also fire for writes from code, so
    // widgetValueChanged() has to check m_updating. The slot is looked up by its text signature:
    // renaming it still compiles, but the connection is no longer made.
    const QMetaProperty user = boundProperty(widget, m_name);
    if (user.isValid() && user.hasNotifySignal())
        QObject::connect(widget, user.notifySignal(), this,
                         metaObject()->method(metaObject()->indexOfSlot("widgetValueChanged()")));
}

void Binding::widgetValueChanged()
{
    if (m_updating)
        return;
    // When continuous, an accepted change opens and closes its edit within this one call;
    // otherwise the edit stays open until the widget finishes or a save commits it.
    beginEditing();
    if (m_options.continuouslyUpdatesValue)
        push(widgetValue(), Push::User);
}

bool Binding::eventFilter(QObject* watched, QEvent* event)
{
    // Only observes the focus loss; the event still reaches the widget.
    if (watched == m_widget && event->type() == QEvent::FocusOut && m_editing && !m_updating)
        push(widgetValue(), Push::User);
    return QObject::eventFilter(watched, event);
}

void Binding::beginEditing()
{
    if (m_editing)
        return;
    // From here until endEditing() refresh() returns early, so model changes cannot replace what
    // the user typed.
    m_editing = true;
    if (Controller* owner = controller()) {
        // Remembered so that endEditing() tells the same host that was told of the beginning.
        m_editorHost = owner;
        owner->objectDidBeginEditing(this);
        return;
    }
    // Bound straight to a stored object: its context is the one to ask.
    const QVariant root = observed();
    if (root.metaType() == QMetaType::fromType<ObjectRef>()) {
        // Without an object or context there is no host, and the edit is committed only by the
        // widget's own signals or a direct commitEditing().
        if (const ObjectRef object = root.value<ObjectRef>(); object && object->context()) {
            m_editorHost = object->context();
            object->context()->objectDidBeginEditing(this);
        }
    }
}

void Binding::endEditing()
{
    if (!m_editing)
        return;
    m_editing = false;
    // The host is a QPointer: if it was destroyed during the edit both casts give null and nobody
    // is told.
    if (auto* owner = qobject_cast<Controller*>(m_editorHost.data()))
        owner->objectDidEndEditing(this);
    else if (auto* context = qobject_cast<objectstore::ManagedObjectContext*>(m_editorHost.data()))
        context->objectDidEndEditing(this);
    m_editorHost = nullptr;
}

// Callers have an edit open before calling. It stays open on refusal and is closed on success, so
// a false result means the widget still holds an uncommitted value.
bool Binding::push(const QVariant& shownValue, Push reason)
{
    QVariant value = shownValue;
    if (const auto valueTransformer = transformer()) {
        // A one-way transformer cannot store the input, so the edit is dropped and the model's
        // value shown again. Answering true keeps such a binding from blocking a save.
        if (!valueTransformer->allowsReverseTransformation()) {
            logOnce(QStringLiteral("%1 is bound through a transformer that cannot set %2").arg(m_name, m_keyPath));
            endEditing();
            refresh();
            return true;
        }
        try {
            value = valueTransformer->reverseTransformedValue(value);
        } catch (const OGException& exception) {
            refuse(refusal(shownValue, exception.reason()), shownValue, reason);
            return false;
        }
    }
    // Text typed where the model keeps a number is read as that number.
    if (value.typeId() == QMetaType::QString && !isMarker(m_modelValue) && isNumberType(m_modelValue.typeId())) {
        QVariant converted = value;
        const QString text = value.toString().trimmed();
        if (text.isEmpty()) {
            converted = QVariant();
        } else if (!converted.convert(m_modelValue.metaType())) {
            refuse(refusal(shownValue, QStringLiteral("Please provide a valid value.")), shownValue, reason);
            return false;
        }
        value = converted;
    }
    Error error;
    try {
        if (!KeyValue::validateValue(observed(), m_keyPath, value, &error)) {
            refuse(error.isNull() ? refusal(shownValue, {}) : error, shownValue, reason);
            return false;
        }
        // The model's change notice arrives while the edit is still open, so refresh() ignores it;
        // the flag also mutes widget signals during the call.
        m_updating = true;
        KeyValue::setValue(observed(), m_keyPath, value);
        m_updating = false;
    } catch (const OGException& exception) {
        // An exception skips the reset above; with the flag left up the binding would ignore the
        // user's further input.
        m_updating = false;
        refuse(refusal(shownValue, exception.reason()), shownValue, reason);
        return false;
    }
    m_lastError = Error();
    m_lastRefused = QVariant();
    // Must come before refresh(), which does nothing during an edit. The refresh then shows the
    // value as the model keeps it, formatted by the transformer.
    endEditing();
    refresh();
    return true;
}

void Binding::refuse(const Error& error, const QVariant& value, Push reason)
{
    qCInfo(lcUi).noquote() << "refused" << value.toString() << "for" << m_keyPath << ":" << error.debugDescription();
    m_lastError = error;
    // The widget keeps the value, and the binding stays an editor: a save
    // asks it again, and fails while the value stays refused.
    beginEditing();
    // Focus moving to the error's sheet ends editing once more; the same
    // value is not reported twice for that.
    const bool present = reason == Push::Commit || value != m_lastRefused;
    // Set before the error is presented, because the focus change that this causes can come back
    // here with the same value. A save passes Push::Commit and so reports it every time.
    m_lastRefused = value;
    if (present && m_widget)
        presentError(error, m_widget->window());
}

bool Binding::commitEditing()
{
    // Nothing pending counts as success, so a save is not held up.
    if (!m_editing)
        return true;
    return push(widgetValue(), Push::Commit);
}

void Binding::discardEditing()
{
    // Ending the edit first lets refresh() put the model's value back. Forgetting the refused
    // value means it is reported again if the user types it once more.
    endEditing();
    m_lastRefused = QVariant();
    refresh();
}

// ---------------------------------------------------------------------------

namespace {

Binding* makeBinding(QWidget* widget, const QString& name, const QVariant& observed, const QString& keyPath,
                     const BindingOptions& options)
{
    if (!widget)
        return nullptr;
    // The old binding is deleted before the new one exists, so pointers kept from an earlier
    // bind() of that name become invalid, and its open edit is lost.
    if (!addsUp(name))
        unbind(widget, name);
    return new Binding(widget, name, observed, keyPath, options);
}

} // namespace

Binding* bind(QWidget* widget, const QString& name, QObject* observed, const QString& keyPath,
              const BindingOptions& options)
{
    return makeBinding(widget, name, KeyValue::fromObject(observed), keyPath, options);
}

Binding* bind(QWidget* widget, const QString& name, const ObjectRef& observed, const QString& keyPath,
              const BindingOptions& options)
{
    return makeBinding(widget, name, QVariant::fromValue(observed), keyPath, options);
}

void unbind(QWidget* widget, const QString& name)
{
    if (!widget)
        return;
    bool removed = false;
    // bindings() returns a separate list, so deleting children during the loop does not disturb
    // it.
    for (Binding* existing : bindings(widget)) {
        if (existing->name() == name) {
            delete existing;
            removed = true;
        }
    }
    // The remaining bindings decide again: of two "hidden" bindings, removing both leaves none to
    // ask, and the widget keeps its last state.
    if (removed)
        applyCombinedStates(widget);
}

Binding* binding(const QWidget* widget, const QString& name)
{
    for (Binding* existing : bindings(widget)) {
        if (existing->name() == name)
            return existing;
    }
    return nullptr;
}

QList<Binding*> bindings(const QWidget* widget)
{
    // Searching direct children only keeps out the bindings of widgets nested inside this one. A
    // null widget gives an empty list, which binding() relies on.
    return widget ? widget->findChildren<Binding*>(QString(), Qt::FindDirectChildrenOnly) : QList<Binding*>();
}

} // namespace ui
