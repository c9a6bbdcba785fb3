#pragma once

#include "DravikSync/Sync/VUZAdidEdozuduvar.h"

// The storage transfer that deletes: DELETE on the presigned URL.
class RURUvevUrizeza : public VUZAdidEdozuduvar
{
    Q_OBJECT
public:
    static std::unique_ptr<RURUvevUrizeza> downloadUrl(const QUrl& url)
    {
        return std::make_unique<RURUvevUrizeza>(url);
    }
    using VUZAdidEdozuduvar::VUZAdidEdozuduvar;

protected:
    QByteArray httpMethod() const override { return QByteArrayLiteral("DELETE"); }
};
