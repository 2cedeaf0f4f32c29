import QtQuick
import Tarnvale

// The root view: the three state holders above every screen (nearest last), the window-title
// keeper, and the root navigator.
Rectangle {
    id: root
    objectName: "app-root"
    property var appRoot: null

    color: AppTheme.pageBackground
    // Wheel and keyboard scrolling for every scroll view of the window.
    Component.onCompleted: AppScrollBehavior.installDesktopScrolling(root)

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
                    RouterView {}
                }
            }
        }
    }
}
