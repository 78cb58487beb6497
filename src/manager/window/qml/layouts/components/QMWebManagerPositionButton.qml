import QtQuick 2.15
import "../.."

// A position choice: preview drawing and name.
MouseArea {
    id: button
    property bool active: false
    property string text
    property Component preview
    width: QMConst.webManagerButtonPosWidth
    height: QMConst.webManagerButtonPosHeight
    readonly property alias backgroundColor: back.color
    Rectangle {
        id: back
        anchors.fill: parent
        radius: QMConst.defaultBorderRadius
        border.width: QMConst.defaultBorderWidth
        border.color: button.active ? QMConst.defaultButtonColor : QMConst.paleGreyColor
        color: button.active ? QMConst.comboBoxChoosedBackColor : "transparent"
    }
    Column {
        anchors.centerIn: parent
        spacing: 8
        Loader { anchors.horizontalCenter: parent.horizontalCenter; sourceComponent: button.preview }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: button.text
            font.family: QMConst.defaultFont
            font.pixelSize: QMConst.webManagerFontSize
            color: QMConst.defaultTextColor
        }
    }
}
