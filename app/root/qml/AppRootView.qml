import QtQuick
import Tarnvale

// The root view: the three state holders above every screen (nearest last), the window-title
// keeper, and the root navigator.
Rectangle {
    id: root
    objectName: "app-root"
    property var appRoot: null

    color: AppTheme.pageBackground
    readonly property bool rightToLeft: Localization.rightToLeft
    // Wheel and keyboard scrolling for every scroll view of the window; in a right-to-left
    // language the whole window mirrors.
    Component.onCompleted: {
        AppScrollBehavior.installDesktopScrolling(root)
        Kit.mirrorWindow(root, rightToLeft)
    }
    onRightToLeftChanged: Kit.mirrorWindow(root, rightToLeft)

    StateScope {
        objectName: "local-store-scope"
        anchors.fill: parent
        holder: root.appRoot ? root.appRoot.localStore : null
        StateScope {
            objectName: "qev-provider-scope"
            holder: root.appRoot ? root.appRoot.qevProvider : null
            StateScope {
                objectName: "api-provider-scope"
                holder: root.appRoot ? root.appRoot.apiProvider : null
                WindowTitleKeeper {
                    objectName: "window-title-keeper"
                    RouterView { shellFile: "MainShell.qml" }
                }
            }
        }
    }
}
