import QtQuick 2.15
import "../.."

// One of the three start mode buttons.
MouseArea {
    id: button
    property bool active: false
    property string text
    property alias roundedSide: back.roundedSide
    readonly property alias backgroundColor: back.color
    QMCustomRoundedRect {
        id: back
        anchors.fill: parent
        color: button.active ? QMConst.comboBoxChoosedBackColor : "transparent"
    }
    Text {
        anchors.centerIn: parent
        width: parent.width - 8
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: button.text
        font.family: QMConst.defaultFont
        font.pixelSize: QMConst.defaultFontSize
        font.weight: Font.Medium
        color: button.active ? QMConst.defaultButtonColor : QMConst.defaultTextColorLighter
    }
}
