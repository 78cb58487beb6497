import QtQuick 2.15
import "../.."

// Preview: the web manager over the whole screen.
Rectangle {
    width: QMConst.webManagerPosRectWidth
    height: QMConst.webManagerPosRectHeight
    radius: QMConst.defaultBorderRadius
    color: QMConst.webManagerPosColor
    Row {
        anchors.centerIn: parent
        spacing: 10
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 5
            Repeater {
                model: 3
                Rectangle {
                    width: QMConst.webManagerPosRectSmallWidth
                    height: QMConst.webManagerPosRectSmallHeight
                    radius: 2
                    color: QMConst.webManagerPosCompColor
                }
            }
        }
        Rectangle { width: 58; height: 34; radius: 2; color: QMConst.webManagerPosCompColor }
    }
}
