#pragma once
// What the screen walk sees of a shown page: its texts, controls and opaque boxes as painted, and
// the layout faults among them (overlaps, cut or covered texts, texts outside their box).
#include <QColor>
#include <QJSValue>
#include <QList>
#include <QQuickItem>
#include <QRectF>
#include <QStringList>

namespace tv::test::walk {

inline bool inherits(const QObject *o, const char *className)
{
    for (const QMetaObject *m = o->metaObject(); m; m = m->superClass())
        if (qstrcmp(m->className(), className) == 0)
            return true;
    return false;
}

inline bool isQmlType(const QObject *o, const char *typeName)
{
    for (const QMetaObject *m = o->metaObject(); m; m = m->superClass())
        if (QByteArray(m->className()).startsWith(QByteArray(typeName) + "_QML"))
            return true;
    return false;
}

inline QRectF sceneRect(const QQuickItem *i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); }

inline QString describe(const QQuickItem *i)
{
    QString type = QString::fromLatin1(i->metaObject()->className());
    type = type.left(type.indexOf(QLatin1String("_QML")));
    QString text = i->property("text").toString();
    if (text.size() > 40)
        text = text.left(40) + QStringLiteral("…");
    const QRectF r = sceneRect(i);
    // The nearest named item around it says where it is.
    QString name = i->objectName();
    if (name.isEmpty())
        for (const QQuickItem *p = i->parentItem(); p; p = p->parentItem())
            if (!p->objectName().isEmpty()) {
                name = QStringLiteral("in ") + p->objectName();
                break;
            }
    return QStringLiteral("%1 \"%2\" (%3) at %4,%5 %6x%7")
        .arg(type, text, name)
        .arg(r.x(), 0, 'f', 0)
        .arg(r.y(), 0, 'f', 0)
        .arg(r.width(), 0, 'f', 0)
        .arg(r.height(), 0, 'f', 0);
}

// True when `a` is painted after (over) `b`.
inline bool paintsAfter(const QQuickItem *a, const QQuickItem *b)
{
    QList<const QQuickItem *> pa, pb;
    for (const QQuickItem *p = a; p; p = p->parentItem())
        pa.prepend(p);
    for (const QQuickItem *p = b; p; p = p->parentItem())
        pb.prepend(p);
    int k = 0;
    while (k < pa.size() && k < pb.size() && pa[k] == pb[k])
        ++k;
    if (k == 0 || k >= pa.size() || k >= pb.size())
        return false;
    const QQuickItem *ca = pa[k], *cb = pb[k];
    if (ca->z() != cb->z())
        return ca->z() > cb->z();
    const QList<QQuickItem *> siblings = pa[k - 1]->childItems();
    return siblings.indexOf(const_cast<QQuickItem *>(ca)) > siblings.indexOf(const_cast<QQuickItem *>(cb));
}

struct Placed {
    QQuickItem *item;
    QRectF rect; // in the scene, cut to what the clipping ancestors show
};

struct Scan {
    QList<Placed> texts;             // visible texts with text, as painted
    QList<Placed> controls;          // enabled items that take a click, in view
    QList<Placed> boxes;             // opaque rectangles, in view
    QList<QQuickItem *> allControls; // enabled controls also outside the view (scrolled away)
    QList<QQuickItem *> backs;       // back controls
};

inline bool isControl(const QQuickItem *i)
{
    // A MouseArea's own "enabled" turns its mouse handling off and leaves the item enabled.
    if (!i->isEnabled() || !i->property("enabled").toBool() || inherits(i, "QQuickFlickable") || inherits(i, "QQuickOverlay"))
        return false;
    // A text takes clicks only for its links; a pop-up's frame is not a control of its own.
    if (inherits(i, "QQuickPopupItem") || inherits(i, "QQuickText"))
        return false;
    if (i->acceptedMouseButtons() != Qt::NoButton)
        return true;
    const QObjectList children = i->children();
    return std::any_of(children.begin(), children.end(),
                       [](const QObject *c) { return inherits(c, "QQuickTapHandler") && c->property("enabled").toBool(); });
}

inline bool isOpaqueBox(const QQuickItem *i)
{
    if (!inherits(i, "QQuickRectangle"))
        return false;
    const QJSValue gradient = i->property("gradient").value<QJSValue>();
    if (gradient.isObject())
        return true;
    return i->property("color").value<QColor>().alphaF() > 0.5;
}

