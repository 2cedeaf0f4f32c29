/*
 * Serves the dashboard's log section from the provider's lines, with one changed signal for new
 * lines, a new provider and folding alike. Lines are read from the provider on each call and no
 * copy is kept here; texts and the toast's context come from the page, which is also the parent.
 */
#include "connection/screens/dashboard_service_log.h"

#include <QClipboard>
#include <QGuiApplication>

#include "connection/channel/qev_provider.h"
#include "l10n/app_localizations.h"
#include "shell/kit/haptics.h"
#include "shell/kit/qev_messenger.h"
#include "shell/nav/account_page_state.h"

namespace tv {

DashboardServiceLog::DashboardServiceLog(AccountPageState *page) : QObject(page), m_page(page) {}

void DashboardServiceLog::attach(QevProvider *qev)
{
    m_qev = qev;
    if (qev)
        connect(qev, &QevProvider::logsChanged, this, &DashboardServiceLog::changed);
    emit changed();
}

QStringList DashboardServiceLog::lines() const { return m_qev ? m_qev->logLines() : QStringList(); }

QString DashboardServiceLog::countText() const
{
    const AppLocalizations *t = m_page->texts();
    return t ? t->logEntryCount(lines().size()) : QString();
}

// The first match wins, from most to least severe: a line holding both [E] and [W] is an error.
// Lines without a known mark are plain.
QString DashboardServiceLog::lineTone(const QString &line)
{
    if (line.contains(QLatin1String("[E]")))
        return QStringLiteral("error");
    if (line.contains(QLatin1String("[W]")))
        return QStringLiteral("warning");
    if (line.contains(QLatin1String("[D]")) || line.contains(QLatin1String("[V]")))
        return QStringLiteral("debug");
    return QStringLiteral("plain");
}

void DashboardServiceLog::toggle()
{
    selectionFeedback();
    m_expanded = !m_expanded;
    emit changed();
}

void DashboardServiceLog::copy()
{
    // Without a provider the clipboard keeps its content and no toast appears.
    if (!m_qev)
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_qev->exportLogs());
    const AppLocalizations *t = m_page->texts();
    QevMessenger::info(m_page, t ? t->logsCopied() : QString());
}

} // namespace tv
