#include "shell/kit/focus_keeper.h"

#include <algorithm>

#include <QQuickWindow>

namespace tv {

namespace {

// The frame of the pop-up `item` lies in, or null outside any.
QQuickItem *popupOf(QQuickItem *item)
{
    for (QQuickItem *p = item; p; p = p->parentItem())
        if (p->inherits("QQuickPopupItem"))
            return p;
    return nullptr;
}

bool shown(const QQuickItem *item) { return item && item->isVisible() && item->window(); }

// Shown, and not inside a pop-up that has closed.
bool usable(QQuickItem *item)
{
    if (!shown(item) || !item->isEnabled())
        return false;
    QQuickItem *popup = popupOf(item);
    return !popup || popup->isVisible();
}

} // namespace

void FocusKeeper::install(QQuickWindow *window)
{
    if (!window || window->findChild<FocusKeeper *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new FocusKeeper(window);
}

FocusKeeper::FocusKeeper(QQuickWindow *window) : QObject(window), m_window(window)
{
    connect(window, &QQuickWindow::activeFocusItemChanged, this, &FocusKeeper::focusMoved);
    m_focused = window->activeFocusItem();
}

void FocusKeeper::focusMoved()
{
    QObject::disconnect(m_visible);
    QQuickItem *now = m_window->activeFocusItem();
    QQuickItem *before = m_focused;
    m_focused = now;
    QQuickItem *popup = now ? popupOf(now) : nullptr;
    // Into a pop-up from outside it: what to come back to once it closes.
    if (popup && before && before != m_window->contentItem() && popupOf(before) != popup) {
        const bool known = std::any_of(m_opened.begin(), m_opened.end(), [popup](const Opened &o) { return o.popup == popup; });
        if (!known) {
            m_opened.push_back({popup, before});
            // Its frame hides once its exit transition is over (or goes with it): the focus goes
            // back then.
            const auto hidden = [this, popup] {
                if (!popup->isVisible())
                    QMetaObject::invokeMethod(this, &FocusKeeper::giveBack, Qt::QueuedConnection);
            };
            connect(popup, &QQuickItem::visibleChanged, this, hidden);
            connect(popup, &QObject::destroyed, this,
                    [this] { QMetaObject::invokeMethod(this, &FocusKeeper::giveBack, Qt::QueuedConnection); });
        }
    }
    if (!popup || now == m_window->contentItem()) {
        // The pop-up's own hand-back (to the window's content) comes while its frame still shows.
        QMetaObject::invokeMethod(this, &FocusKeeper::giveBack, Qt::QueuedConnection);
    }
    if (now && now != m_window->contentItem()) {
        m_visible = connect(now, &QQuickItem::visibleChanged, this, &FocusKeeper::dropIfHidden);
    }
}

void FocusKeeper::dropIfHidden()
{
    // Keys go to the item with the focus, shown or not: a hidden one lets it go to its focus scope,
    // and so on up to the nearest one shown (the window's content at the top), from where Tab
    // starts again.
    for (int depth = 0; depth < 64; ++depth) {
        QQuickItem *item = m_window->activeFocusItem();
        if (item && item->inherits("QQuickPopupItem")) {
            // A pop-up's frame has no keys of its own (its content has them, Escape too): the
            // focus goes on to the content.
            const auto content = item->parent() ? item->parent()->property("contentItem").value<QQuickItem *>() : nullptr;
            if (shown(content) && item->isVisible())
                content->forceActiveFocus(Qt::OtherFocusReason);
            return;
        }
        if (!item || item == m_window->contentItem() || shown(item))
            return;
        item->setFocus(false);
        if (m_window->activeFocusItem() == item)
            return;
    }
}

void FocusKeeper::giveBack()
{
    QQuickItem *now = m_window->activeFocusItem();
    // Newest first: a dialog opened over a sheet hands back to the sheet, then the sheet to the page.
    while (!m_opened.isEmpty()) {
        const Opened last = m_opened.last();
        if (last.popup && last.popup->isVisible())
            return;
        m_opened.removeLast();
        // Only where the focus fell back to the window (not where something else took it).
        const bool fellBack = !now || now == m_window->contentItem() || !shown(now) || popupOf(now) == last.popup;
        if (fellBack && usable(last.opener)) {
            last.opener->forceActiveFocus(Qt::PopupFocusReason);
            return;
        }
    }
}

} // namespace tv
