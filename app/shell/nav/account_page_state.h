#pragma once
// The common part of the pages' state objects: the holders found above the page once it is in a
// window, the texts of its language, the areas the page shows (it follows their changes and no
// others), and whether the user still has the page open.
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "core/liveness.h"

namespace tv {

class ApiProvider;
class AppLocalizations;
class LocalStore;

class AccountPageState : public QQuickItem, public Liveness {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject *apiProvider READ apiProviderObject NOTIFY holdersChanged)
    Q_PROPERTY(QObject *localStore READ localStoreObject NOTIFY holdersChanged)

public:
    QObject *apiProviderObject() const { return m_account.data(); }
    QObject *localStoreObject() const { return m_store.data(); }
    ApiProvider *account() const;
    LocalStore *store() const;
    const AppLocalizations *texts() const;
    // In a window and still on the route stack (a page being replaced is still drawn while it
    // animates out, but it is gone for the user).
    bool live() const override;

signals:
    void holdersChanged();
    // A change of one of the areas the page shows (and the holders first found); views and
    // derived values follow it.
    void accountChanged();

protected:
    // routePath: the page's route; the page counts as shown while it is on the route stack.
    // shows: the areas (session/account_areas.h) whose changes it follows.
    AccountPageState(QString routePath, unsigned shows, QQuickItem *parent);
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    // In a window, whatever the route stack says.
    bool inWindow() const { return m_inWindow; }
    // Looks up the holders not found yet; actions call it too, as they may run before the page
    // is placed.
    void findHolders();

    // Once, when the account holder is first found (its notifications already forwarded).
    virtual void accountFound() {}
    // Once, when the page is first in a window with its holders looked up.
    virtual void firstShown() {}
    // When the page is complete and each time it enters a window.
    virtual void placed() {}
    // Each time the page leaves its window.
    virtual void leftWindow() {}

private:
    QString m_routePath;
    unsigned m_shows;
    QPointer<QObject> m_account;
    QPointer<QObject> m_store;
    bool m_inWindow = false;
    bool m_shownOnce = false;
};

} // namespace tv
