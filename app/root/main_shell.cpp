/*
 * Derives the selected tab from the router's path each time it is asked, so no index is stored
 * here that could drift from the location. A chosen tab becomes a path for the router, and the
 * router's locationChanged comes back to the views as currentIndexChanged. The window width is the
 * one value kept, and the wide layout is computed from it.
 */
#include "root/main_shell.h"

#include "shell/kit/haptics.h"
#include "shell/nav/app_router.h"
#include "root/root_icons.h"

namespace tv {

MainShellModel::MainShellModel(QObject *parent) : QObject(parent)
{
    connect(&appRouter(), &AppRouter::locationChanged, this, &MainShellModel::currentIndexChanged);
}

int MainShellModel::indexForPath(const QString &path)
{
    // A plain prefix test: "/shop/item" gives 1, and so would "/shopping".
    if (path.startsWith(QLatin1String("/shop")))
        return 1;
    if (path.startsWith(QLatin1String("/profile")))
        return 2;
    return 0;
}

QString MainShellModel::pathForIndex(int index)
{
    switch (index) {
    case 1:
        return QStringLiteral("/shop");
    case 2:
        return QStringLiteral("/profile");
    default:
        return QStringLiteral("/dashboard");
    }
}

int MainShellModel::currentIndex() const { return indexForPath(appRouter().path()); }

void MainShellModel::setWindowWidth(qreal width)
{
    // qFuzzyCompare is relative and cannot match against 0, the starting width; with 1 added to
    // both sides, 0 against 0 counts as equal.
    if (qFuzzyCompare(width + 1, m_windowWidth + 1))
        return;
    m_windowWidth = width;
    emit layoutChanged();
}

QVariantList MainShellModel::tabs() const
{
    const auto tab = [](int index, int icon, const char *labelKey) {
        return QVariantMap{{QStringLiteral("index"), index},
                           {QStringLiteral("path"), pathForIndex(index)},
                           {QStringLiteral("icon"), icon},
                           {QStringLiteral("labelKey"), QString::fromLatin1(labelKey)}};
    };
    return {tab(0, RootIcons::power, "dashboard"), tab(1, RootIcons::shoppingBag, "shop"),
            tab(2, RootIcons::personOutline, "profile")};
}

void MainShellModel::select(int index)
{
    if (index < 0 || index > 2 || index == currentIndex())
        return;
    tapFeedback();
    appRouter().go(pathForIndex(index));
}

} // namespace tv
