import QtQuick 2.15
import QtQuick.Controls 2.15

// A framed text field with an action button at its right end.
Item {
    id: provided
    property alias textField: named.textField
    property alias action: actionButton
    property alias labelText: named.labelText
    property string actionName
    property bool buttonActive: true
    implicitHeight: QMConst.defaultFieldHeight

    readonly property int actionWidth: actionText.implicitWidth > QMConst.fieldAdditionalActionWidth - 16
                                       ? actionText.implicitWidth + 32 : QMConst.fieldAdditionalActionWidth

    QMNamedTextField {
        id: named
        anchors.fill: parent
        rightMargin: provided.actionWidth
    }
    QMCustomBorderLine {
        anchors.right: actionButton.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
    }
    AbstractButton {
        id: actionButton
        objectName: provided.objectName ? provided.objectName + "Action" : ""
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: QMConst.defaultBorderWidth
        width: provided.actionWidth - QMConst.defaultBorderWidth
        height: parent.height - 2 * QMConst.defaultBorderWidth
        enabled: provided.buttonActive
        hoverEnabled: true
        background: QMCustomRoundedRect {
            roundedSide: QMCustomRoundedRect.RoundedSide.Right
            color: actionButton.pressed ? QMConst.actionPressedIconBackColor
                                        : actionButton.hovered ? QMConst.paleGreyColor : "transparent"
        }
        contentItem: Text {
            id: actionText
            text: provided.actionName
            font.family: QMConst.defaultFont
            font.pixelSize: QMConst.defaultFontSize
            font.weight: Font.Medium
            color: provided.buttonActive ? QMConst.defaultTextColorLighter : QMConst.defaultBorderColor
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
