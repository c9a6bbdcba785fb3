/*
 * Resolves a parsed Specifier against the application: to a value, a count, an answer whether it
 * exists, or a property to write. start() supplies the first Position, the application or a
 * referenced object, and walk() passes it through applyStep() once per step. applyToObject() looks
 * a key up in the class registry, first as an element key, then as a property. Elements come from
 * a script container or, where the application answers itself, from a callback as a list. assign()
 * walks to the step before the last and writes the last key there. Containers made along the way
 * are kept for reuse.
 */
#include "platform/scripting/SpecifierEvaluator.h"

#include "platform/scripting/OGManagedScriptContainer.h"

#include "platform/core/OGException.h"

namespace scripting {

using objectstore::ObjectRef;
using Kind = SpecifierForm::Kind;

namespace {

// The path goes into the message and also serves as the offending object. exists() relies on this
// error number to tell absence from failure.
ScriptError noSuchObject(const QString& path)
{
    return ScriptError(ScriptError::NoSuchObject, QStringLiteral("Can't get %1.").arg(path), ScriptValue(path));
}

// Keeps the order of the objects. No objects give an empty list, not the missing value.
ScriptList referencesOf(const QList<ObjectRef>& objects)
{
    ScriptList list;
    list.reserve(objects.size());
    for (const ObjectRef& object : objects)
        list.append(ScriptValue(object));
    return list;
}

} // namespace

// The callbacks are not set here; code that calls one tests it first and falls back or refuses
// when it is unset.
SpecifierEvaluator::SpecifierEvaluator(const ScriptClassRegistry& registry,
                                       OGManagedScriptContainer& applicationContainer)
    : m_registry(registry), m_applicationContainer(applicationContainer)
{
}

SpecifierEvaluator::~SpecifierEvaluator() = default;

// Empty for a null object and for an entity the registry has no class for; applyToObject() answers
// an empty name with NotHandled.
QString SpecifierEvaluator::classNameOfObject(const ObjectRef& object) const
{
    if (!object)
        return {};
    const ScriptClassDescription* description = m_registry.classForEntity(object->entity());
    return description ? description->name : QString();
}

// Empty for anything but a stored object, including a reference known only by its path.
QString SpecifierEvaluator::classNameOf(const ScriptValue& value) const
{
    if (value.type() != ScriptValue::Type::Object)
        return {};
    return classNameOfObject(value.reference().object);
}

// A path made of an element key and a uuid is looked up among the application's elements; a
// reference that does not parse that way, such as a window's, is left to the resolver callback.
std::expected<SpecifierEvaluator::Position, ScriptError> SpecifierEvaluator::start(const Specifier& specifier)
{
    const QString& reference = specifier.reference();
    if (reference.isEmpty())
        return Position{true, {}};
    QString key, uuid;
    if (ScriptObjectReference::parseObjectPath(reference, &key, &uuid)) {
        // Only keys the registry lists for references are accepted, so another element key of the
        // application ends in NoSuchObject whatever the uuid.
        const ScriptElementKeyDescription* elements =
            m_registry.referenceKeys().contains(key)
                ? m_registry.element(ScriptClassRegistry::ApplicationClassName, key)
                : nullptr;
        // The key in the path only finds the description; the container is asked with the
        // containerKey given there.
        const ObjectRef object =
            elements ? m_applicationContainer.valueWithUniqueID(uuid, elements->containerKey) : nullptr;
        if (!object)
            return std::unexpected(noSuchObject(reference));
        return Position{false, ScriptValue(object)};
    }
    if (!m_referenceResolver)
        return std::unexpected(noSuchObject(reference));
    auto resolved = m_referenceResolver(reference);
    if (!resolved)
        return std::unexpected(resolved.error());
    return Position{false, *resolved};
}

// Without a reference and steps this returns the value of the application position, which is
// missing; count() and exists() allow for that through isEmpty().
std::expected<ScriptValue, ScriptError> SpecifierEvaluator::evaluate(const Specifier& specifier)
{
    auto position = walk(specifier, specifier.steps().size());
    if (!position)
        return std::unexpected(position.error());
    return position->value;
}

// Takes the first stepCount steps, which must not exceed those present. Callers that pass one less
// than the size have made sure that there is a last step.
std::expected<SpecifierEvaluator::Position, ScriptError> SpecifierEvaluator::walk(const Specifier& specifier,
                                                                                  qsizetype stepCount)
{
    auto position = start(specifier);
    if (!position)
        return std::unexpected(position.error());
    for (qsizetype i = 0; i < stepCount; ++i) {
        // The path handed down ends with this step, so an error names the part that failed: in
        // a/b/c a miss at b reports a/b.
        auto next = applyStep(*position, specifier.steps().at(i), specifier.toString(i + 1), 0);
        if (!next)
            return std::unexpected(next.error());
        *position = Position{false, *next};
    }
    return position;
}

// When the last step means all elements of a single object, the container is asked for their
// number, so no list of references is built here. Everything else is evaluated and the result
// counted.
std::expected<qint64, ScriptError> SpecifierEvaluator::count(const Specifier& specifier)
{
    const QList<SpecifierStep>& steps = specifier.steps();
    // Both notes and notes[*] qualify; notes[1] or a test has to be evaluated first.
    const bool bareLast = !steps.isEmpty() && (!steps.last().form || steps.last().form->kind == Kind::Every);
    if (bareLast) {
        auto position = walk(specifier, steps.size() - 1);
        if (!position)
            return std::unexpected(position.error());
        // After a step that gave a list no single container has the answer, so element stays null
        // and the evaluation below does the counting.
        const bool single = position->application || position->value.type() == ScriptValue::Type::Object;
        const ObjectRef object = position->application ? nullptr
                                 : position->value.type() == ScriptValue::Type::Object
                                     ? position->value.reference().object
                                     : nullptr;
        const QString className =
            position->application ? ScriptClassRegistry::ApplicationClassName : classNameOfObject(object);
        const ScriptElementKeyDescription* element = single ? m_registry.element(className, steps.last().key) : nullptr;
        // Elements the application answers itself are counted as a list.
        const bool ownElements =
            element && position->application && !m_applicationContainer.isExposedScriptingKey(element->containerKey);
        if (element && !ownElements && (position->application || object)) {
            if (OGManagedScriptContainer* container = containerFor(position->application, object, className)) {
                // An empty optional means the container could not count, which is reported as an
                // error and not as 0.
                if (const std::optional<qint64> counted = container->countOfElements(element->containerKey))
                    return *counted;
                return std::unexpected(
                    ScriptError(ScriptError::OperationFailed, QStringLiteral("The elements could not be counted.")));
            }
        }
    }
    // This walks from the start again, even where the branch above has already resolved the steps
    // before the last.
    auto value = evaluate(specifier);
    if (!value)
        return std::unexpected(value.error());
    if (value->type() == ScriptValue::Type::List)
        return value->list().size();
    // A missing value counts 0, any other single value 1. The empty specifier also gives a missing
    // value but stands for the application, hence 1.
    return value->isMissing() && !specifier.isEmpty() ? 0 : 1;
}

// False has two sources: a NoSuchObject error and a walk that ends in the missing value. Other
// errors are passed on, so a failed read is not taken for absence. An empty list does exist.
std::expected<bool, ScriptError> SpecifierEvaluator::exists(const Specifier& specifier)
{
    auto value = evaluate(specifier);
    if (!value) {
        if (value.error().number() == ScriptError::NoSuchObject)
            return false;
        return std::unexpected(value.error());
    }
    return specifier.isEmpty() || !value->isMissing();
}

// Dispatches on what the position holds. Text, numbers and other plain values have no keys, so a
// further step on them ends in NoSuchObject.
std::expected<ScriptValue, ScriptError> SpecifierEvaluator::applyStep(const Position& at, const SpecifierStep& step,
                                                                      const QString& path, int depth)
{
    if (at.application)
        return applyToObject(true, nullptr, step, path);
    const ScriptValue& value = at.value;
    switch (value.type()) {
    case ScriptValue::Type::Object:
        if (value.reference().object)
            return applyToObject(false, value.reference().object, step, path);
        // Without a stored object there is no class to look up, so the callback answers by path
        // and key. No answer from it leads to NoSuchObject below.
        if (m_referenceProperties && !value.reference().path.isEmpty()) {
            if (auto property = m_referenceProperties(value.reference().path, step.key)) {
                if (!*property || !step.form)
                    return *property;
                // A property that is an object (a window's item) goes on with the form.
                return applyStep(Position{false, **property}, step, path, depth + 1);
            }
        }
        break;
    case ScriptValue::Type::List: {
        // Lists nest one level per step at most, and steps are bounded.
        ScriptList results;
        // One result per member, in order, and the first refusal drops them all. Lists are not
        // flattened: two collections with 3 and 1 notes give a list of two lists.
        results.reserve(value.list().size());
        for (const ScriptValue& member : value.list()) {
            auto result = applyStep(Position{false, member}, step, path, depth + 1);
            if (!result)
                return std::unexpected(result.error());
            results.append(*result);
        }
        return ScriptValue(results);
    }
    default:
        break;
    }
    return std::unexpected(noSuchObject(path));
}

// An element key wins over a property of the same name. The object is null when application is
// true; the class name alone then leads the lookup.
std::expected<ScriptValue, ScriptError> SpecifierEvaluator::applyToObject(bool application, const ObjectRef& object,
                                                                          const SpecifierStep& step,
                                                                          const QString& path)
{
    const QString className = application ? ScriptClassRegistry::ApplicationClassName : classNameOfObject(object);
    if (className.isEmpty())
        return std::unexpected(
            ScriptError(ScriptError::NotHandled, QStringLiteral("The object is not scriptable."), ScriptValue(object)));
    if (const ScriptElementKeyDescription* element = m_registry.element(className, step.key)) {
        // Keys the container does not expose are offered to the application's callback. If that
        // has no answer, the lookup goes on to the container below.
        if (application && m_applicationElements
            && !m_applicationContainer.isExposedScriptingKey(element->containerKey)) {
            if (auto elements = m_applicationElements(element->containerKey))
                return pickFromList(*elements, step, path);
        }
        OGManagedScriptContainer* container = containerFor(application, object, className);
        if (!container)
            return std::unexpected(
                ScriptError(ScriptError::NotHandled, QStringLiteral("The object has no elements."), ScriptValue(path)));
        if (step.form && step.form->kind == SpecifierForm::Kind::Test) {
            // The test names the class's scripting properties; the objects
            // answer to their key paths.
            SpecifierStep translated = step;
            auto test = translatedTest(element->className, step.form->testText);
            if (!test)
                return std::unexpected(test.error());
            // The step is copied because the specifier is const; only the predicate is replaced,
            // and testText keeps the script's wording.
            translated.form->test = std::move(*test);
            return pickElements(*container, element->containerKey, translated, path);
        }
        return pickElements(*container, element->containerKey, step, path);
    }
    const ScriptPropertyDescription* property = m_registry.property(className, step.key);
    if (!property)
        return std::unexpected(noSuchObject(path));
    // A property offers nothing to pick from, so even name[*] is refused while plain name goes on.
    if (step.form)
        return std::unexpected(ScriptError(ScriptError::NotHandled,
                                           QStringLiteral("The property %1 has no elements.").arg(step.key),
                                           ScriptValue(path)));
    // An unset callback and one without an answer for the key both end in NoSuchObject; whatever
    // it does answer is returned as it is.
    if (application) {
        if (m_applicationProperties) {
            if (auto value = m_applicationProperties(step.key))
                return *value;
        }
        return std::unexpected(noSuchObject(path));
    }
    // A reader, when set, has the last word on properties of stored objects; the direct read below
    // is not tried after it.
    if (m_propertyReader)
        return m_propertyReader(object, *property);
    try {
        // fromVariant() may refuse the value, and that error is returned unchanged; only an
        // OGException becomes NotHandled.
        return ScriptValue::fromVariant(object->valueForKeyPath(property->effectiveKeyPath()));
    } catch (const OGException& exception) {
        return std::unexpected(ScriptError(ScriptError::NotHandled,
                                           QStringLiteral("The property %1 can't be read.").arg(step.key),
                                           ScriptValue(path)));
    }
}

// Replaces property names as scripts write them with the key paths the objects answer to, then
// parses the result. The scan knows just quoted strings, words and single other characters, so
// words that are no property of the class pass unchanged. If title had the key path info.title,
// the test title == "title" would become info.title == "title".
std::expected<objectstore::Predicate, ScriptError> SpecifierEvaluator::translatedTest(const QString& className,
                                                                                      const QString& text) const
{
    QString translated;
    translated.reserve(text.size());
    bool changed = false;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c == u'"' || c == u'\'') {
            // A quoted string, escapes and all, as it stands.
            qsizetype end = i + 1;
            // A backslash counts for two characters, so an escaped quote does not end the string.
            while (end < text.size() && text.at(end) != c)
                end += text.at(end) == u'\\' ? 2 : 1;
            // Adding one takes in the closing quote; the cap covers a string left open, where end
            // may already lie past the text.
            end = std::min(end + 1, text.size());
            translated += text.mid(i, end - i);
            i = end;
        } else if (c.isLetter() || c == u'_' || c == u'$') {
            // A leading "$" belongs to the word, so $name is copied whole and its name part is not
            // looked up.
            qsizetype end = i + 1;
            while (end < text.size() && (text.at(end).isLetterOrNumber() || text.at(end) == u'_'))
                ++end;
            const QString word = text.mid(i, end - i);
            // Only the first key of a path, and never a variable.
            const bool first = c != u'$' && (i == 0 || text.at(i - 1) != u'.');
            const ScriptPropertyDescription* property = first ? m_registry.property(className, word) : nullptr;
            if (property && property->effectiveKeyPath() != word) {
                translated += property->effectiveKeyPath();
                changed = true;
            } else {
                translated += word;
            }
            i = end;
        } else {
            translated += c;
            ++i;
        }
    }
    auto parsed = objectstore::Predicate::parse(changed ? translated : text);
    // The offending object is the text the script wrote, although the message may speak of the
    // translated one.
    if (!parsed)
        return std::unexpected(
            ScriptError(ScriptError::InvalidArguments,
                        QStringLiteral("The test cannot be read: %1").arg(parsed.error().localizedDescription()),
                        ScriptValue(text)));
    return *parsed;
}

