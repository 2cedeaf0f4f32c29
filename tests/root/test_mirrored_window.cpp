// The window in Arabic: on the main pages no two visible texts overlap at either window size, and
// Latin-script texts in mirrored cards keep to the start edge; pictures in both looks.
#include "testkit/root_view_fixture.h"

#include "account/devices_screen.h"
#include "l10n/app_localizations.h"
#include "l10n/localization_scope.h"

#include <QQuickItem>
#include "testkit/model_rows.h"

using namespace tv;
using namespace tv::test;

namespace {

struct PlacedText {
    QQuickItem *item;
    QRectF rect; // the painted text, in the scene, cut to what its clipping ancestors show
};

bool isTextItem(const QQuickItem *item)
{
    for (const QMetaObject *m = item->metaObject(); m; m = m->superClass())
        if (qstrcmp(m->className(), "QQuickText") == 0)
            return true;
    return false;
}

bool isAncestor(const QQuickItem *a, const QQuickItem *b)
{
    for (const QQuickItem *p = b->parentItem(); p; p = p->parentItem())
        if (p == a)
            return true;
    return false;
}

// Every visible text item with text, with the scene rectangle of its laid-out text.
void collectTexts(QQuickItem *item, QRectF visibleArea, qreal opacity, QList<PlacedText> &out)
{
    // The page frame's emblem is a faint watermark under the content, not a text to read.
    if (!item->isVisible() || item->objectName() == QLatin1String("page-scaffold-emblem"))
        return;
    opacity *= item->opacity();
    if (opacity < 0.02)
        return;
    if (item->clip())
        visibleArea &= item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (visibleArea.isEmpty())
        return;
    if (isTextItem(item) && !item->property("text").toString().trimmed().isEmpty()) {
        const QRectF painted = item->mapRectToScene(item->boundingRect()) & visibleArea;
        if (painted.width() > 1 && painted.height() > 1)
            out.append({item, painted});
    }
    for (QQuickItem *child : item->childItems())
        collectTexts(child, visibleArea, opacity, out);
}

class MirroredWindow : public RootViewTest {
protected:
    QList<PlacedText> visibleTexts() const
    {
        QList<PlacedText> texts;
        collectTexts(window->contentItem(), QRectF(0, 0, window->width(), window->height()), 1.0, texts);
        return texts;
    }
    // Pairs of texts whose painted areas share more than a pixel or two each way.
    QStringList overlaps() const
    {
        const QList<PlacedText> texts = visibleTexts();
        QStringList found;
        for (int i = 0; i < texts.size(); ++i)
            for (int j = i + 1; j < texts.size(); ++j) {
                const PlacedText &a = texts[i];
                const PlacedText &b = texts[j];
                const QRectF shared = a.rect & b.rect;
                if (shared.width() <= 2 || shared.height() <= 2)
                    continue;
                if (isAncestor(a.item, b.item) || isAncestor(b.item, a.item))
                    continue;
                const auto where = [](const PlacedText &t) {
                    return QStringLiteral("\"%1\" (%2) at %3,%4 %5x%6")
                        .arg(t.item->property("text").toString(), t.item->objectName())
                        .arg(t.rect.x())
                        .arg(t.rect.y())
                        .arg(t.rect.width())
                        .arg(t.rect.height());
                };
                found << where(a) + " and " + where(b);
            }
        return found;
    }
    // Texts that keep to the left in the mirrored window: Latin script with no alignment set,
    // given more width than it fills (a set alignment mirrors, the script's own does not), and
    // any text narrower than the column that places it (a column puts it at the left).
    QStringList leftBehind() const
    {
        QStringList found;
        const auto sceneRectOf = [](QQuickItem *i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
        for (const PlacedText &t : visibleTexts()) {
            QQuickItem *parent = t.item->parentItem();
            const bool inColumn = parent && qstrcmp(parent->metaObject()->className(), "QQuickColumn") == 0;
            const QRectF whole = sceneRectOf(t.item);
            const bool ownLeft = t.item->property("horizontalAlignment").toInt() == Qt::AlignLeft
                && t.item->property("effectiveHorizontalAlignment").toInt() == Qt::AlignLeft
                && t.rect.right() < whole.right() - 2;
            const QRectF column = inColumn ? sceneRectOf(parent) : QRectF();
            const bool columnLeft = inColumn && t.rect.left() < column.left() + 2 && t.rect.right() < column.right() - 2;
            if (ownLeft || columnLeft)
                found << QStringLiteral("\"%1\" (%2)").arg(t.item->property("text").toString(), t.item->objectName());
        }
        return found;
    }
    // The painted text ends at most `slack` short of the end (right) edge of `container`.
    static bool endsAtTheRight(QQuickItem *text, QQuickItem *container, qreal slack)
    {
        const QRectF painted = text->mapRectToScene(text->boundingRect());
        const QRectF box = container->mapRectToScene(QRectF(0, 0, container->width(), container->height()));
        return painted.right() > box.right() - slack;
    }
    void go(const QString &path)
    {
        appRouter().go(path);
        settle(1300); // the page transition, its load and its entry fade
    }
};

TEST_F(MirroredWindow, NoTextsOverlapOnTheMainPagesInArabic)
{
    storeSignedInMember();
    prefs->setString(prefkeys::appLanguage, QStringLiteral("ar"));
    startService();
    for (const char *mode : {"light", "dark"}) {
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            AppRouter::resetForTests();
            showRoot(size.width(), size.height());
            root->localStore()->setThemeMode(QString(mode) == "dark" ? LocalStore::ThemeMode::Dark
                                                                     : LocalStore::ThemeMode::Light);
            ASSERT_TRUE(waitUntil([&] { return root->apiProvider()->isAuthenticated(); }));
            ASSERT_TRUE(Localization::instance()->rightToLeft());
            for (const char *page : {"dashboard", "profile", "shop", "wallet", "device"}) {
                go(QStringLiteral("/") + page);
                ASSERT_EQ(appRouter().path(), QStringLiteral("/") + page);
                const QStringList found = overlaps();
                EXPECT_TRUE(found.isEmpty()) << page << " at " << size.width() << "x" << size.height() << ":\n"
                                             << qPrintable(found.join('\n'));
                const QStringList left = leftBehind();
                EXPECT_TRUE(left.isEmpty()) << page << " at " << size.width() << ":\n" << qPrintable(left.join('\n'));
                if (QString(page) == "shop") {
                    QQuickItem *card = find("shop-product-p-year");
                    QQuickItem *price = card ? findIn(card, "shop-product-price") : nullptr;
                    ASSERT_TRUE(price);
                    EXPECT_TRUE(endsAtTheRight(price, card, 24)) << "the price keeps to the left of its card";
                }
                if (QString(page) == "dashboard" && size.width() >= 1440) {
                    // The connect control reads first, so it stands on the right.
                    QQuickItem *control = find("dashboard-connection-control");
                    QQuickItem *stage = find("dashboard-connection-stage");
                    ASSERT_TRUE(control && stage);
                    const QRectF c = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
                    const QRectF st = stage->mapRectToScene(QRectF(0, 0, stage->width(), stage->height()));
                    EXPECT_GT(c.center().x(), st.center().x()) << "the connect control stays on the left";
                }
                savePicture(page, QStringLiteral("arabic"));
                // The side rail of the tab pages: each label inside its highlight.
                if (visible("shell-side-rail"))
                    for (int tab = 0; tab < 3; ++tab) {
                        QQuickItem *pill = find(QByteArray("shell-rail-pill-" + QByteArray::number(tab)).constData());
                        QQuickItem *label = find(QByteArray("shell-rail-label-" + QByteArray::number(tab)).constData());
                        ASSERT_TRUE(pill && label) << tab;
                        const QRectF box = pill->mapRectToScene(QRectF(0, 0, pill->width(), pill->height()));
                        EXPECT_TRUE(box.contains(label->mapRectToScene(label->boundingRect())))
                            << "the rail's label runs out of its highlight: " << qPrintable(label->property("text").toString());
                    }
            }
            root.reset();
            window.reset();
            settle(20);
        }
    }
    AppTheme::instance().setThemeMode("system");
}

// In Arabic the shop's plans read from the right, as Tab runs, and the device details put each
// label on the right of its value, the times written as dates.
TEST_F(MirroredWindow, TheShopsPlansAndTheDeviceDetailsReadFromTheRightInArabic)
{
    storeSignedInMember();
    prefs->setString(prefkeys::appLanguage, QStringLiteral("ar"));
    startService();
    showRoot(1440, 900);
    ASSERT_TRUE(waitUntil([&] { return root->apiProvider()->isAuthenticated(); }));
    ASSERT_TRUE(Localization::instance()->rightToLeft());

    go("/shop");
    QQuickItem *first = find("shop-product-p-month");
    QQuickItem *second = find("shop-product-p-quarter");
    ASSERT_TRUE(first && second);
    EXPECT_GT(first->mapToScene(QPointF()).x(), second->mapToScene(QPointF()).x()) << "the first plan stands on the left";
    savePicture("shop", QStringLiteral("arabic-plans"));

    go("/device");
    QQuickItem *screen = find("DevicesScreen");
    auto *state = findIn<DevicesScreenState>(window->contentItem(), "devices-state");
    ASSERT_TRUE(screen && state);
    ASSERT_TRUE(waitUntil([&] { return !rowsOf(state->devices()).isEmpty(); }));
    QVariantMap device;
    for (const QVariant &d : rowsOf(state->devices()))
        if (d.toMap().value("createdAt").toString().size() > 0)
            device = d.toMap();
    ASSERT_FALSE(device.isEmpty());
    EXPECT_FALSE(device.value("createdAt").toString().contains('T')) << qPrintable(device.value("createdAt").toString());
    QMetaObject::invokeMethod(screen, "openDetails", Q_ARG(QVariant, device));
    settle(600);
    // The rows of the open sheet: each label right of its value.
    QList<QQuickItem *> labels;
    const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
        if (item->objectName() == QLatin1String("info-row-label") && item->isVisible())
            labels << item;
        for (QQuickItem *child : item->childItems())
            collect(child);
    };
    collect(window->contentItem());
    ASSERT_GE(labels.size(), 4);
    for (QQuickItem *label : labels) {
        QQuickItem *row = label->parentItem();
        QQuickItem *value = findIn(row, "info-row-value");
        const QString name = label->property("text").toString();
        EXPECT_GT(label->mapToScene(QPointF()).x(), row->mapToScene(QPointF(row->width() / 2, 0)).x()) << qPrintable(name);
        if (value && value->isVisible())
            EXPECT_LT(value->mapToScene(QPointF()).x(), label->mapToScene(QPointF()).x()) << qPrintable(name);
    }
    savePicture("device", QStringLiteral("arabic-details"));
}

} // namespace
