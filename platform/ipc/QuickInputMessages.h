#pragma once

#include <QString>

// The names the Quick Input helper and the application say to each other
// over their link, for both ends: what one sends, the other reads.
namespace quickinput {

// Requests of the helper, answered by the application.
//   "createItem" {entity, properties}   -> true or false
//   "tagCompletions" {substring, index} -> {completions: [text] or null, index}
//   "labelMenu"                         -> [{title, colour: "#rrggbb" or null, uri: text or null}]
inline const QString CreateItemRequest = QStringLiteral("createItem");
inline const QString TagCompletionsRequest = QStringLiteral("tagCompletions");
inline const QString LabelMenuRequest = QStringLiteral("labelMenu");

// Events. The application tells the helper "toggle" {token, time} and
// "quit"; the helper tells it "panelState" {visible, canShow}.
inline const QString ToggleEvent = QStringLiteral("toggle");
inline const QString QuitEvent = QStringLiteral("quit");
inline const QString PanelStateEvent = QStringLiteral("panelState");

// Keys of the bodies above.
inline const QString EntityKey = QStringLiteral("entity");
inline const QString PropertiesKey = QStringLiteral("properties");
inline const QString SubstringKey = QStringLiteral("substring");
inline const QString IndexKey = QStringLiteral("index");
inline const QString CompletionsKey = QStringLiteral("completions");
inline const QString TitleKey = QStringLiteral("title");
inline const QString ColourKey = QStringLiteral("colour");
inline const QString URIKey = QStringLiteral("uri");
inline const QString TokenKey = QStringLiteral("token");
inline const QString TimeKey = QStringLiteral("time");
inline const QString VisibleKey = QStringLiteral("visible");
inline const QString CanShowKey = QStringLiteral("canShow");

// Keys of a new item's properties: every kind takes the first four, each
// kind its own after them.
inline const QString NameKey = QStringLiteral("name");
inline const QString CommentsKey = QStringLiteral("comments");
inline const QString LabelObjectIDKey = QStringLiteral("labelObjectID");
inline const QString TagNamesKey = QStringLiteral("tagNames");
inline const QString URLStringKey = QStringLiteral("URLString");                    // WebBookmark, WebArchive
inline const QString AttributedStringKey = QStringLiteral("blob.attributedString"); // Note: flat RTFD
inline const QString DataKey = QStringLiteral("blob.data");                         // ImageArchive
inline const QString ImageTypeKey = QStringLiteral("imageType");                    // ImageArchive
inline const QString PasswordKey = QStringLiteral("password");                      // Password
inline const QString SerialNumberKey = QStringLiteral("serialNumber");              // SerialNumber
inline const QString OwnerNameKey = QStringLiteral("ownerName");
inline const QString OrganizationKey = QStringLiteral("organization");
inline const QString OwnerEmailKey = QStringLiteral("ownerEmail");

} // namespace quickinput
