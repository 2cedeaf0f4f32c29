#include "shell/kit/readable_texts.h"

#include <QAccessible>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include "shell/kit/kit_functions.h"

namespace tv {

namespace {

// Every so many frames: a page that changes is looked at again soon, an idle one not at all.
constexpr int kFramesBetween = 6;
constexpr Millis kTrailingSweep{100};
const char *const kDone = "_readableTextDone";

// Sets the attached accessibility property `name` of `item` (made by the item's own file, which
// imports the module that defines it).
bool writeAccessible(QObject *item, const char *name, const QVariant &value, QObject *madeBy = nullptr)
{
    QQmlContext *context = qmlContext(madeBy ? madeBy : item);
    if (!context)
        return false;
    QQmlProperty property(item, QString::fromLatin1(name), context);
    return property.isValid() && property.write(value);
}

QVariant readAccessible(QObject *item, const char *name, QObject *madeBy = nullptr)
{
    QQmlContext *context = qmlContext(madeBy ? madeBy : item);
    if (!context)
        return {};
    QQmlProperty property(item, QString::fromLatin1(name), context);
    return property.isValid() ? property.read() : QVariant();
}

// The title a dialog shows: its own, or the first text of its frame.
QString titleOf(QQuickItem *frame)
{
    if (QObject *popup = frame->parent()) {
        const QString title = popup->property("title").toString().trimmed();
        if (!title.isEmpty())
            return title;
    }
    std::vector<QQuickItem *> queue{frame};
    for (std::size_t i = 0; i < queue.size(); ++i) {
        QQuickItem *c = queue[i];
        if (c != frame && c->inherits("QQuickText") && c->isVisible()) {
            const QString text = c->property("text").toString().trimmed();
            if (!text.isEmpty())
                return text;
        }
        for (QQuickItem *child : c->childItems())
            queue.push_back(child);
    }
    return {};
}

} // namespace

void ReadableTexts::install(QQuickWindow *window)
{
    if (!window || window->findChild<ReadableTexts *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new ReadableTexts(window);
}

ReadableTexts::ReadableTexts(QQuickWindow *window) : QObject(window), m_window(window)
{
    connect(window, &QQuickWindow::frameSwapped, this, [this] {
        if (!screenReaderListens())
            return;
        if (++m_frames % kFramesBetween == 1) {
            sweep();
            m_trailing.cancel();
        } else if (!m_trailing.isActive()) {
            m_trailing.start(kTrailingSweep, [this] { sweep(); });
        }
    });
}

void ReadableTexts::renameSender()
{
    if (QObject *text = sender())
        writeAccessible(text, "Accessible.name", text->property("text"));
}

void ReadableTexts::sweep()
{
    if (screenReaderListens() && m_window)
        sweepItem(m_window->contentItem(), 0);
}

void ReadableTexts::sweepItem(QQuickItem *item, int depth)
{
    if (!item || depth > 200 || !item->isVisible())
        return;
    if (item->inherits("QQuickText")) {
        if (!item->property(kDone).isValid()) {
            item->setProperty(kDone, true);
            // A text that names itself otherwise (a control's label) keeps its own role.
            const int role = readAccessible(item, "Accessible.role").toInt();
            if (role == QAccessible::NoRole || role == QAccessible::Client) {
                writeAccessible(item, "Accessible.role", int(QAccessible::StaticText));
                // Named by what it shows, as it changes.
                writeAccessible(item, "Accessible.name", item->property("text"));
                const int changed = item->metaObject()->indexOfSignal("textChanged(QString)");
                if (changed >= 0)
                    QObject::connect(item, item->metaObject()->method(changed), this,
                                     metaObject()->method(metaObject()->indexOfSlot("renameSender()")));
            }
        }
        return;
    }
    if (item->inherits("QQuickPopupItem")) {
        // The frame is the pop-up's own item, made by the pop-up: named in the pop-up's file.
        const QString title = titleOf(item);
        QObject *popup = item->parent();
        if (popup && !title.isEmpty() && readAccessible(item, "Accessible.name", popup).toString() != title) {
            writeAccessible(item, "Accessible.role", int(QAccessible::Dialog), popup);
            writeAccessible(item, "Accessible.name", title, popup);
        }
    }
    for (QQuickItem *child : item->childItems())
        sweepItem(child, depth + 1);
}

} // namespace tv
