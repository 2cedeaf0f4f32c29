#pragma once
// What a screen reader hears of a shown page: the accessibility tree's texts, and the faults of
// what the walk saw against it: a Tab stop named by no word, a dialog without a name, and a text
// the page shows that the tree does not hold, and a control heard twice inside itself.
#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QStringList>

#include "screen_walk_scan.h"

namespace tv::test::walk {

// Every name, description and value in the tree under `node`, one a line, white space folded.
inline void collectTree(QAccessibleInterface *node, QStringList &out, int depth = 0)
{
    if (!node || depth > 64)
        return;
    for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value}) {
        const QString text = node->text(kind).simplified();
        if (!text.isEmpty())
            out << text;
    }
    for (int i = 0; i < node->childCount(); ++i)
        collectTree(node->child(i), out, depth + 1);
}

inline QStringList treeTexts(QQuickWindow *window)
{
    QStringList out;
    collectTree(QAccessible::queryAccessibleInterface(window), out);
    return out;
}

// A name a listener can tell apart: at least one letter or digit (a "!" or an arrow is none).
inline bool meaningfulName(const QString &name)
{
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]"));
    return name.contains(word);
}

// The shown texts (as the scan saw them) that no node of the tree names.
inline QStringList unheardTexts(const Scan &scan, const QStringList &tree)
{
    QStringList faults;
    for (const Placed &t : scan.texts) {
        if (isQmlType(t.item, "IconGlyph"))
            continue;
        const QString text = t.item->property("text").toString().simplified();
        if (text.isEmpty() || !meaningfulName(text))
            continue;
        const bool heard = std::any_of(tree.begin(), tree.end(), [&](const QString &node) { return node.contains(text); });
        if (!heard)
            faults << "a text the screen reader does not hear: " + describe(t.item);
    }
    return faults;
}

// Controls heard twice: a named control inside another of the same role and name (a button in a
// button, each saying "Notice"), which a listener meets as two stops that are one.
inline void collectTwins(QAccessibleInterface *node, QStringList &ancestors, QStringList &out, int depth = 0)
{
    if (!node || depth > 64)
        return;
    const QString name = node->text(QAccessible::Name).simplified();
    const bool control = node->role() == QAccessible::Button && !name.isEmpty();
    const QString key = QString::number(int(node->role())) + QLatin1Char('|') + name;
    if (control && ancestors.contains(key))
        out << "a control inside another of its name: \"" + name + "\"";
    if (control)
        ancestors << key;
    for (int i = 0; i < node->childCount(); ++i)
        collectTwins(node->child(i), ancestors, out, depth + 1);
    if (control)
        ancestors.removeLast();
}

inline QStringList nestedTwins(QQuickWindow *window)
{
    QStringList ancestors, out;
    collectTwins(QAccessible::queryAccessibleInterface(window), ancestors, out);
    out.removeDuplicates();
    return out;
}

// The open pop-up's name, as a screen reader announces the dialog.
inline QStringList unnamedDialog(QQuickItem *popupFrame)
{
    if (!popupFrame)
        return {};
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(popupFrame);
    const QString name = a ? a->text(QAccessible::Name).trimmed() : QString();
    if (name.isEmpty() || !meaningfulName(name))
        return {"a dialog without a name: " + describe(popupFrame)};
    return {};
}

} // namespace tv::test::walk