// Index, name and unique ID give one reference or NoSuchObject. The other forms give a list, which
// may be empty for Every and Test but not for Range.
std::expected<ScriptValue, ScriptError> SpecifierEvaluator::pickElements(OGManagedScriptContainer& container,
                                                                         const QString& key, const SpecifierStep& step,
                                                                         const QString& path)
{
    // Called only in branches that need the whole list, so a positive index, a name or a unique ID
    // does not ask for it. An empty optional is a failed read, which is not the same as no
    // elements.
    auto all = [&]() -> std::expected<QList<ObjectRef>, ScriptError> {
        const std::optional<QList<ObjectRef>> elements = container.elements(key);
        if (!elements)
            return std::unexpected(ScriptError(ScriptError::OperationFailed,
                                               QStringLiteral("The elements of %1 could not be read.").arg(path)));
        return *elements;
    };
    auto single = [&](const ObjectRef& object) -> std::expected<ScriptValue, ScriptError> {
        if (!object)
            return std::unexpected(noSuchObject(path));
        return ScriptValue(object);
    };
    if (!step.form || step.form->kind == Kind::Every) {
        auto elements = all();
        if (!elements)
            return std::unexpected(elements.error());
        return ScriptValue(referencesOf(*elements));
    }
    const SpecifierForm& form = *step.form;
    switch (form.kind) {
    case Kind::Every:
        break;
    case Kind::Index: {
        // From the front the container is asked directly, with [1] as index 0; a null answer
        // becomes NoSuchObject.
        if (form.index > 0)
            return single(container.valueAtIndex(form.index - 1, key));
        auto elements = all();
        if (!elements)
            return std::unexpected(elements.error());
        // With 5 elements [-1] gives 4, the last one, and [-6] gives -1, which is refused.
        const qint64 index = elements->size() + form.index;
        return single(index >= 0 ? elements->at(index) : nullptr);
    }
    case Kind::Name:
        return single(container.valueWithName(form.text, key));
    case Kind::UniqueID:
        return single(container.valueWithUniqueID(form.text, key));
    case Kind::Range: {
        auto elements = all();
        if (!elements)
            return std::unexpected(elements.error());
        const qint64 size = elements->size();
        // Brings both kinds of end to a 0-based index: with 5 elements 2 gives 1 and -2 gives 3.
        auto resolve = [size](qint64 index) { return index > 0 ? index - 1 : size + index; };
        const qint64 first = resolve(form.index);
        const qint64 last = resolve(form.rangeEnd);
        // An end outside the list refuses the whole range instead of clipping it: [1:10] of 5
        // elements is NoSuchObject, and so is any range of an empty list.
        if (first < 0 || first >= size || last < 0 || last >= size)
            return std::unexpected(noSuchObject(path));
        // Reversed ends name the same stretch, still in list order: [-2:2] of 5 elements gives 3
        // and 1, so mid(1, 3) returns the second to the fourth.
        const qint64 from = std::min(first, last);
        const qint64 to = std::max(first, last);
        return ScriptValue(referencesOf(elements->mid(from, to - from + 1)));
    }
    case Kind::Test: {
        auto elements = all();
        if (!elements)
            return std::unexpected(elements.error());
        QList<ObjectRef> kept;
        // An exception from one object fails the whole test, and what was kept so far is dropped.
        try {
            for (const ObjectRef& object : *elements) {
                // The predicate is the translated one that applyToObject() put into the step.
                if (form.test && form.test->evaluate(QVariant::fromValue(object)))
                    kept.append(object);
            }
        } catch (const OGException& exception) {
            return std::unexpected(ScriptError(
                ScriptError::OperationFailed,
                QStringLiteral("The test could not be evaluated: %1").arg(exception.reason()), ScriptValue(path)));
        }
        return ScriptValue(referencesOf(kept));
    }
    }
    return std::unexpected(noSuchObject(path));
}

