#pragma once
// The speed rating sheet's state: the account's earlier rating, then a new one sent as soon as
// a star is tapped. The sheet closes itself once the service has taken it.
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include "core/liveness.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

namespace tv {

class ApiProvider;

class RatingDialogState : public QQuickItem, public Liveness {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int stars READ stars NOTIFY stateChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    // Set by the opener; else the holder above the sheet.
    Q_PROPERTY(QObject *account READ accountObject WRITE setAccount NOTIFY accountChanged)

public:
    explicit RatingDialogState(QQuickItem *parent = nullptr);

    int stars() const { return m_stars; }
    bool submitting() const { return m_submitting; }
    bool loading() const { return m_loading; }
    QObject *accountObject() const { return m_account.data(); }
    void setAccount(QObject *account);

    Q_INVOKABLE void starTapped(int n);

    QCoro::Task<void> loadExistingRating();
    QCoro::Task<void> submitStars(int n);
    // While the sheet is in a window.
    bool live() const override { return window() != nullptr; }

signals:
    void stateChanged();
    void accountChanged();
    // The rating was taken: the sheet closes without a value.
    void closeRequested();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    ApiProvider *holder();

    QPointer<QObject> m_account;
    int m_stars = 0;
    bool m_submitting = false;
    bool m_loading = true;
    bool m_started = false;
};

} // namespace tv
