import QtQuick 2.15

// A text button on a rectangle rounded on one side (day buttons).
MouseArea {
    id: button
    property string text
    property bool active: false
    property bool isUpperCase: true
    property alias roundedSide: back.roundedSide
    hoverEnabled: true

    QMCustomRoundedRect {
        id: back
        anchors.fill: parent
        color: button.active ? QMConst.defaultButtonPressBackColor : "transparent"
    }
    Text {
        anchors.centerIn: parent
        width: parent.width - 4
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        text: button.isUpperCase ? button.text.toUpperCase() : button.text
        font.family: QMConst.defaultFont
        font.pixelSize: QMConst.defaultFontSize
        font.weight: Font.Medium
        color: button.active ? QMConst.defaultButtonColor : QMConst.defaultTextColorLighter
    }
}
