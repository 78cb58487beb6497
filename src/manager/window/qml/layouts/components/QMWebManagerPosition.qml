import QtQuick 2.15
import kestrova.client.types 1.0
import "../.."

// Full screen, left or right.
Item {
    implicitHeight: QMConst.webManagerButtonPosHeight
    QMWebManagerPositionButton {
        objectName: "positionFullScreen"
        anchors.left: parent.left
        active: roomManagerWindow.webManagerPos === WebManagerPos.FullScreen
        //: Position of the web manager: over the whole screen
        text: qsTr("Full Screen")
        preview: Component { QMWebManagerFullScreen {} }
        onClicked: roomManagerWindow.webManagerPos = WebManagerPos.FullScreen
    }
    QMWebManagerPositionButton {
        objectName: "positionLeft"
        anchors.horizontalCenter: parent.horizontalCenter
        active: roomManagerWindow.webManagerPos === WebManagerPos.Left
        //: Position of the web manager: along the left edge
        text: qsTr("Left")
        preview: Component { QMWebManagerLeft {} }
        onClicked: roomManagerWindow.webManagerPos = WebManagerPos.Left
    }
    QMWebManagerPositionButton {
        objectName: "positionRight"
        anchors.right: parent.right
        active: roomManagerWindow.webManagerPos === WebManagerPos.Right
        //: Position of the web manager: along the right edge
        text: qsTr("Right")
        preview: Component { QMWebManagerRight {} }
        onClicked: roomManagerWindow.webManagerPos = WebManagerPos.Right
    }
}
