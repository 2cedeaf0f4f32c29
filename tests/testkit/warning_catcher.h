#pragma once
// Qt's warnings while a catcher lives: Qt reports misuse (of views, of network replies) only
// through them, so tests fail on any.
#include <cstdio>

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tv::test {

class WarningCatcher {
public:
    WarningCatcher() { m_previous = qInstallMessageHandler(&WarningCatcher::handle); }
    ~WarningCatcher() { qInstallMessageHandler(m_previous); }
    QStringList take()
    {
        QStringList out = list();
        list().clear();
        return out;
    }

private:
    static QStringList &list()
    {
        static QStringList l;
        return l;
    }
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtDebugMsg || type == QtInfoMsg)
            return;
        // The offscreen platform's own notes are not about our views.
        if (message.contains(QLatin1String("propagateSizeHints")))
            return;
        list().append(message);
        fprintf(stderr, "%s\n", qPrintable(message));
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace tv::test
