import QtQuick 2.15

// A framed text field with its label on the frame's top edge.
Item {
    id: named
    property alias textField: field
    property string labelText
    property bool active: true
    property int rightMargin: 0
    property color borderColor: active ? QMConst.defaultBorderColor : QMConst.paleGreyColor
    implicitHeight: QMConst.defaultFieldHeight

    Rectangle {
        id: frame
        anchors.fill: parent
        color: "white"
        radius: QMConst.defaultBorderRadius
        border.width: QMConst.defaultBorderWidth
        border.color: named.borderColor
    }
    QMTextField {
        id: field
        anchors.fill: parent
        anchors.rightMargin: named.rightMargin
        enabled: named.active
    }
    Rectangle {
        visible: named.labelText !== ""
        x: QMConst.comboBoxHPadding - 8
        y: -height + QMConst.textFieldLabelRecess
        width: label.implicitWidth + 8
        height: label.implicitHeight
        color: "white"
        Text {
            id: label
            anchors.centerIn: parent
            text: named.labelText
            font.family: QMConst.defaultFont
            font.pixelSize: QMConst.labelFontSize
            color: QMConst.defaultTextColorLighter
        }
    }
}
