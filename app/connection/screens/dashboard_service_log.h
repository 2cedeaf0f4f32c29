#pragma once
// The dashboard's service-log section: the connection holder's lines, their count, whether the
// section is open, and the copy of the whole log.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tv {

class AccountPageState;
class QevProvider;

class DashboardServiceLog : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The dashboard makes its log section")
    Q_PROPERTY(QStringList lines READ lines NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded NOTIFY changed)

public:
    // `page` gives the texts and shows the copy's message.
    explicit DashboardServiceLog(AccountPageState *page);

    // The connection holder the page found.
    void attach(QevProvider *qev);

    QStringList lines() const;
    QString countText() const;
    bool expanded() const { return m_expanded; }
    // How a line is coloured: "error", "warning", "debug" or "plain", by the first level tag it
    // holds in that order of precedence.
    Q_INVOKABLE static QString lineTone(const QString &line);
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void copy();

signals:
    void changed();

private:
    AccountPageState *m_page;
    QPointer<QevProvider> m_qev;
    bool m_expanded = false;
};

} // namespace tv
