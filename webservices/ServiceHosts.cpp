/*
 * Defines the shared host names; they are built during static initialization, so other static
 * initializers must not rely on them.
 */
#include "ServiceHosts.h"

const QString geocodeFarmHost = QStringLiteral("www.geocode.farm");
const QString googleMapsHost = QStringLiteral("maps.googleapis.com");
const QString rosetteHost = QStringLiteral("api.rosette.com");
const QString translateHost = QStringLiteral("www.googleapis.com");
const QString ipGeolocationHost = QStringLiteral("api.ip2location.com");
