import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Layouts 1.15
import QtQuick.Controls 2.15
import kestrova.client.types 1.0
import "."
import "navigationPanels"
import "layouts"

// The settings window: a frameless window of fixed size with the left menu,
// the header, the page area and the footer. On a screen shorter than the
// window it takes the screen's available height and the page area scrolls,
// so OK and CANCEL stay reachable.
Window {
    id: root
    objectName: "settingsWindow"
    readonly property int fixedWidth: QMConst.windowWidth + QMConst.windowBorderWidth
    readonly property int fullHeight: QMConst.windowHeight + QMConst.windowBorderWidth
    readonly property int fixedHeight: {
        var available = Math.min(root.screen ? root.screen.desktopAvailableHeight : 0, Screen.height)
        return available > 0 ? Math.min(fullHeight, available) : fullHeight
    }
    // Titles as bindings, so the header follows a language change.
    readonly property var titles: [
        //: Page title in the header
        qsTr("Action"),
        //: Page title in the header
        qsTr("Application"),
        //: Page title in the header
        qsTr("Web Manager"),
        //: Page title in the header
        qsTr("Activity"),
        //: Page title in the header
        qsTr("Other")]
    property int page: 0

    function snapSize() {
        if (width !== fixedWidth)
            width = fixedWidth
        if (height !== fixedHeight)
            height = fixedHeight
    }

    width: fixedWidth
    height: fixedHeight
    minimumWidth: fixedWidth
    maximumWidth: fixedWidth
    minimumHeight: fixedHeight
    maximumHeight: fixedHeight
    color: "transparent"
    flags: Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.Window
    visible: false
    title: "Kestrova Room Service"

    // Later, not from inside the resize that is under way.
    onWidthChanged: Qt.callLater(snapSize)
    onHeightChanged: Qt.callLater(snapSize)
    onFixedHeightChanged: Qt.callLater(snapSize)
    onScreenChanged: Qt.callLater(snapSize)

    // Drags the window by its top strip, the whole width. It lies under the
    // frame, so the header's close button (above it) takes its own clicks.
    MouseArea {
        objectName: "dragStrip"
        x: 0
        y: 0
        width: parent.width
        height: QMConst.headerHeight
        property point pressPoint
        onPressed: pressPoint = Qt.point(mouse.x, mouse.y)
        onPositionChanged: {
            root.x += mouse.x - pressPoint.x
            root.y += mouse.y - pressPoint.y
        }
    }

    Rectangle {
        id: background
        anchors.fill: parent
        color: QMConst.defaultBackgroundColor
        radius: QMConst.windowRadius
        border.width: QMConst.windowBorderWidth
        border.color: QMConst.defaultBorderColor

        RowLayout {
            anchors.fill: parent
            anchors.margins: QMConst.windowBorderWidth
            spacing: 0
            QMLeftMenuBar {
                id: menu
                objectName: "leftMenuBar"
                Layout.preferredWidth: QMConst.leftMenuBarWidth
                Layout.fillHeight: true
                onActionButtonPressed: { root.page = 0; pages.openActionMenu() }
                onApplicationButtonPressed: { root.page = 1; pages.openApplicationMenu() }
                onWebManagerButtonPressed: { root.page = 2; pages.openWebManagerMenu() }
                onActivityButtonPressed: { root.page = 3; pages.openActivityMenu() }
                onOtherButtonPressed: { root.page = 4; pages.openOtherMenu() }
            }
            QMCustomBorderLine {
                Layout.fillHeight: true
                Layout.preferredWidth: QMConst.defaultBorderWidth
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 0
                QMHeader {
                    id: header
                    Layout.fillWidth: true
                    Layout.preferredHeight: QMConst.headerHeight
                    title: root.titles[root.page]
                }
                QMLayoutsController {
                    id: pages
                    objectName: "layoutsController"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
                QMFooter {
                    Layout.fillWidth: true
                    Layout.preferredHeight: QMConst.footerHeight
                    QMCustomBorderLine {
                        isHorizontalLine: true
                        anchors.top: parent.top
                        anchors.left: parent.left
                        anchors.right: parent.right
                    }
                }
            }
        }
    }

}
