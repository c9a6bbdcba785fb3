#pragma once

#include <QHostAddress>

// Whether an address reaches this computer or the network it sits on rather
// than the public internet: loopback, the private IPv4 ranges (and the
// carrier-grade shared range), link-local, IPv6 unique-local and site-local,
// the unspecified address (which reaches this computer) and the IPv4 forms
// of these mapped into IPv6. A page that makes us fetch from such an
// address reaches what the browser keeps from it.
bool isLocalNetworkAddress(const QHostAddress& address);
