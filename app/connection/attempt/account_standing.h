#pragma once
// The account's standing on the dashboard, each look its own: "active", "expired", "signedOut",
// "overQuota", or "" without an account holder; with its title, its text and its action ("" for
// none): the sign-in guide when signed out, the shop to renew an expired membership.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tv {

class AccountPageState;
class ApiProvider;
class LocalStore;

class AccountStanding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dashboard makes its account standing")
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)

public:
    // `page` gives the texts and is told of the holders' changes.
    explicit AccountStanding(AccountPageState *page);

    // The holders the page found.
    void attach(ApiProvider *api, LocalStore *store);

    QString state() const;
    QString title() const;
    QString text() const;
    QString actionLabel() const;
    Q_INVOKABLE void action();

signals:
    void changed();

private:
    AccountPageState *m_page;
    QPointer<ApiProvider> m_api;
    QPointer<LocalStore> m_store;
};

} // namespace tv
