#pragma once

#include "model/OGSyncableManagedObject.h"

#include "platform/core/Error.h"

#include <expected>

// A named keyword that items carry. Each name exists once, compared without
// regard to case; the tag manager keeps it so. Names are trimmed and their
// white space runs collapsed when they are saved.
//
// Scripting: scriptingName()/setScriptingName() are the seam the scripting
// layer uses; a failed rename comes back as the error it reports.
class OGTag : public OGSyncableManagedObject
{
public:
    static inline const QString EntityName = QStringLiteral("Tag");
    QString entityName() const override { return EntityName; }

    QString name() const { return value(u"name").toString(); }
    void setName(const QString& name) { setValue(u"name", name); }
    void setUuid(const QString& uuid) override;

    // Present, not empty, and without a comma. The 6101 error names the name as given.
    static std::expected<void, Error> isValidTagName(const QString& name);
    static bool isValidTagNameCharacter(QChar character) { return character != QLatin1Char(','); }

    // The names of the given tags in the order they are shown in.
    static QStringList sortedNames(const objectstore::ObjectSet& tags);

    QString scriptingName() const { return name(); }
    std::expected<void, Error> setScriptingName(const QString& name);

    bool validateValue(QStringView key, objectstore::Value& value, Error* error) override;
};
