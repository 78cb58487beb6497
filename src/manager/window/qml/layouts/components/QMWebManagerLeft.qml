import QtQuick 2.15
import "../.."

// Preview: the web manager as a strip along the screen's left edge.
Rectangle {
    width: QMConst.webManagerPosRectWidth
    height: QMConst.webManagerPosRectHeight
    radius: QMConst.defaultBorderRadius
    color: QMConst.webManagerPosBackColor
    QMCustomRoundedRect {
        id: strip
        anchors.left: parent.left
        width: QMConst.webManagerPosSmallWidth
        height: parent.height
        roundedSide: QMCustomRoundedRect.RoundedSide.Left
        color: QMConst.webManagerPosColor
        Column {
            anchors.centerIn: parent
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
    }
}
