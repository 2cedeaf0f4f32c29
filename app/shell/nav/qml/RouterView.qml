import QtQuick
import Tarnvale

// The root navigator: shows the router's pages with their transitions. Pages are built on
// demand, so the first frame only pays for the first screen.
Item {
    id: nav
    objectName: "root-navigator"
    property var pages: []            // page holders, bottom first
    property var components: ({})
    // The tab shell around a tab's page: a QML file its maker names (the composition root's).
    required property string shellFile
    readonly property var topPage: pages.length > 0 ? pages[pages.length - 1] : null

    function component(file) {
        if (!components[file])
            components[file] = Qt.createComponent("qrc:/qt/qml/Tarnvale/" + file)
        return components[file]
    }

    function buildScreen(page, parentItem) {
        const c = component(page.screen)
        if (c.status !== Component.Ready) {
            console.error("cannot build " + page.screen + ": " + c.errorString())
            return null
        }
        // Made at its final size, so the screen lays out once and not again for the anchors.
        const screen = c.createObject(parentItem, { pageInfo: page, width: parentItem.width, height: parentItem.height })
        if (screen)
            screen.anchors.fill = parentItem
        return screen
    }

    function buildPage(page) {
        const holder = pageHolder.createObject(nav, { pageInfo: page })
        if (page.tabIndex >= 0) {
            const shell = component(shellFile).createObject(holder.content,
                                                                  { width: holder.content.width, height: holder.content.height })
            shell.anchors.fill = holder.content
            shell.tabIndex = Qt.binding(function() { return holder.pageInfo.tabIndex })
            holder.shell = shell
            holder.screen = buildScreen(page, shell.content)
        } else {
            holder.screen = buildScreen(page, holder.content)
        }
        return holder
    }

    function apply(page, operation) {
        if (operation === "tab" && topPage && topPage.shell) {
            // Tabs switch in place, without a transition.
            const old = topPage.screen
            topPage.pageInfo = page
            topPage.screen = buildScreen(page, topPage.shell.content)
            if (old) {
                old.visible = false
                old.destroy()
            }
            return
        }
        if (operation === "pop") {
            const leaving = topPage
            pages = pages.slice(0, pages.length - 1)
            if (topPage)
                topPage.covered = false
            if (leaving)
                leaving.leave()
            return
        }
        const holder = buildPage(page)
        // The first page shows at once: nothing is below it to cross-fade with.
        if (operation === "restore" || pages.length === 0) {
            pages.forEach(function(p) { p.covered = true })
            pages = pages.concat([holder])
            return
        }
        const below = pages
        pages = operation === "push" ? pages.concat([holder]) : [holder]
        holder.enter(function() {
            if (operation !== "push")
                below.forEach(function(p) { p.destroy() })
            else
                below.forEach(function(p) { if (p !== nav.topPage) p.covered = true })
        })
    }

    // The back control of the page on top, shown and enabled; null on a page without one (a tab).
    function backControl(item) {
        if (!item || !item.visible || !item.enabled)
            return null
        if (item.objectName === "page-back-tap")
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = backControl(item.children[i])
            if (found)
                return found
        }
        return null
    }

    // The back keys come after the first frame (RouterBackKeys.qml says why); the router calls
    // this once that frame is out.
    property QtObject backKeys: null
    function afterFirstFrame() {
        if (backKeys === null)
            backKeys = component("RouterBackKeys.qml").createObject(nav, { navigator: nav })
    }

    Component.onCompleted: AppRouter.attachView(nav)
    Component.onDestruction: AppRouter.detachView(nav)

    Connections {
        target: AppRouter
        function onNavigated(page, operation) { nav.apply(page, operation) }
    }

    Component {
        id: pageHolder
        Item {
            id: holder
            property var pageInfo: ({})
            property Item screen: null
            property Item shell: null
            property var onEntered: null
            // Under a page that has finished coming in: off Tab's path. Only while nothing of it
            // shows, so its controls never show their disabled look.
            property bool covered: false
            enabled: !covered
            readonly property alias content: holder
            readonly property string transition: pageInfo.transition || "none"
            readonly property int duration: transition === "none" ? 0 : AppRouter.transitionMs
            objectName: "page-" + (pageInfo.name || "")
            // Made with the navigator as parent.
            width: parent ? parent.width : 0
            height: parent ? parent.height : 0

            function enter(done) {
                onEntered = done
                if (duration === 0) {
                    finishEnter()
                    return
                }
                if (transition === "slide") {
                    x = width
                    slideIn.start()
                } else {
                    opacity = 0
                    fadeIn.start()
                }
            }
            function finishEnter() {
                const done = onEntered
                onEntered = null
                if (done)
                    done()
            }
            function leave() {
                if (duration === 0) {
                    destroy()
                } else if (transition === "slide") {
                    slideOut.start()
                } else {
                    fadeOut.start()
                }
            }

            NumberAnimation {
                id: fadeIn
                target: holder; property: "opacity"; to: 1
                duration: holder.duration; easing.type: Easing.Linear
                onFinished: holder.finishEnter()
            }
            NumberAnimation {
                id: fadeOut
                target: holder; property: "opacity"; to: 0
                duration: holder.duration; easing.type: Easing.Linear
                onFinished: holder.destroy()
            }
            NumberAnimation {
                id: slideIn
                target: holder; property: "x"; to: 0
                duration: holder.duration
                easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
                onFinished: holder.finishEnter()
            }
            NumberAnimation {
                id: slideOut
                target: holder; property: "x"; to: holder.width
                duration: holder.duration
                easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
                onFinished: holder.destroy()
            }
        }
    }
}
