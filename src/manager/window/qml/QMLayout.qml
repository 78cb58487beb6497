import QtQuick 2.15
import QtQuick.Controls 2.15

// One page slot: the page is loaded only while the slot is visible, so it is
// built anew from the window's properties every time it is shown. The page
// area scrolls when the window is shorter than the page.
Item {
    id: layout
    property string pageFile
    readonly property alias page: loader.item

    Flickable {
        id: flick
        objectName: layout.objectName ? layout.objectName + "Flick" : ""
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: loader.item ? loader.item.implicitHeight + QMConst.pageTopPadding + QMConst.pageBottomPadding : 0
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: flick.contentHeight > flick.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        Loader {
            id: loader
            x: QMConst.contentMargins
            y: QMConst.pageTopPadding
            width: flick.width - 2 * QMConst.contentMargins
            active: layout.visible
            source: layout.pageFile
            onLoaded: flick.contentY = 0
        }
    }
}
