#pragma once
// AUD amounts as text, with the process-wide prefix that the root view sets from the
// localized currency label.
#include <QObject>
#include <QString>

namespace tv {

// "A$" until the root view sets another.
QString audPrefix();
// Notifies audPrefixNotifier() when the prefix really changes.
void setAudPrefix(const QString &prefix);

// Tells views that show money when the prefix changed (a language change), so they redraw.
class AudPrefixNotifier : public QObject {
    Q_OBJECT
signals:
    void changed();
};
AudPrefixNotifier &audPrefixNotifier();

// audPrefix followed by cents / 100 with exactly two decimals ("A$-2.50" for -250).
QString formatAudCents(double cents);
// The same with a given prefix.
QString formatAudCents(double cents, const QString &prefix);

} // namespace tv
