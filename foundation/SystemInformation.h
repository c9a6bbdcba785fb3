#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What the application knows about the computer it runs on. Each value is
// worked out once, on first use from any thread, and kept.

// The machine's stable identifier: the systemd machine ID (/etc/machine-id,
// else /var/lib/dbus/machine-id) in the identifier form
// XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, upper case. Recorded in the lock file
// and the sync client information. Nothing when neither file holds one.
std::optional<QString> OGUniqueMachineIdentifier();
// The identifier form of the contents of a machine-id file (32 hexadecimal
// digits and a line feed); nothing for anything else.
std::optional<QString> OGMachineIdentifierFromMachineID(const QByteArray& contents);

// The name the user gave the computer: the pretty host name (what
// `hostnamectl set-hostname --pretty` sets, in /etc/machine-info), else the
// host name; "<unknown>" when there is neither.
QString OGComputerName();
// The network host name; "<unknown>" when there is none.
QString OGHostName();

// The account's login name (the password database, else $USER), and its
// full name: the first comma-separated field of the GECOS entry, else the
// login name, since a person without a full name is known by that.
QString OGUserLoginName();
QString OGUserFullName();

// The user's Dropbox folder: the "personal" (else "business") "path" of
// ~/.dropbox/info.json when it names a folder; else, when ~/.dropbox exists,
// ~/Dropbox or the user default "DropboxRoot" when that folder exists.
// Worked out once.
std::optional<QString> OGDropboxPath();
// The same, worked out afresh each time (for tests and for a changed home).
std::optional<QString> OGFindDropboxPath();

// The running system version packed as 0xMMmb (major read as hexadecimal,
// then the low four bits of minor and patch). There is no Mac system here:
// the value is that of the last release of the 10 line, 10.15.7 (0x10F7),
// which is later than every version the program tests for, so every
// "this version or later" branch is the one taken.
quint32 OGSystemVersion();
inline const QString OGSystemProductVersion = QStringLiteral("10.15.7");
// The packing of a "ProductVersion" text: two or three parts, else 0
// ("11.2" gives 0x1120, "10.9.5" 0x1095).
quint32 OGPackSystemVersion(const QString& productVersion);

// The syntax of uniform type identifiers: at least two components separated
// by single dots, each starting with an ASCII letter or digit, holding only
// ASCII letters, digits and "-", and not ending with "-".
bool OGUTTypeIdentifierIsValid(const QString& identifier);
// A valid identifier longer than 4 characters that begins with "dyn.".
bool OGUTTypeIdentifierIsDynamic(const QString& identifier);
