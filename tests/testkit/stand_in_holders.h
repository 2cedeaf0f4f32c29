#pragma once
// State holders with just the members the lookups probe (they find holders by their members).
#include <QObject>
#include <QString>
#include <QVariant>

namespace tv::test {

// An account holder: a user and whether it is signed in.
class StandInAccount : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant user READ user NOTIFY changed)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY changed)
public:
    QVariant user() const { return signedIn ? QVariant(QStringLiteral("u1")) : QVariant(); }
    bool isAuthenticated() const { return signedIn; }
    bool signedIn = false;
signals:
    void changed();
};

// A local store in the light theme.
class StandInLocalStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(bool isDarkMode READ isDarkMode NOTIFY changed)
public:
    QString themeMode() const { return QStringLiteral("light"); }
    bool isDarkMode() const { return false; }
    Q_INVOKABLE void toggleDarkMode() {}
    Q_INVOKABLE void setAppLanguage(const QString &) {}
signals:
    void changed();
};

} // namespace tv::test
