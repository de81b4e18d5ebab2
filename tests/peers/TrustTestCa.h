#pragma once
// Test support: trusts a test CA (by default the shared one of PeerProcess.h)
// through Qt's default SSL configuration while the object lives.
#include "PeerProcess.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

namespace quorvane_test {

class TrustTestCa {
public:
    explicit TrustTestCa(const QString& caCertPath = sharedTestCertificates().caCert)
        : saved(QSslConfiguration::defaultConfiguration()) {
        QSslConfiguration conf = saved;
        conf.setCaCertificates(conf.caCertificates() + QSslCertificate::fromPath(caCertPath));
        QSslConfiguration::setDefaultConfiguration(conf);
    }
    ~TrustTestCa() { QSslConfiguration::setDefaultConfiguration(saved); }
    TrustTestCa(const TrustTestCa&) = delete;
    TrustTestCa& operator=(const TrustTestCa&) = delete;

private:
    QSslConfiguration saved;
};

}  // namespace quorvane_test
