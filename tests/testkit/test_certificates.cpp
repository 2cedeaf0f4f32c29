/*
 * Builds a throwaway certificate authority and server certificates by writing OpenSSL config files
 * into a temporary folder and running the openssl program on them. The constructor makes the
 * folder first, then the authority's key and certificate; certificateFor() signs with those two
 * files later, so the folder has to last as long as the object. Results are read back into Qt
 * types, and issued certificates are cached by the names and addresses they cover. A file that
 * cannot be read or written, or a failing openssl run, ends in std::runtime_error.
 */
#include "testkit/test_certificates.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace tv::test {
namespace {

// A short write counts as a failure too. QFile closes and flushes when the function returns, so an
// openssl process started afterwards sees the whole content.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

void openssl(const QStringList &arguments)
{
    QProcess process;
    // Puts what openssl prints on stderr into readAll(), so the exception below carries the reason
    // for the failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is false when the program could not be started or is still running after
    // 30 seconds; the other two checks catch a crash and an ordinary error exit.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("openssl " + arguments.join(' ').toStdString() + " failed: " + process.readAll().toStdString());
    }
}

std::unique_ptr<QTemporaryDir> makeDir()
{
    QString base = qEnvironmentVariable("TARNVALE_TEST_TMP");
    if (base.isEmpty())
        base = QDir::tempPath();
    // QTemporaryDir does not create missing parent folders. A failure here shows up in isValid()
    // below.
    QDir().mkpath(base);
    auto dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/test-ca-XXXXXX"));
    if (!dir->isValid())
        throw std::runtime_error("cannot create a temporary folder under " + base.toStdString());
    return dir;
}

} // namespace

// Built on the first call, so a program that does not need it runs no openssl. If the constructor
// throws, the next call tries again.
TestCertificateAuthority &TestCertificateAuthority::shared()
{
    static TestCertificateAuthority authority(QStringLiteral("Tarnvale Test CA"));
    return authority;
}

TestCertificateAuthority::TestCertificateAuthority(const QString &commonName) : m_dir(makeDir())
{
    // "prompt = no" takes the name from this file instead of asking on the terminal. CA:TRUE and
    // keyCertSign are what let clients accept certificates signed by this one.
    writeFile(path("ca.cnf"),
              QStringLiteral("[req]\n"
                             "distinguished_name = dn\n"
                             "prompt = no\n"
                             "x509_extensions = v3_ca\n"
                             "[dn]\n"
                             "CN = %1\n"
                             "[v3_ca]\n"
                             "basicConstraints = critical, CA:TRUE\n"
                             "keyUsage = critical, keyCertSign, cRLSign\n"
                             "subjectKeyIdentifier = hash\n")
                  .arg(commonName)
                  .toUtf8());
    // EC keys: much faster to make than RSA ones.
    openssl({"req", "-x509", "-new", "-config", path("ca.cnf"), "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", path("ca.key"), "-sha256", "-days", "7", "-out", path("ca.pem")});
    // Unreadable PEM gives an empty list, not an exception, so it has to be checked.
    const auto certificates = QSslCertificate::fromData(readFile(path("ca.pem")), QSsl::Pem);
    if (certificates.isEmpty())
        throw std::runtime_error("openssl made no readable CA certificate");
    m_ca = certificates.first();
}

// Defined here because the header only declares QTemporaryDir, and deleting it needs the full
// type.
TestCertificateAuthority::~TestCertificateAuthority() = default;

QString TestCertificateAuthority::path(const QString &name) const { return m_dir->filePath(name); }

QString TestCertificateAuthority::caFile() const { return path("ca.pem"); }

const TestCertificate &TestCertificateAuthority::localhostCertificate()
{
    return certificateFor({QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});
}

// The returned reference stays valid as long as the authority: std::map does not move its entries
// and none are removed. An entry is added as the last step, so a failed attempt leaves nothing in
// the cache.
const TestCertificate &TestCertificateAuthority::certificateFor(const QStringList &dnsNames, const QStringList &ipAddresses)
{
    const QString key = dnsNames.join(',') + '|' + ipAddresses.join(',');
    if (auto it = m_issued.find(key); it != m_issued.end())
        return it->second;

    QStringList altNames;
    for (const auto &name : dnsNames)
        altNames << QStringLiteral("DNS:") + name;
    for (const auto &ip : ipAddresses)
        altNames << QStringLiteral("IP:") + ip;
    const QString commonName = dnsNames.isEmpty() ? ipAddresses.value(0, QStringLiteral("test")) : dnsNames.first();

    // Entries are not removed, so the count gives a fresh name: leaf1, then leaf2. After a failure
    // the same number is used again and its files are overwritten.
    const QString stem = QStringLiteral("leaf%1").arg(m_issued.size() + 1);
    writeFile(path(stem + ".cnf"),
              QStringLiteral("[req]\n"
                             "distinguished_name = dn\n"
                             "prompt = no\n"
                             "x509_extensions = ext\n"
                             "[dn]\n"
                             "CN = %1\n"
                             "[ext]\n"
                             "basicConstraints = critical, CA:FALSE\n"
                             "keyUsage = critical, digitalSignature, keyAgreement\n"
                             "extendedKeyUsage = serverAuth\n"
                             "subjectAltName = %2\n"
                             "subjectKeyIdentifier = hash\n"
                             "authorityKeyIdentifier = keyid, issuer\n")
                  .arg(commonName, altNames.join(QStringLiteral(", ")))
                  .toUtf8());
    // Signed by the authority in the same step (the serial number is random).
    openssl({"req",
             "-x509",
             "-new",
             "-config",
             path(stem + ".cnf"),
             "-newkey",
             "ec",
             "-pkeyopt",
             "ec_paramgen_curve:prime256v1",
             "-nodes",
             "-keyout",
             path(stem + ".key"),
             "-CA",
             path("ca.pem"),
             "-CAkey",
             path("ca.key"),
             "-sha256",
             "-days",
             "7",
             "-out",
             path(stem + ".pem")});

    TestCertificate issued;
    issued.certificateFile = path(stem + ".pem");
    issued.keyFile = path(stem + ".key");
    const auto certificates = QSslCertificate::fromData(readFile(issued.certificateFile), QSsl::Pem);
    // The algorithm has to match the "-newkey ec" above; otherwise the key comes back null.
    issued.key = QSslKey(readFile(issued.keyFile), QSsl::Ec, QSsl::Pem);
    if (certificates.isEmpty() || issued.key.isNull())
        throw std::runtime_error("openssl made no readable certificate for " + key.toStdString());
    issued.certificate = certificates.first();
    return m_issued.emplace(key, std::move(issued)).first->second;
}

} // namespace tv::test
