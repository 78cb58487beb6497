import QtQuick 2.15
import kestrova.client.types 1.0
import "../.."

// Manual, automatic or context-menu start of the web manager.
Item {
    id: startMode
    implicitHeight: QMConst.defaultFieldHeight
    readonly property real third: (width - 2 * QMConst.defaultBorderWidth) / 3

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: QMConst.defaultBorderRadius
        border.width: QMConst.defaultBorderWidth
        border.color: QMConst.paleGreyColor
    }
    Row {
        anchors.fill: parent
        anchors.margins: QMConst.defaultBorderWidth
        QMStartModeButton {
            objectName: "startModeManual"
            width: startMode.third - QMConst.defaultBorderWidth
            height: parent.height
            roundedSide: QMCustomRoundedRect.RoundedSide.Left
            active: roomManagerWindow.startMode === StartMode.Manual
            //: Start mode of the web manager: started by hand
            text: qsTr("Manual")
            onClicked: roomManagerWindow.startMode = StartMode.Manual
        }
        QMCustomBorderLine { height: parent.height; color: QMConst.paleGreyColor }
        QMStartModeButton {
            objectName: "startModeAuto"
            width: startMode.third
            height: parent.height
            roundedSide: QMCustomRoundedRect.RoundedSide.None
            active: roomManagerWindow.startMode === StartMode.AutoStart
            //: Start mode of the web manager: started with the service
            text: qsTr("Auto")
            onClicked: roomManagerWindow.startMode = StartMode.AutoStart
        }
        QMCustomBorderLine { height: parent.height; color: QMConst.paleGreyColor }
        QMStartModeButton {
            objectName: "startModeContextMenu"
            width: startMode.third - QMConst.defaultBorderWidth
            height: parent.height
            roundedSide: QMCustomRoundedRect.RoundedSide.Right
            active: roomManagerWindow.startMode === StartMode.ContextMenu
            //: Start mode of the web manager: started from the tray icon's menu
            text: qsTr("Context menu")
            onClicked: roomManagerWindow.startMode = StartMode.ContextMenu
        }
    }
}
