#pragma once
// A certificate authority made at test time with the openssl command line, in a temporary
// folder. The shared one is made once per test program; its certificates are cached.
#include <map>
#include <memory>

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

class QTemporaryDir;

namespace tv::test {

struct TestCertificate {
    QString certificateFile; // PEM
    QString keyFile;         // PEM
    QSslCertificate certificate;
    QSslKey key;
};

class TestCertificateAuthority {
public:
    // The authority that tests trust (see trustSharedTestCa in test_https_server.h).
    static TestCertificateAuthority &shared();

    // A separate authority, e.g. one that nobody trusts. Throws std::runtime_error when openssl fails.
    explicit TestCertificateAuthority(const QString &commonName);
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority &) = delete;
    TestCertificateAuthority &operator=(const TestCertificateAuthority &) = delete;

    const QSslCertificate &caCertificate() const { return m_ca; }
    QString caFile() const;

    // For "localhost" and 127.0.0.1.
    const TestCertificate &localhostCertificate();
    // For the given host names and IP addresses (subject alternative names), made once.
    const TestCertificate &certificateFor(const QStringList &dnsNames, const QStringList &ipAddresses = {});

private:
    QString path(const QString &name) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QSslCertificate m_ca;
    std::map<QString, TestCertificate> m_issued;
};

} // namespace tv::test
