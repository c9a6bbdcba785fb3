#pragma once

#include <QByteArray>
#include <QString>

// One generic password: found by service and account alone; label,
// description and comment are written when the item is created and tell the
// user what the secret is for.
struct KeychainItem
{
    QString service;
    QString account;
    QString label;
    QString description;
    QString comment;
    // The password bytes; empty when the item was found without its data.
    QByteArray secret;
    // Whether the keychain that holds the item is locked (known after a find).
    bool locked = false;
};
