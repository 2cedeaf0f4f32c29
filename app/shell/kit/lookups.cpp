/*
 * Walks up from a context object through viewParentOf and returns the first StateScope holder that
 * declares signals of its own and has every probed member. The three named lookups differ only in
 * the probe list they hand to lookupHolder. Holders are matched by member names rather than by
 * class, so renaming a probed member on a holder makes its lookup pass it by.
 */
#include "shell/kit/lookups.h"

#include <QMetaMethod>
#include <QMetaProperty>

#include "shell/kit/state_scope.h"

namespace tv {
namespace {

// A declared property settles the answer alone: an unreadable one fails even if a method shares
// its name. Methods are compared by bare name, so any overload, signal or slot counts.
bool hasMember(const QMetaObject *meta, const QObject *object, const QString &name)
{
    const QByteArray n = name.toUtf8();
    const int p = meta->indexOfProperty(n.constData());
    if (p >= 0)
        return meta->property(p).isReadable();
    for (int i = 0; i < meta->methodCount(); ++i) {
        if (meta->method(i).name() == n)
            return true;
    }
    return object->dynamicPropertyNames().contains(n);
}

} // namespace

const QStringList &apiProviderProbes()
{
    static const QStringList p{QStringLiteral("user"), QStringLiteral("isAuthenticated")};
    return p;
}

const QStringList &qevProviderProbes()
{
    static const QStringList p{QStringLiteral("status"), QStringLiteral("statusColor"), QStringLiteral("toggle"),
                               QStringLiteral("logLines"), QStringLiteral("clearLogs")};
    return p;
}

const QStringList &localStoreProbes()
{
    static const QStringList p{QStringLiteral("themeMode"), QStringLiteral("toggleDarkMode"), QStringLiteral("setAppLanguage"),
                               QStringLiteral("isDarkMode")};
    return p;
}

bool hasMembers(const QObject *object, const QStringList &members)
{
    if (!object)
        return false;
    const QMetaObject *meta = object->metaObject();
    for (const QString &m : members) {
        if (!hasMember(meta, object, m))
            return false;
    }
    return true;
}

bool isObservable(const QObject *object)
{
    if (!object)
        return false;
    const QMetaObject *meta = object->metaObject();
    // Starting at QObject's own method count skips the signals that every object inherits, such as
    // destroyed.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            return true;
    }
    return false;
}

QObject *lookupHolder(QObject *context, const QStringList &probes)
{
    // Bounded in case of a cycle in a malformed tree.
    int guard = 0;
    // The walk begins at the parent, so a scope passed as the context is not examined itself.
    for (QObject *node = viewParentOf(context); node && guard < 10000; node = viewParentOf(node), ++guard) {
        auto *scope = qobject_cast<StateScope *>(node);
        if (!scope)
            continue;
        QObject *value = scope->holder();
        // A holder that fails a test does not end the search; one further up can still match.
        if (!value || !isObservable(value) || !hasMembers(value, probes))
            continue;
        return value;
    }
    return nullptr;
}

QObject *lookupApiProvider(QObject *context) { return lookupHolder(context, apiProviderProbes()); }
QObject *lookupQevProvider(QObject *context) { return lookupHolder(context, qevProviderProbes()); }
QObject *lookupLocalStore(QObject *context) { return lookupHolder(context, localStoreProbes()); }

} // namespace tv