// Offers the forms of pickElements() over a list the application supplied. There is no container
// to ask, so names and IDs are matched through the property callback, and tests are refused.
std::expected<ScriptValue, ScriptError> SpecifierEvaluator::pickFromList(const ScriptList& elements,
                                                                         const SpecifierStep& step, const QString& path)
{
    // Takes a 0-based index and checks it here, because QList::at() must not be called outside the
    // list.
    auto single = [&](qint64 index) -> std::expected<ScriptValue, ScriptError> {
        if (index < 0 || index >= elements.size())
            return std::unexpected(noSuchObject(path));
        return elements.at(index);
    };
    // Members answer "name" and "id" through their own properties.
    auto withProperty = [&](const QString& key, const QString& wanted) -> std::expected<ScriptValue, ScriptError> {
        for (const ScriptValue& element : elements) {
            // Members that are no references are passed over; without the callback nothing can
            // match and the search ends in NoSuchObject.
            if (element.type() != ScriptValue::Type::Object || !m_referenceProperties)
                continue;
            const auto value = m_referenceProperties(element.reference().referencePath(), key);
            // An error or a value other than text makes the member no match, and the search goes
            // on. The comparison is case-sensitive, and the first match wins when names repeat.
            if (value && *value && (*value)->type() == ScriptValue::Type::Text && (*value)->text() == wanted)
                return element;
        }
        return std::unexpected(noSuchObject(path));
    };
    if (!step.form || step.form->kind == Kind::Every)
        return ScriptValue(elements);
    const SpecifierForm& form = *step.form;
    const qint64 size = elements.size();
    switch (form.kind) {
    case Kind::Every:
        break;
    case Kind::Index:
        // With 4 elements [2] gives 1 and [-1] gives 3, while [-5] gives -1, which single()
        // refuses.
        return single(form.index > 0 ? form.index - 1 : size + form.index);
    case Kind::Name:
        return withProperty(QStringLiteral("name"), form.text);
    case Kind::UniqueID:
        return withProperty(QStringLiteral("id"), form.text);
    case Kind::Range: {
        auto resolve = [size](qint64 index) { return index > 0 ? index - 1 : size + index; };
        const qint64 first = resolve(form.index);
        const qint64 last = resolve(form.rangeEnd);
        if (first < 0 || first >= size || last < 0 || last >= size)
            return std::unexpected(noSuchObject(path));
        const qint64 from = std::min(first, last);
        // Again in list order whichever end comes first: [3:1] of 4 elements gives 2 and 0, so
        // mid(0, 3) returns the first three.
        return ScriptValue(elements.mid(from, std::max(first, last) - from + 1));
    }
    case Kind::Test:
        return std::unexpected(
            ScriptError(ScriptError::NotHandled, QStringLiteral("These elements can't be tested."), ScriptValue(path)));
    }
    return std::unexpected(noSuchObject(path));
}

