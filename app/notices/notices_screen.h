#pragma once
// The notices page's state: the provider's notices as cards, read marks, mark-all, the refresh
// and the administrators' compose-and-publish action.
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "shell/kit/row_list_model.h"
#include "shell/nav/account_page_state.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#include <QCoro/QCoroQmlTask>
#endif

namespace tv {

class NoticesScreenState : public tv::AccountPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool available READ available NOTIFY accountChanged)
    // One row per notice, the provider's order: noticeId, title, content, isRead, meta.
    Q_PROPERTY(tv::RowListModel *notices READ noticeList CONSTANT)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY accountChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY accountChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY accountChanged)

public:
    explicit NoticesScreenState(QQuickItem *parent = nullptr);

    bool available() const { return account() != nullptr; }
    RowListModel *noticeList() { return &m_notices; }
    int unreadCount() const;
    bool loading() const;
    bool isAdmin() const;

    Q_INVOKABLE void back();
    Q_INVOKABLE void handleNoticeTap(const QString &id);
    Q_INVOKABLE void markAllTapped();
    Q_INVOKABLE void composeTapped();
    // The pull-down refresh: a promise for the view.
    Q_INVOKABLE QCoro::QmlTask refresh();

    QCoro::Task<void> refreshNotices(bool showError = true);
    QCoro::Task<void> markAllRead();
    QCoro::Task<void> composeNotice();

protected:
    void firstShown() override;

private:
    void syncNotices();

    RowListModel m_notices;
};

// The compose form's checks and its result: the trimmed title and content.
class NoticeComposeFormState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString titleError READ titleError NOTIFY errorsChanged)
    Q_PROPERTY(QString contentError READ contentError NOTIFY errorsChanged)
    Q_PROPERTY(int titleMaxLength READ titleMaxLength CONSTANT)
    Q_PROPERTY(int contentMaxLength READ contentMaxLength CONSTANT)

public:
    static constexpr int kTitleMin = 5;
    static constexpr int kTitleMax = 100;
    static constexpr int kContentMin = 10;
    static constexpr int kContentMax = 5000;

    explicit NoticeComposeFormState(QObject *parent = nullptr) : QObject(parent) {}

    // Empty when valid, else the message to show under the field.
    static QString validateTitle(const QString &title);
    static QString validateContent(const QString &content);

    QString titleError() const { return m_titleError; }
    QString contentError() const { return m_contentError; }
    int titleMaxLength() const { return kTitleMax; }
    int contentMaxLength() const { return kContentMax; }

    // Checks both fields (each failing one shows its message); the result map {title, content},
    // trimmed, when both pass, else null.
    Q_INVOKABLE QVariant submit(const QString &title, const QString &content);

signals:
    void errorsChanged();

private:
    QString m_titleError;
    QString m_contentError;
};

} // namespace tv
