#pragma once
#include <QString>

// The public host names of the services the enrichment actions call. Each is
// the name requests carry in their Host header, the TLS server name and the
// name a certificate must hold.
extern const QString geocodeFarmHost;
extern const QString googleMapsHost;
extern const QString rosetteHost;
extern const QString translateHost;
extern const QString ipGeolocationHost;