inline void scan(QQuickItem *item, QRectF area, qreal opacity, bool inView, Scan &out)
{
    if (!item->isVisible() || item->objectName() == QLatin1String("page-scaffold-emblem"))
        return;
    opacity *= item->opacity();
    if (opacity < 0.02)
        return;
    const QRectF whole = sceneRect(item);
    if (item->clip())
        area &= whole;
    inView = inView && !area.isEmpty();
    if (isControl(item)) {
        out.allControls.append(item);
        const QRectF shown = whole & area;
        if (inView && shown.width() > 1 && shown.height() > 1)
            out.controls.append({item, shown});
    }
    if (isQmlType(item, "PageBackButton"))
        out.backs.append(item);
    if (inView && inherits(item, "QQuickText") && !item->property("text").toString().trimmed().isEmpty()) {
        const QRectF painted = item->mapRectToScene(item->boundingRect()) & area;
        if (painted.width() > 1 && painted.height() > 1)
            out.texts.append({item, painted});
    }
    if (inView && opacity > 0.5 && isOpaqueBox(item)) {
        const QRectF shown = whole & area;
        if (shown.width() > 1 && shown.height() > 1)
            out.boxes.append({item, shown});
    }
    const qsizetype controlsBefore = out.allControls.size();
    for (QQuickItem *child : item->childItems())
        scan(child, area, opacity, inView, out);
    // An area that takes the clicks its controls leave (a pull-to-refresh) holds controls; it is
    // not one.
    if (isControl(item) && out.allControls.size() > controlsBefore + 1) {
        out.allControls.removeOne(item);
        out.controls.removeIf([item](const Placed &p) { return p.item == item; });
    }
}

inline bool sharesArea(const QRectF &a, const QRectF &b)
{
    const QRectF shared = a & b;
    return shared.width() > 2 && shared.height() > 2;
}

inline bool related(const QQuickItem *a, const QQuickItem *b) { return a == b || a->isAncestorOf(b) || b->isAncestorOf(a); }

// `inner` sits inside `outer` by design: a button on a tappable card, a badge or caption inside an
// icon button (it may stick out a little). Two controls of about one size in one place collide.
inline bool nestedIn(const QRectF &inner, const QRectF &outer)
{
    const qreal area = inner.width() * inner.height();
    return outer.adjusted(-6, -6, 6, 6).contains(inner) && outer.width() * outer.height() >= 2 * area;
}

// Layout faults of what a scan saw.
inline QStringList layoutFaults(const Scan &s)
{
    QStringList found;
    for (int i = 0; i < s.controls.size(); ++i)
        for (int j = i + 1; j < s.controls.size(); ++j) {
            const Placed &a = s.controls[i], &b = s.controls[j];
            if (!related(a.item, b.item) && sharesArea(a.rect, b.rect) && !nestedIn(a.rect, b.rect) && !nestedIn(b.rect, a.rect))
                found << "controls overlap: " + describe(a.item) + " and " + describe(b.item);
        }
    for (int i = 0; i < s.texts.size(); ++i) {
        const Placed &t = s.texts[i];
        for (int j = i + 1; j < s.texts.size(); ++j) {
            const Placed &u = s.texts[j];
            if (!related(t.item, u.item) && sharesArea(t.rect, u.rect))
                found << "texts overlap: " + describe(t.item) + " and " + describe(u.item);
        }
        for (const Placed &c : s.controls) {
            // A control's own tap area lies over its label.
            if (related(t.item, c.item) || (c.item->parentItem() && c.item->parentItem()->isAncestorOf(t.item)))
                continue;
            // A text inside a control's area is its label (a badge on an icon button, a round
            // button's caption); one that runs out of it collides with it.
            if (sharesArea(t.rect, c.rect) && !nestedIn(t.rect, c.rect))
                found << "text under a control: " + describe(t.item) + " under " + describe(c.item);
        }
        // A glyph may wear a badge on purpose; a text may not be hidden.
        const bool glyph = isQmlType(t.item, "IconGlyph");
        for (const Placed &b : s.boxes)
            if (!glyph && !related(t.item, b.item) && sharesArea(t.rect, b.rect) && paintsAfter(b.item, t.item))
                found << "text covered: " + describe(t.item) + " by " + describe(b.item);
        // Cut: more text than its box shows, and no ellipsis says so.
        const int elide = t.item->property("elide").toInt();
        const bool elided = elide != Qt::ElideNone && t.item->property("truncated").toBool();
        // An ellipsis where the whole text fits (a letter spacing the box left out) hides letters
        // for nothing.
        const bool oneLine = t.item->property("wrapMode").toInt() == 0;
        if (elided && oneLine && t.item->implicitWidth() <= t.item->width() + 0.5)
            found << "text elided though it fits: " + describe(t.item);
        // A few letters (a code, an amount) mean nothing cut short: their box must hold them.
        if (elided && t.item->property("text").toString().size() <= 8)
            found << "short text elided: " + describe(t.item);
        if (!elided) {
            // A text that shrinks to fit is cut only when it cannot shrink enough.
            const qreal needed = t.item->property("fontSizeMode").toInt() != 0 ? t.item->property("contentWidth").toReal()
                                                                               : t.item->implicitWidth();
            const bool tooWide = oneLine && needed > t.item->width() + 1 && t.item->width() > 0;
            if (t.item->property("truncated").toBool() || tooWide)
                found << "text cut: " + describe(t.item);
        }
        // Outside the box it is written in.
        QQuickItem *parent = t.item->parentItem();
        if (parent && inherits(parent, "QQuickRectangle")) {
            const QRectF painted = t.item->mapRectToScene(t.item->boundingRect());
            if (!sceneRect(parent).adjusted(-1, -1, 1, 1).contains(painted))
                found << "text outside its box: " + describe(t.item) + " in " + describe(parent);
        }
    }
    return found;
}

} // namespace tv::test::walk