// Resolves all steps but the last, whose key is the property to set on what was found. A form
// there would pick elements, so it is refused.
std::expected<void, ScriptError> SpecifierEvaluator::assign(const Specifier& specifier, const ScriptValue& value)
{
    const QList<SpecifierStep>& steps = specifier.steps();
    if (steps.isEmpty() || steps.last().form)
        return std::unexpected(ScriptError(ScriptError::NotHandled, QStringLiteral("Only a property can be set."),
                                           ScriptValue(specifier.toString())));
    // The holder is resolved in full before assignTo() runs, so a path that fails on the way
    // writes nothing.
    auto position = walk(specifier, steps.size() - 1);
    if (!position)
        return std::unexpected(position.error());
    return assignTo(position->value, position->application, steps.last().key, value, specifier.toString(), 0);
}

// The order of the checks matters: a reference known only by its path must reach its own writer
// before the test that refuses targets without a stored object.
std::expected<void, ScriptError> SpecifierEvaluator::assignTo(const ScriptValue& target, bool application,
                                                              const QString& key, const ScriptValue& value,
                                                              const QString& path, int depth)
{
    // As a property the class does not have: the receiver does not handle it.
    auto cannotSet = [&](const QString& text) {
        return std::unexpected(ScriptError(ScriptError::NotHandled, text.arg(key), ScriptValue(path)));
    };
    if (application) {
        if (!m_registry.property(ScriptClassRegistry::ApplicationClassName, key))
            return cannotSet(QStringLiteral("The application has no property %1 to set."));
        // An answer from the writer, success or error, is final; no answer means the key is not
        // handled and leads to the refusal below.
        if (m_applicationPropertyWriter) {
            if (auto written = m_applicationPropertyWriter(key, value))
                return *written;
        }
        return cannotSet(QStringLiteral("Can't set %1."));
    }
    // Every member gets the same value, one level deep: a list inside the list ends in
    // NoSuchObject. The first refusal stops the loop without undoing earlier writes, and an empty
    // list succeeds with nothing written.
    if (target.type() == ScriptValue::Type::List && depth == 0) {
        for (const ScriptValue& member : target.list()) {
            if (auto written = assignTo(member, false, key, value, path, depth + 1); !written)
                return written;
        }
        return {};
    }
    if (target.type() == ScriptValue::Type::Object && !target.reference().object && !target.reference().path.isEmpty()
        && m_referencePropertyWriter) {
        if (auto written = m_referencePropertyWriter(target.reference().path, key, value))
            return *written;
        return cannotSet(QStringLiteral("Can't set %1."));
    }
    if (target.type() != ScriptValue::Type::Object || !target.reference().object)
        return std::unexpected(noSuchObject(path));
    const ObjectRef& object = target.reference().object;
    const ScriptPropertyDescription* property = m_registry.property(classNameOfObject(object), key);
    if (!property)
        return cannotSet(QStringLiteral("There is no property %1 to set."));
    // Checked before the writer is called, so the writer is not asked to change a read-only
    // property.
    if (property->readOnly)
        return cannotSet(QStringLiteral("Can't set %1: it is read only."));
    // Reading can fall back to key paths, but writing has no such fallback: without a writer
    // stored objects refuse every change.
    if (!m_propertyWriter)
        return cannotSet(QStringLiteral("Can't set %1."));
    return m_propertyWriter(object, *property, value);
}

// The caller gets a borrowed pointer and must not delete it. Null means the object has no
// container: applyToObject() reports that, while count() goes on to evaluate.
OGManagedScriptContainer* SpecifierEvaluator::containerFor(bool application, const ObjectRef& object,
                                                           const QString& className)
{
    if (application)
        return &m_applicationContainer;
    if (!object)
        return nullptr;
    // A provider, when set, decides alone; its null is returned as it is and its containers do not
    // enter the cache.
    if (m_containerProvider)
        return m_containerProvider(object);
    // Keyed by the object's address, so later steps on the same object reuse its container.
    if (auto own = m_ownContainers.value(object.get()))
        return own.get();
    auto description = m_registry.containerDescription(className);
    if (!description)
        return nullptr;
    auto container = std::make_shared<OGManagedScriptContainer>(description, object->context());
    container->setDataSource(object);
    // The cache shares ownership, which keeps the raw pointer returned below valid after the local
    // one is gone.
    m_ownContainers.insert(object.get(), container);
    // Held, so that no other object takes the address while its container is kept.
    m_ownContainerObjects.append(object);
    return container.get();
}

} // namespace scripting
